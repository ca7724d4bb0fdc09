#include "platform/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

#include "dac/Utf8.h"

namespace {
std::mutex g_codePageMutex;
std::string g_codePage = "GBK";
}  // namespace

std::string AnsiCodePage() {
  std::lock_guard lock(g_codePageMutex);
  return g_codePage;
}

void SetAnsiCodePage(const std::string& iconvName) {
  std::lock_guard lock(g_codePageMutex);
  g_codePage = iconvName.empty() ? "GBK" : iconvName;
}

std::string ConvertText(const std::string& text, const std::string& from, const std::string& to) {
  if (text.empty()) return text;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[4096];
  const bool fromUtf8 = (from == "UTF-8" || from == "utf-8");
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, o - buf);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace one input character and go on. Of UTF-8 that is a whole character
      // the target lacks, or one byte that starts none: the bytes after it are read again.
      out.push_back('?');
      size_t skip = 1;
      if (fromUtf8) skip = std::max<size_t>(1, dac::Utf8SequenceLength(std::string_view(in, inLeft), 0));
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, o - buf);
  iconv_close(cd);
  return out;
}

// Well-formed text is decoded here and handed to iconv as wide characters, which converts those several
// times faster than it decodes UTF-8 itself; the result is the same, a character the code page lacks
// becoming "?". Text that is not well-formed takes the byte path with its replacement rule.
static std::string WideToCodePage(const std::string& utf8, const std::string& to) {
  iconv_t cd = iconv_open(to.c_str(), "WCHAR_T");
  if (cd == reinterpret_cast<iconv_t>(-1)) return ConvertText(utf8, "UTF-8", to);
  std::string out;
  out.reserve(utf8.size());
  wchar_t wide[1024];
  char buf[4096];
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    while (n < std::size(wide) && i < utf8.size()) {
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        wide[n++] = static_cast<wchar_t>(c);
        ++i;
      } else if (Utf8SequenceLength(utf8, i) != 0) {
        wide[n++] = static_cast<wchar_t>(NextUtf8CodePoint(utf8, i));
      } else {
        iconv_close(cd);
        return ConvertText(utf8, "UTF-8", to);
      }
    }
    char* in = reinterpret_cast<char*>(wide);
    size_t inLeft = n * sizeof(wchar_t);
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
      out.append(buf, o - buf);
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
        out.push_back('?');
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
    }
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, o - buf);
  iconv_close(cd);
  return out;
}

std::string Utf8ToAnsi(const std::string& utf8) {
  static_assert(sizeof(wchar_t) == 4, "wide characters hold code points");
  return utf8.empty() ? utf8 : WideToCodePage(utf8, AnsiCodePage());
}

std::string AnsiToUtf8(const std::string& ansi) {
  return ConvertText(ansi, AnsiCodePage(), "UTF-8");
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  return dac::Utf8SequenceLength(s, i);
}

bool IsValidUtf8(std::string_view s) {
  return dac::IsValidUtf8(s);
}

char32_t NextUtf8CodePoint(std::string_view s, size_t& i) {
  return dac::NextUtf8CodePoint(s, i);
}

void AppendUtf8(std::string& out, char32_t cp) {
  dac::AppendUtf8(out, cp);
}

std::string Utf8Clean(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextUtf8CodePoint(text, i));
  return out;
}
