// The program's JSON string escapers, its percent-encoder and the UTF-8 rules under them.
#include <gtest/gtest.h>

#include "core/JsonText.h"
#include "core/PercentEncoding.h"
#include "dac/Utf8.h"
#include "platform/TextCodec.h"

namespace {

TEST(JsonEscape, OnlyTheSevenShortFormsAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\\"", "\\\\\\\""},  // backslash then quote: the added backslashes are not doubled
      {"a\bb\tc\nd\fe\rf", "a\\bb\\tc\\nd\\fe\\rf"},
      {std::string("\x01/x", 3), std::string("\x01/x", 3)},  // other controls and the slash stay
      {"路径", "路径"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(JsonEscapeAscii, MessagesInPlainAscii) {
  EXPECT_EQ(JsonEscapeAscii("路径"), "\\u8DEF\\u5F84");
  EXPECT_EQ(JsonEscapeAscii("a\nb\"c\\d/e"), "a\\nb\\\"c\\\\d/e");
  EXPECT_EQ(JsonEscapeAscii(std::string("\b\t\f\r\x01\x1f\x7f", 7)), "\\b\\t\\f\\r\\u0001\\u001F\x7f");
  EXPECT_EQ(JsonEscapeAscii("\xF0\x9F\x98\x80"), "\\uD83D\\uDE00");  // outside the BMP: two code units
  EXPECT_EQ(JsonEscapeAscii("\xFF"), "\\uFFFD");
  // Every control as \u: the recognition service's request body.
  EXPECT_EQ(JsonEscapeAscii(std::string("\t\n\x01\"\\中", 8), JsonControls::Unicode),
            "\\u0009\\u000A\\u0001\\\"\\\\\\u4E2D");
}

TEST(AppendJsonString, ValidJsonWithNonAsciiKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"路\"\\/", "\"路\\\"\\\\/\""},
      {std::string("\b\t\n\f\r\x01\x1f", 7), "\"\\b\\t\\n\\f\\r\\u0001\\u001F\""},
      {"a\xFF"
       "b\xC0\x80",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong: two bytes, two U+FFFD
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

TEST(PercentEncode, EachSafeSet) {
  struct Case {
    const PercentSafeSet& set;
    std::string in, out;
  } cases[] = {
      {kPercentParamName, "aZ09!$'()*-._@", "aZ09!$'()*-._@"},
      {kPercentParamName, "a b", "a+b"},
      {kPercentParamName, "路", "%E8%B7%AF"},
      {kPercentParamName, "a&=~", "a%26%3D%7E"},
      {kPercentUnreserved, "a b*~-._", "a%20b%2A~-._"},
      {kPercentForm, "a b&c*~!", "a+b%26c*%7E%21"},
      {kPercentForm, std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.in, c.set), c.out) << c.in;
}

TEST(Utf8, OneStrictValidator) {
  EXPECT_TRUE(IsValidUtf8("ascii 路 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
  for (const char* bad : {"\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE8\xB7"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  // Long ASCII runs are checked a word at a time: a bad byte just after one, or inside the last word.
  for (const char* bad : {"eight by\x80", "eight bytes, then\xE8\xB7", "0123456789abcde\xFF",
                          "\xFF"
                          "0123456789"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  EXPECT_TRUE(IsValidUtf8("0123456789abcdef路0123456789abcdef"));
  EXPECT_EQ(Utf8Clean("a\xE8\xB7"
                      "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8Clean("路"), "路");
}

// Every reader of UTF-8 takes the same bytes for the same characters: each byte of an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short is one U+FFFD ("?" in the code page), and
// the bytes after it are read again.
TEST(Utf8, MalformedInputsReadTheSameEverywhere) {
  const struct {
    const char* in;
    const char16_t* read;
  } cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80", u"\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"a\xE8\xB7"
       "bc",
       u"a\uFFFD\uFFFDbc"},
      {"\xE8", u"\uFFFD"},
      {"\xF0\x9F\x98"
       "xy",
       u"\uFFFD\uFFFD\uFFFDxy"},
      {"a\xC3(b", u"a\uFFFD(b"},
      {"\xE8\xB7\xAF\xF0\x9F\x98\x80", u"\u8DEF\U0001F600"},
  };
  for (const auto& c : cases) {
    const std::u16string read = c.read;
    std::string utf8, ansi;
    dac::AppendUtf8FromUtf16(utf8, read.size(), [&](size_t k) { return read[k]; });
    for (char16_t u : read) ansi += u == 0xFFFD ? '?' : static_cast<char>(u);
    const bool valid = read.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(dac::IsValidUtf8(c.in), valid) << c.in;
    EXPECT_EQ(dac::Utf8ToUtf16(c.in), read) << c.in;
    EXPECT_EQ(Utf8Clean(c.in), utf8) << c.in;
    if (!valid) {
      EXPECT_EQ(Utf8ToAnsi(c.in), ansi) << c.in;
    }
  }
}

}  // namespace
