// The request service's text rules. Each loop walks the bytes once; none allocates more than its output.
#include "service/UrlCoding.h"

#include <boost/beast/core/string.hpp>

#include <cstdint>
#include <cstring>

#include "platform/TextCodec.h"

namespace qvurl {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the decoded text to out, written in place: never longer than the text.
void AppendPercentDecoded(std::string& out, std::string_view text, bool plusIsBlank) {
  // Most texts have nothing to decode: what comes before the first '%' (or '+') is taken whole.
  const size_t first = plusIsBlank ? text.find_first_of("%+") : text.find('%');
  if (first == std::string_view::npos) {
    out.append(text);
    return;
  }
  const size_t base = out.size();
  // The output is sized for the whole text, since decoding never lengthens it, and is trimmed
  // afterwards to what was written.
  out.resize(base + text.size());
  char* o = out.data() + base;
  std::memcpy(o, text.data(), first);
  o += first;
  for (size_t i = first; i < text.size(); ++i) {
    char c = text[i];
    // A '%' needs two more bytes; with fewer, or with a non-hex digit, it is copied as it stands.
    // For example, "a%41+b" with plusIsBlank gives "aA b".
    if (c == '%' && i + 2 < text.size()) {
      int h = HexValue(text[i + 1]), l = HexValue(text[i + 2]);
      if (h >= 0 && l >= 0) {
        *o++ = static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    *o++ = (plusIsBlank && c == '+') ? ' ' : c;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  AppendPercentDecoded(out, text, plusIsBlank);
  return out;
}

}  // namespace

std::string DecodePath(std::string_view text) {
  std::string raw = PercentDecode(text, false);
  if (IsValidUtf8(raw)) return raw;
  return Utf8Clean(raw);
}

void AppendPathDecoded(std::string& out, std::string_view text) {
  AppendPercentDecoded(out, text, false);
}

std::string DecodeStaticUrl(std::string_view text) {
  return PercentDecode(text, true);
}

bool DecodeValueInPlace(std::string& text, size_t from) {
  char* p = text.data();
  const size_t n = text.size();
  // For example, "a%2Bb+c" from 0 becomes "a+b c": the unescaped stretch before each escape is
  // moved down in one memmove.
  size_t o = from;    // where the next decoded byte goes; never past i
  size_t run = from;  // start of the bytes not yet moved
  for (size_t i = from; i < n; ++i) {
    const char c = p[i];
    if (c != '%' && c != '+') continue;
    std::memmove(p + o, p + run, i - run);
    o += i - run;
    if (c == '+') {
      p[o++] = ' ';
    } else if (i + 1 < n && p[i + 1] == '%') {
      p[o++] = '%';
      ++i;
    } else {
      // h is -1 when fewer than two bytes follow, so a trailing "%4" counts as malformed.
      const int h = i + 2 < n ? HexValue(p[i + 1]) : -1;
      const int l = h >= 0 ? HexValue(p[i + 2]) : -1;
      if (l < 0) {
        // Any bytes decoded so far are discarded as well; only the prefix before from survives.
        text.resize(from);
        return false;
      }
      p[o++] = static_cast<char>(h * 16 + l);
      i += 2;
    }
    run = i + 1;
  }
  // This moves the tail after the last escape; when there was no escape, o equals run and the text
  // keeps its length.
  std::memmove(p + o, p + run, n - run);
  text.resize(o + n - run);
  return true;
}

std::string DecodeValue(std::string_view text, bool* ok) {
  std::string out(text);
  const bool decoded = DecodeValueInPlace(out, 0);
  if (ok) *ok = decoded;
  // The UTF-8 repair runs even after a failure, when out is already empty.
  if (IsValidUtf8(out)) return out;
  return Utf8Clean(out);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool AsciiIEquals(std::string_view a, std::string_view b) {
  return boost::beast::iequals(a, b);
}

bool AsciiIContains(std::string_view haystack, std::string_view needle) {
  // An empty needle matches any haystack, including an empty one.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  // Each window of the needle's length is compared in turn, so the cost is haystack length times
  // needle length.
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (AsciiIEquals(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

}  // namespace qvurl
