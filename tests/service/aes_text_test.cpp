// Text encryption: a vector from the openssl tool, round trips, wrong keys, block counts, line breaks.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "service/AesText.h"

namespace {

// printf 'hello, 世界\0\0\0' | openssl enc -aes-256-cbc -nopad -K <"Ab3dE5gk1" zero-filled to 32 bytes>
//   -iv <the same, zero-filled to 16 bytes>
constexpr const char* kVector = "6007A170E88DC8C3D7306F38BBD1508E";

TEST(AesText, MatchesTheOpensslToolAndRoundTrips) {
  EXPECT_EQ(AesEncryptText("hello, 世界", "Ab3dE5gk1"), kVector);
  EXPECT_EQ(AesDecryptText(kVector, "Ab3dE5gk1"), "hello, 世界");
  std::string lower = kVector;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(AesDecryptText(lower + "7", "Ab3dE5gk1"),
            "hello, 世界");  // either case; a last odd digit ignored
  const std::string long_text = "第一行\n第二行\r第三行 with \"quotes\" and \\ backslash";
  EXPECT_EQ(AesDecryptText(AesEncryptText(long_text, "Ab3dE5g密钥"), "Ab3dE5g密钥"),
            "第一行\r\n第二行\r\n第三行 with \"quotes\" and \\ backslash");
}

TEST(AesText, WrongKeyOrDamagedCipherGivesNothing) {
  EXPECT_EQ(AesDecryptText(kVector, "Ab3dE5gk2"), "");
  EXPECT_EQ(AesDecryptText(std::string(kVector).substr(0, 30), "Ab3dE5gk1"), "");  // not whole blocks
  EXPECT_EQ(AesDecryptText("", "Ab3dE5gk1"), "");
  EXPECT_THROW(AesDecryptText("ZZ", "Ab3dE5gk1"), std::runtime_error);
}

TEST(AesText, BlockCounts) {
  EXPECT_EQ(AesEncryptText("", "k"), "");
  EXPECT_EQ(AesEncryptText("0123456789abcdef", "k").size(), 32u);
  EXPECT_EQ(AesEncryptText("0123456789abcdefg", "k").size(), 64u);
}

TEST(AesText, LineBreaksBecomeCrLf) {
  EXPECT_EQ(NormalizeLineBreaks("a\nb\rc\r\nd\n\re"), "a\r\nb\r\nc\r\nd\r\ne");
  EXPECT_EQ(AesEncryptText("a\nb", "k"), AesEncryptText("a\r\nb", "k"));
}

}  // namespace
