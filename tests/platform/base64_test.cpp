// Base64: round trips over every tail length, the strict refusals, and the upload form's clean-up.
#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace {

// Every even-length input ends with a two-character group, so these expected texts pin down the
// '=' padding for a 1-byte tail ("f") and a 2-byte tail ("fo"). Full 3-byte groups take no
// padding.
TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff\xfe", 3)), "+//+");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Cutting n = 0..5 bytes off the 256-byte run gives lengths 256 down to 251. Their remainders
  // mod 3 are 1, 0, 2, 1, 0, 2, so each padding form is round-tripped twice.
  for (size_t n = 0; n < 6; ++n) {
    const std::string bytes = all.substr(0, all.size() - n);
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << n;
  }
}

TEST(Base64, DecodeRefusesDamagedText) {
  // Each text breaks one rule: a character outside the alphabet, data after '=', too much padding,
  // a 5-character text whose last character cannot make a byte, '=' in the middle, or whitespace.
  // Plain decoding never skips whitespace.
  const char* bad[] = {"Zm9v!", "Zg=a", "Z===", "Zm9vY", "Zm=9v", "Zm9v\n", "Zg= "};
  for (const char* b : bad) EXPECT_FALSE(Base64Decode(b).has_value()) << b;
  EXPECT_EQ(Base64Decode("Zg"), "f");  // unpadded tail
  EXPECT_EQ(Base64Decode(""), "");
}

TEST(Base64, UploadFormTurnsBlanksIntoPlusAndSkipsLineBreaks) {
  EXPECT_EQ(Base64DecodeUpload(" //\r\n+"), std::string("\xfb\xff\xfe", 3));
  EXPECT_FALSE(Base64DecodeUpload("Zm9v\t").has_value());
}

}  // namespace
