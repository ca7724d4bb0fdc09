#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace {
std::mutex g_codePageMutex;
std::string g_codePage = "GBK";

// Length of the UTF-8 sequence that starts with byte c (1 for a stray byte).
size_t Utf8SeqLen(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}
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
      // EILSEQ or EINVAL: replace one input character and go on.
      out.push_back('?');
      size_t skip = fromUtf8 ? Utf8SeqLen(static_cast<unsigned char>(*in)) : 1;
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

std::string Utf8ToAnsi(const std::string& utf8) {
  return ConvertText(utf8, "UTF-8", AnsiCodePage());
}

std::string AnsiToUtf8(const std::string& ansi) {
  return ConvertText(ansi, AnsiCodePage(), "UTF-8");
}

bool IsValidUtf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}
