// UTF-8 and UTF-16 forms of code points, for the layer's text conversions and the platform's code pages.
#pragma once

#include <cstddef>
#include <string>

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

// Calls emit with the UTF-16 code units of cp: one, or a surrogate pair above U+FFFF.
template <class Emit>
void EmitUtf16(char32_t cp, Emit&& emit) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    emit(static_cast<char16_t>(0xD800 + (cp >> 10)));
    emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    emit(static_cast<char16_t>(cp));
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

}  // namespace dac
