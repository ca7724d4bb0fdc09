// UTF-8 and UTF-16 forms of code points, for the layer's text conversions and the platform's code pages.
// The one UTF-8 decoder of the program: overlong forms, surrogates, code points above U+10FFFF and
// sequences cut short are no UTF-8, and each byte of them reads as one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace dac {

// Appends the 1 to 4 bytes of cp (a code point up to U+10FFFF) to out.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Calls sink with the UTF-16 code units of cp: one, or a surrogate pair above U+FFFF. (Not "emit": Qt
// makes that word a macro.)
template <class Sink>
void EmitUtf16(char32_t cp, Sink&& sink) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    sink(static_cast<char16_t>(0xD800 + (cp >> 10)));
    sink(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    sink(static_cast<char16_t>(cp));
  }
}

// Appends the UTF-8 of n UTF-16 code units, unitAt(k) giving the k-th; a surrogate without its partner
// becomes U+FFFD.
template <class UnitAt>
void AppendUtf8FromUtf16(std::string& out, size_t n, UnitAt&& unitAt) {
  for (size_t k = 0; k < n; ++k) {
    char32_t cp = unitAt(k);
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < n) {
      const char32_t low = unitAt(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
}

// Length of the well-formed multi-byte sequence at s[i], 0 when none starts there (ASCII bytes included).
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The code point at s[i], advancing i past it; a byte that starts no well-formed sequence reads as U+FFFD
// and advances i by one.
inline char32_t NextUtf8CodePoint(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const size_t len = Utf8SequenceLength(s, i);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

inline bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Request bodies are mostly ASCII: eight bytes at a time while no byte has its high bit set.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The UTF-16 code units of s.
inline std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) EmitUtf16(NextUtf8CodePoint(s, i), [&](char16_t u) { out += u; });
  return out;
}

}  // namespace dac
