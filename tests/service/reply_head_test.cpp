#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/http/ReplyHead.h"

namespace {

// The header lines between Date and the framing lines.
std::string CallbackPart(const std::string& head) {
  size_t from = head.find("\r\n", head.find("Date: ")) + 2;
  size_t to = head.find("Content-Length: ");
  return head.substr(from, to - from);
}

std::string Head(const std::string& customLines, const std::string& contentType, bool gzipped) {
  qvhttp::OutReply r;
  r.body = "x";
  qvhttp::ReplyHeaderLines lines(customLines);
  qvhttp::BuildHead(r, 200, {}, lines, contentType, gzipped);
  return CallbackPart(r.head);
}

// Replies in a row on one thread, each with what it must carry, whatever came before it.
TEST(ReplyHeadTest, EachReplyCarriesItsOwnLines) {
  const std::string common = "X-A: 1\r\nContent-Type: text/csv\r\nContent-Encoding: br\r\nDate: no\r\nX-B: 2";
  struct Case {
    std::string lines, contentType;
    bool gzipped;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {common, "", false, "X-A: 1\r\nContent-Type: text/csv\r\nContent-Encoding: br\r\nX-B: 2\r\n"},
      {common, "", false, "X-A: 1\r\nContent-Type: text/csv\r\nContent-Encoding: br\r\nX-B: 2\r\n"},
      {common, "text/html", false, "X-A: 1\r\nContent-Encoding: br\r\nX-B: 2\r\nContent-Type: text/html\r\n"},
      {common, "text/html", true,
       "X-A: 1\r\nX-B: 2\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"},
      {common + "\r\nX-C: 3", "", false,
       "X-A: 1\r\nContent-Type: text/csv\r\nContent-Encoding: br\r\nX-B: 2\r\nX-C: 3\r\n"},
      {"", "", false, ""},
      {common, "", false, "X-A: 1\r\nContent-Type: text/csv\r\nContent-Encoding: br\r\nX-B: 2\r\n"},
      // A line with a bad name, or a line break inside, never goes out.
      {"Bad Name: 1\nX-Ok: 2\nX-Cut: a\rInjected: 1", "", false, "X-Ok: 2\r\n"},
      {std::string(9000, 'a') + "\r\nX-Long: 1", "", false, "X-Long: 1\r\n"},
      {std::string(9000, 'a') + "\r\nX-Long: 2", "", false, "X-Long: 2\r\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Head(cases[i].lines, cases[i].contentType, cases[i].gzipped), cases[i].expected)
        << "case " << i;
}

}  // namespace
