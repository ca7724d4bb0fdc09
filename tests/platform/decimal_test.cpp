// Exact decimal arithmetic: parsing, sums and products without drift, rounding to 15 digits, printing.
#include <gtest/gtest.h>

#include "platform/Decimal.h"

namespace {

// Parses with exponents allowed and dereferences without a check, so it is only for texts the
// tests know to be valid.
Decimal D(const char* text) {
  return *Decimal::Parse(text, true);
}

}  // namespace

TEST(Decimal, ParsesDecimalTextsOnly) {
  struct Case {
    const char* text;
    bool exponent;
    const char* printed;  // nullptr: refused
  } cases[] = {
      {"2.5", false, "2.5"},    {"-3", false, "-3"},    {"+.5", false, "0.5"},     {"5.", false, "5"},
      {"007.50", false, "7.5"}, {"-0", false, "0"},     {"1.2.3", false, nullptr}, {".", false, nullptr},
      {"", false, nullptr},     {" 1", false, nullptr}, {"1 ", false, nullptr},    {"abc", false, nullptr},
      {"1e3", false, nullptr},  {"1e3", true, "1000"},  {"2.5E-2", true, "0.025"}, {"1.e2", true, "100"},
      {"1e", true, nullptr},    {"e5", true, nullptr},  {"1e+", true, nullptr},    {"1e99999", true, nullptr},
      {"0x10", true, nullptr},
  };
  // A case whose printed text is null must be refused. Any other case must parse and print back in
  // canonical form: signs, leading zeros and a trailing point are dropped.
  for (const auto& c : cases) {
    auto d = Decimal::Parse(c.text, c.exponent);
    if (!c.printed) {
      EXPECT_FALSE(d.has_value()) << c.text;
    } else {
      // ASSERT rather than EXPECT, so that the next line never dereferences an empty optional.
      ASSERT_TRUE(d.has_value()) << c.text;
      EXPECT_EQ(d->ToString(), c.printed) << c.text;
    }
  }
}

TEST(Decimal, ProductsAndSumsAreExact) {
  EXPECT_EQ((D("2.5") * D("3")).ToString(), "7.5");
  EXPECT_EQ((D("0.1") * D("3")).ToString(), "0.3");
  EXPECT_EQ((D("1.2") * D("24")).ToString(), "28.8");
  EXPECT_EQ((D("2.5") * D("2.5")).ToString(), "6.25");
  EXPECT_EQ((D("0.1") + D("0.2")).ToString(), "0.3");
  EXPECT_EQ((D("0.1") - D("0.3")).ToString(), "-0.2");
  Decimal sum;
  // FromDouble15 rounds the double nearest 0.1 to 15 significant digits, giving exactly 0.1. The
  // 10000 decimal sums therefore land on exactly 1000, where repeated double addition would drift.
  for (int i = 0; i < 10000; ++i) sum += Decimal::FromDouble15(0.1);
  EXPECT_EQ(sum.ToString(), "1000");
  EXPECT_EQ(sum.ToDouble(), 1000.0);
  // 9007199254740993 has 16 digits. Rounding to 15 drops the final 3, which rounds down, and the
  // result prints in exponent form.
  EXPECT_EQ((Decimal(int64_t{9007199254740993}) + Decimal(int64_t{0})).ToString(), "9.00719925474099E15");
}

TEST(Decimal, RoundsHalfAwayFromZeroTo15Digits) {
  struct Case {
    const char* value;
    const char* printed;
  } cases[] = {
      {"1.000000000000005", "1.00000000000001"},  // 16th digit 5: up
      {"-1.000000000000005", "-1.00000000000001"},
      {"1.000000000000004999", "1"},
      {"9.999999999999995", "10"},  // carry into a new digit
      {"-9.999999999999995", "-10"},
      {"123456789012345.5", "123456789012346"},
      {"0.00001", "0.00001"},
      {"0.0000015", "1.5E-6"},
      {"1e15", "1E15"},
      {"999999999999999", "999999999999999"},
      {"0.30000000000000004", "0.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.value).ToString(), c.printed) << c.value;
  EXPECT_EQ(D("0.1").ToDouble(), 0.1);
  EXPECT_EQ(Decimal::FromDouble15(0.1 + 0.2).ToString(), "0.3");
  EXPECT_EQ(Decimal::FromDouble15(-2.5).ToString(), "-2.5");
  EXPECT_TRUE(Decimal::FromDouble15(0.0).IsZero());
  EXPECT_TRUE(D("1.000000000000004") == D("1.000000000000004"));
  // Comparison uses the exact value, so the 16th digit still counts here. Only Rounded() cuts the
  // value to 15 digits and makes the two equal.
  EXPECT_FALSE(D("1.000000000000004") == D("1"));  // the value is exact until rounded
  EXPECT_TRUE(D("1.000000000000004").Rounded() == D("1"));
}
