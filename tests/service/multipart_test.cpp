// multipart/form-data: boundaries quoted or not, parts with their names and bytes, bodies that are not
// multipart or never close.
#include <gtest/gtest.h>

#include "service/Multipart.h"

namespace {

// Three parts sit between a preamble and an epilogue. The first part holds a line that starts with
// dashes but is not the boundary. The third part's delimiter has spaces before its CRLF, its name
// comes unquoted after the file name, and its bytes begin with a NUL.
const char kBodyText[] =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"f1\"; filename=\"a b.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line1\r\n--not the boundary\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"field\"\r\n"
    "\r\n"
    "value\r\n"
    "--XyZ  \r\n"
    "Content-Disposition: form-data; filename=\"C:\\dir\\图.bin\"; name=f3\r\n"
    "\r\n"
    "\x00\x01\r\n\r\n"
    "--XyZ--\r\n"
    "epilogue";
// Using the array size minus the terminator keeps the NUL bytes, which a constructor reading a
// plain char pointer would stop at.
const std::string kBody(kBodyText, sizeof kBodyText - 1);

TEST(Multipart, PartsInOrderWithTheirBytes) {
  const std::string& body = kBody;
  // The second content type differs in case, puts another parameter before the boundary and quotes
  // the boundary, yet it must give the same three parts.
  for (const char* ct :
       {"multipart/form-data; boundary=XyZ", "Multipart/Form-Data; charset=utf-8; boundary=\"XyZ\""}) {
    SCOPED_TRACE(ct);
    const auto parts = ParseMultipart(ct, body);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "f1");
    EXPECT_EQ(parts[0].fileName, "a b.txt");
    EXPECT_EQ(parts[0].contentType, "text/plain");
    EXPECT_EQ(parts[0].content, "line1\r\n--not the boundary");
    EXPECT_EQ(parts[1].name, "field");
    EXPECT_EQ(parts[1].fileName, "");
    EXPECT_EQ(parts[1].content, "value");
    EXPECT_EQ(parts[2].name, "f3");
    EXPECT_EQ(parts[2].fileName, "C:\\dir\\图.bin");
    // The blank line's CRLF before the closing delimiter is stripped once, leaving the four bytes
    // NUL, 0x01, CR, LF.
    EXPECT_EQ(parts[2].content, std::string_view("\x00\x01\r\n", 4));
  }
}

TEST(Multipart, NotMultipartOrUnclosedHasNoParts) {
  EXPECT_TRUE(ParseMultipart("application/x-www-form-urlencoded", "a=1").empty());
  EXPECT_TRUE(ParseMultipart("multipart/form-data", kBody).empty());  // no boundary
  EXPECT_TRUE(ParseMultipart("multipart/form-data; boundary=Other", kBody).empty());
  // Cutting at the closing delimiter leaves two whole parts, yet the parser returns none rather
  // than the parts it has read.
  const std::string unclosed = kBody.substr(0, kBody.find("--XyZ--"));
  EXPECT_TRUE(ParseMultipart("multipart/form-data; boundary=XyZ", unclosed).empty());
  EXPECT_TRUE(ParseMultipart("multipart/form-data; boundary=XyZ", "--XyZ--").empty());
  // Quoting keeps a semicolon inside the boundary, and a subtype other than form-data still yields
  // it.
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=\"a;b\""), "a;b");
}

}  // namespace
