#include "platform/Decimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// The rounding width of Rounded, and the exponent at which ToString switches to E notation.
constexpr size_t kSignificantDigits = 15;
// Beyond this an exponent is no quantity or price; it would only make huge numbers.
constexpr size_t kMaxExponentDigits = 4;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<Decimal> Decimal::Parse(std::string_view text, bool allowExponent) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0, points = 0;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i]))
      ++digits;
    else if (text[i] == '.' && points == 0)
      ++points;
    else
      break;
  }
  if (digits == 0) return std::nullopt;
  // An exponent is looked at only after at least one mantissa digit; with allowExponent false an
  // 'e' stays unread and the end check below rejects it.
  if (i < text.size() && allowExponent && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == start || i - start > kMaxExponentDigits) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // The text has passed the checks, so it is rewritten into a form the multiprecision constructor
  // reads: "+.5" becomes "0.5" and "-3.e2" becomes "-3e2".
  std::string s(text);
  if (s[0] == '+') s.erase(0, 1);
  if (s[0] == '.' || (s[0] == '-' && s[1] == '.')) s.insert(s[0] == '-' ? 1 : 0, "0");
  if (s.back() == '.') s.pop_back();
  auto e = s.find_first_of("eE");
  if (e != std::string::npos && s[e - 1] == '.') s.erase(e - 1, 1);
  return Decimal(Value(s));
}

Decimal Decimal::FromDouble15(double v) {
  if (!std::isfinite(v) || v == 0) return Decimal();
  char buf[64];
  // Precision 14 in scientific form means 15 significant digits: 0.1 prints as
  // 1.00000000000000e-01, exactly one tenth rather than the double's binary value.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, kSignificantDigits - 1);
  return Decimal(Value(std::string(buf, res.ptr)));
}

void Decimal::Digits(bool& negative, std::string& digits, int64_t& exponent) const {
  negative = value_.sign() < 0;
  digits = "0";
  exponent = 0;
  if (value_.is_zero()) return;
  // Every digit the value holds, in scientific form: "-d.ddd...e+XX".
  std::string sci = value_.str(std::numeric_limits<Value>::digits10 + 10, std::ios_base::scientific);
  size_t e = sci.find('e');
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (IsDigit(sci[i])) digits += sci[i];
  // from_chars does not accept a leading '+', so it is skipped; a '-' is read as part of the
  // exponent.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    digits = "0";
    exponent = 0;
    negative = false;
    return;
  }
  // A mantissa like 0.0123e5 gives digits 00123; dropping the two leading zeros lowers the
  // exponent to 3 (1.23e3).
  exponent -= static_cast<int64_t>(lead);
  digits.erase(0, lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

Decimal Decimal::Rounded() const {
  bool negative;
  std::string digits;
  int64_t exponent;
  Digits(negative, digits, exponent);
  if (digits.size() <= kSignificantDigits) return *this;
  // Only the 16th digit decides. The digits hold the magnitude, so raising them rounds away from
  // zero for either sign.
  const bool up = digits[kSignificantDigits] >= '5';
  digits.resize(kSignificantDigits);
  if (up) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // A carry through all fifteen nines leaves a 1 and zeros one power of ten higher; pop_back
    // keeps the length at 15.
    if (i == 0) {
      digits.insert(0, "1");
      digits.pop_back();
      ++exponent;
    } else {
      ++digits[i - 1];
    }
  }
  std::string text =
      (negative ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
  return Decimal(Value(text));
}

std::string Decimal::ToString() const {
  bool negative;
  std::string digits;
  int64_t exponent;
  Rounded().Digits(negative, digits, exponent);
  if (digits == "0") return "0";
  std::string out = negative ? "-" : "";
  // 0.000001 (exponent -6) gives "1E-6" and 1e15 gives "1E15", while 0.00001 (exponent -5) stays
  // plain.
  if (exponent < -5 || exponent >= static_cast<int64_t>(kSignificantDigits)) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent >= 0) {
    size_t intLen = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intLen)
      out += digits + std::string(intLen - digits.size(), '0');
    else
      out += digits.substr(0, intLen) + "." + digits.substr(intLen);
  } else {
    // Digits 15 with exponent -3 give "0." plus two zeros plus "15", that is "0.0015".
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

double Decimal::ToDouble() const {
  const std::string text = ToString();
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}
