// Code 128: the symbol table against the standard's rules, module strings of whole symbols, the drawn
// bitmap's size and columns, and the drawing read back by zxing-cpp's reader.
#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QFont>
#include <QFontMetrics>
#include <set>

#include "service/UBarcodeCreate.h"

namespace {

std::string Pattern(int v) {
  std::string m = "unchanged";
  Code128Pattern(v, m);
  return m;
}

constexpr const char* kStartB = "bbsbssbssss";
constexpr const char* kStartA = "bbsbssssbss";
constexpr const char* kStop = "bbsssbbbsbsbb";

TEST(Code128Table, EveryPatternFollowsTheStandardsRules) {
  std::set<std::string> seen;
  for (int v = 0; v <= 105; ++v) {
    const std::string m = Pattern(v);
    ASSERT_EQ(m.size(), 11u) << v;
    EXPECT_EQ(m.front(), 'b') << v;
    EXPECT_EQ(m.back(), 's') << v;
    int runs = 1, barModules = 0;
    for (size_t i = 1; i < m.size(); ++i) runs += m[i] != m[i - 1];
    for (char c : m) barModules += c == 'b';
    EXPECT_EQ(runs, 6) << v;
    EXPECT_EQ(barModules % 2, 0) << v;  // bars of a symbol character take an even number of modules
    EXPECT_TRUE(seen.insert(m).second) << v;
  }
  EXPECT_EQ(Pattern(0), "bbsbbssbbss");
  EXPECT_EQ(Pattern(103), kStartA);
  EXPECT_EQ(Pattern(104), kStartB);
  EXPECT_EQ(Pattern(105), "bbsbssbbbss");
  EXPECT_EQ(Pattern(106), kStop);
  EXPECT_EQ(Pattern(-1), "unchanged");
  EXPECT_EQ(Pattern(107), "unchanged");
}

TEST(Code128Modules, WholeSymbols) {
  struct Case {
    const char* text;
    char set;
    std::string modules;
  } cases[] = {
      // values 17, 18, check 54
      {"12", 'B', std::string(kStartB) + "bssbbbssbbs" + "bbssbbbssbs" + "bbbsbsbbsss" + kStop},
      // value 33, check 34
      {"A", 'B', std::string(kStartB) + "bsbsssbbsss" + "bsssbsbbsss" + kStop},
      {"", 'B', std::string(kStartB) + "bbssbbsbbss" + kStop},
      {"", 'A', std::string(kStartA) + "bbsbbssbbss" + kStop},
      {"", 'C', std::string(kStartB) + "bbssbbsbbss" + kStop},
      {"", 'b', std::string(kStartB) + "bbssbbsbbss" + kStop},
      // a character without a value repeats the pattern before it; its code - 32 still counts: (104 + 17 + 2
      // * -22) % 103 = 77
      {"1\n", 'B', std::string(kStartB) + "bssbbbssbbs" + "bssbbbssbbs" + Pattern(77) + kStop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Code128Modules(QString::fromUtf8(c.text), QLatin1Char(c.set)), c.modules) << c.text << c.set;
  }
  EXPECT_EQ(Code128Modules("12", QLatin1Char('B')).size(), 57u);
}

TEST(Code128Modules, SetBEncodableIs32To127) {
  EXPECT_TRUE(Code128SetBEncodable(QString::fromLatin1(" ~\x7f")));
  EXPECT_FALSE(Code128SetBEncodable(QString::fromLatin1("a\x1f")));
  EXPECT_FALSE(Code128SetBEncodable(QString::fromLatin1("\x80")));
  EXPECT_FALSE(Code128SetBEncodable(QString::fromUtf8("中")));
}

int BlackRows(const QImage& img, int x, int yEnd = -1) {
  int n = 0;
  if (yEnd < 0) yEnd = img.height();
  for (int y = 0; y < yEnd; ++y) n += qGray(img.pixel(x, y)) < 128;
  return n;
}

TEST(DrawCode128, SizeBarsAndText) {
  struct Case {
    const char* text;
    int pen;
    int width;
  } cases[] = {{"12", 1, 77}, {"A", 2, 114}, {"", 3, 37 * 3 + 18}};
  for (const Case& c : cases) {
    QImage img;
    DrawCode128(img, c.text, c.pen, 80, 0, 0xFFFFFF, QLatin1Char('B'), 10, 10);
    EXPECT_EQ(img.width(), c.width) << c.text;
    EXPECT_EQ(img.height(), 80);
  }

  // "12" at p = 2: the start's first bar covers x 10..13, from y = 10 to the text line (exclusive).
  QImage img;
  DrawCode128(img, "12", 2, 80, 0xFFFFFF, 0, QLatin1Char('B'), 10, 10);
  QFont f;
  f.setPointSize(10);
  const int textTop = 80 - QFontMetrics(f, &img).height() - 10;
  for (int x : {10, 13}) {
    EXPECT_EQ(qGray(img.pixel(x, 9)), 255) << x;
    EXPECT_EQ(qGray(img.pixel(x, 10)), 0) << x;
    EXPECT_EQ(qGray(img.pixel(x, textTop - 1)), 0) << x;
  }
  EXPECT_EQ(BlackRows(img, 14, textTop), 0);  // the first space module
  EXPECT_EQ(qGray(img.pixel(9, 40)), 255);
  // The text sits below the bars: something dark in the text band under the first character.
  bool inked = false;
  for (int y = textTop; y < 80 - 10 && !inked; ++y)
    for (int x = 10; x < 20 && !inked; ++x) inked = qGray(img.pixel(x, y)) < 128;
  EXPECT_TRUE(inked);
}

TEST(DrawCode128, HeightWithoutRoomDrawsTextOnly) {
  QImage img;
  DrawCode128(img, "12", 1, 20, 0xFFFFFF, 0, QLatin1Char('B'), 10, 10);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(BlackRows(img, 54), 0);  // the stop's first bar, clear of the text
}

std::string Decode(const QImage& img) {
  const QImage gray = img.convertToFormat(QImage::Format_Grayscale8);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Code128);
  const ZXing::Result r = ZXing::ReadBarcode({gray.constBits(), gray.width(), gray.height(),
                                              ZXing::ImageFormat::Lum, static_cast<int>(gray.bytesPerLine())},
                                             hints);
  if (!r.isValid()) return "<unreadable>";
  return std::string(r.bytes().begin(), r.bytes().end());
}

TEST(DrawCode128, EveryPrintableCharacterReadsBack) {
  // Each chunk covers other patterns; together they hold all of set B's printable data values.
  std::string all;
  for (int c = 32; c < 127; ++c) all += static_cast<char>(c);
  for (size_t i = 0; i < all.size(); i += 24) {
    const std::string text = all.substr(i, 24);
    QImage img;
    DrawCode128(img, QString::fromLatin1(text.c_str()), 1, 90, 0xFFFFFF, 0, QLatin1Char('B'), 10, 10);
    EXPECT_EQ(Decode(img), text);
  }
}

}  // namespace
