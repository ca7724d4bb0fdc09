// Exact decimal numbers for quantities and money. Binary doubles drift (0.1 × 3 is not 0.3); these values
// add and multiply exactly, and are rounded only when shown or stored: half away from zero to the 15
// significant digits that the program's number texts carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_dec_float.hpp>

class Decimal {
 public:
  Decimal() = default;
  explicit Decimal(int64_t v) : value_(v) {}

  // A plain decimal text: an optional sign, digits with at most one point, at least one digit; with
  // allowExponent an optional "e"/"E", sign and digits after it. No blanks. Anything else gives nullopt.
  static std::optional<Decimal> Parse(std::string_view text, bool allowExponent = false);
  // The exact value of the double's 15-significant-digit text (the text form of a stored REAL).
  static Decimal FromDouble15(double v);

  Decimal operator+(const Decimal& o) const { return Decimal(value_ + o.value_); }
  Decimal operator-(const Decimal& o) const { return Decimal(value_ - o.value_); }
  Decimal operator*(const Decimal& o) const { return Decimal(value_ * o.value_); }
  Decimal& operator+=(const Decimal& o) {
    value_ += o.value_;
    return *this;
  }
  bool operator==(const Decimal& o) const { return value_ == o.value_; }
  bool IsZero() const { return value_.is_zero(); }

  // Half away from zero to 15 significant digits.
  Decimal Rounded() const;
  // The rounded value without trailing zeros, in the program's number form: "7.5", "0.3", "-3",
  // "0.00001", "1.5E-6", "1E15".
  std::string ToString() const;
  // The double nearest to the rounded value; it prints back as ToString().
  double ToDouble() const;

 private:
  using Value = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<60>>;
  explicit Decimal(Value v) : value_(std::move(v)) {}
  // Sign, significant digits (no leading or trailing zeros, "0" for zero) and the power of ten of the first.
  void Digits(bool& negative, std::string& digits, int64_t& exponent) const;

  Value value_;
};
