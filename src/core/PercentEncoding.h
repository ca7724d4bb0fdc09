// The one percent-encoder: ASCII letters, digits and the marks of a safe set stay, a blank becomes "+"
// where the set says so, every other byte becomes "%" and two upper-case hexadecimal digits. Header only,
// so that the tests' and benchmarks' support code uses it without linking the program's libraries.
#pragma once

#include <string>
#include <string_view>

struct PercentSafeSet {
  std::string_view marks;  // the bytes besides letters and digits that stay
  bool blankAsPlus;
};

// RFC 3986 unreserved characters: the query values of the outside services.
inline constexpr PercentSafeSet kPercentUnreserved{"-._~", false};
// The request parameter names that GetRequestParam compares, the signature text and the URL-encoded
// messages: what GetRequestParam's decoding reads back.
inline constexpr PercentSafeSet kPercentParamName{"!$'()*-._@", true};
// HTML form bodies (application/x-www-form-urlencoded): the cloud service's requests, the scanning app.
inline constexpr PercentSafeSet kPercentForm{"-._*", true};

inline std::string PercentEncode(std::string_view text, const PercentSafeSet& safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
        safe.marks.find(c) != std::string_view::npos) {
      out += c;
    } else if (u == ' ' && safe.blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}
