// Text helpers shared by the parts of the data-access layer; not for code outside src/dac.
#pragma once

#include <string_view>

namespace dac::detail {

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Blanks and control characters (U+0000 to U+0020) off both ends.
inline std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// ASCII case-insensitive equality, as the layer compares names.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Parses "yyyy-mm-dd", "yyyy-mm-dd hh:mm[:ss[.zzz]]" (also with 'T' between), or "hh:mm[:ss[.zzz]]",
// blanks around allowed, into days since 1899-12-30 with the time as the fraction. False when it does not
// parse or a part is out of range.
bool ParseDateTimeText(std::string_view text, double& days);

}  // namespace dac::detail
