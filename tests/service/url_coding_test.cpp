// The text rules of the request service: splitting, the three decodings, the parameter lookup, and the
// reply envelope writers.
#include <gtest/gtest.h>

#include "service/ApiReply.h"
#include "service/HttpServer.h"
#include "service/RequestParams.h"
#include "service/UniConPool.h"
#include "service/UrlCoding.h"

namespace {

// Each case starts from an empty RequestParams, so the result holds only the entries that
// AppendSplit made from this text.
RequestParams Split(const std::string& s) {
  RequestParams p;
  p.AppendSplit(s);
  return p;
}

TEST(SplitRule, QueryAndBlanks) {
  EXPECT_EQ(Split("a=1&b=2"), (RequestParams{"a=1", "b=2"}));
  // The decoded form body x=p q&y=1 gives three entries.
  EXPECT_EQ(Split("x=p q&y=1"), (RequestParams{"x=p", "q", "y=1"}));
  // Blanks, tabs and the CR LF around each entry are trimmed, and they never become part of a name
  // or value.
  EXPECT_EQ(Split("  a=1 &\t b=2\r\n"), (RequestParams{"a=1", "b=2"}));
  // Empty entries (a final "&", "&&", an empty quoted entry) have no name and are not kept.
  EXPECT_EQ(Split("a=1&"), (RequestParams{"a=1"}));
  EXPECT_TRUE(Split("").empty());
  EXPECT_EQ(Split("&&a"), (RequestParams{"a"}));
  // The two literals join into "&b& &". The entry made only of a blank is dropped like the empty
  // ones, so only b is left.
  EXPECT_EQ(Split(""
                  "&b& &"),
            (RequestParams{"b"}));
}

TEST(SplitRule, QuotedEntriesAndNul) {
  // Inside quotes, & does not split, and the surrounding quotes are removed from the stored entry.
  EXPECT_EQ(Split("\"a=1&2\"&b"), (RequestParams{"a=1&2", "b"}));
  // Within a quoted entry, a doubled quote stands for one quote character.
  EXPECT_EQ(Split("\"say \"\"hi\"\"\""), (RequestParams{"say \"hi\""}));
  // A quote that is never closed runs to the end of the text, and the entry is still kept.
  EXPECT_EQ(Split("\"unterminated"), (RequestParams{"unterminated"}));
  // The explicit length 8 keeps the NUL byte in the string. The NUL ends the splitting, so b=2
  // after it is never read.
  EXPECT_EQ(Split(std::string("a=1\0&b=2", 8)), (RequestParams{"a=1"}));
}

TEST(Decoding, PathRule) {
  // The path rule decodes %20 to a blank but leaves + as a plus sign.
  EXPECT_EQ(qvurl::DecodePath("/a%20b+c"), "/a b+c");
  EXPECT_EQ(qvurl::DecodePath("%E8%B7%AF"), "路");
  // Invalid escapes stay; invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(qvurl::DecodePath("100%"), "100%");
  // "%zz" has no hex digits and "%4" lacks its second digit, so both are copied unchanged.
  EXPECT_EQ(qvurl::DecodePath("%zz%4"), "%zz%4");
  EXPECT_EQ(qvurl::DecodePath("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(qvurl::DecodePath("/QVAPI/x"), "/QVAPI/x");
  // A raw invalid byte is replaced too, not only one that came from an escape.
  EXPECT_EQ(qvurl::DecodePath("/\xFF-"), "/\xEF\xBF\xBD-");
}

TEST(Decoding, ValueRule) {
  EXPECT_EQ(qvurl::DecodeValue("a%20b"), "a b");
  EXPECT_EQ(qvurl::DecodeValue("a+b"), "a b");
  // Only one pass is made: %25 becomes %, and the "20" after it is not decoded again.
  EXPECT_EQ(qvurl::DecodeValue("a%2520b"), "a%20b");
  // "%%" stands for a single %, and the "41" that follows it stays as text.
  EXPECT_EQ(qvurl::DecodeValue("%%41"), "%41");
  bool ok = true;
  // One malformed escape empties the whole result and sets ok to false, as the next cases show
  // without ok.
  EXPECT_EQ(qvurl::DecodeValue("100%", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(qvurl::DecodeValue("%g1"), "");
  EXPECT_EQ(qvurl::DecodeValue("%4"), "");
  EXPECT_EQ(qvurl::DecodeValue("ab%4"), "");
  // Escapes and + are decoded anywhere in the text, including inside JSON quotes.
  EXPECT_EQ(qvurl::DecodeValue("{\"a\":\"%E8%B7%AF+1\"}tail"), "{\"a\":\"路 1\"}tail");
  EXPECT_EQ(qvurl::DecodeValue("%FFx"), "\xEF\xBF\xBDx");
}

TEST(Decoding, StaticUrlRule) {
  EXPECT_EQ(qvurl::DecodeStaticUrl("/my+file.txt"), "/my file.txt");
  // The static-URL rule decodes %2F to a real slash and + to a blank.
  EXPECT_EQ(qvurl::DecodeStaticUrl("/a%2Fb"), "/a/b");
  EXPECT_EQ(qvurl::DecodeStaticUrl("/plain.txt"), "/plain.txt");
  EXPECT_EQ(qvurl::DecodeStaticUrl("/a.txt+%41"), "/a.txt A");
}

TEST(GetRequestParam, LookupRules) {
  RequestParams p{"a=1", "A=2", "b=x%20y", "c=100%", "noequals", "d=", "e=p=q", "%E8%B7%AF=road", "f+g=sp"};
  EXPECT_EQ(GetRequestParam(p, "a"), "1");  // first entry wins, case-insensitive
  EXPECT_EQ(GetRequestParam(p, "A"), "1");
  EXPECT_EQ(GetRequestParam(p, "b"), "x y");
  EXPECT_EQ(GetRequestParam(p, "c"), "");  // malformed escape
  // An entry with no "=" has a name but no value, so the lookup returns an empty string.
  EXPECT_EQ(GetRequestParam(p, "noequals"), "");
  EXPECT_EQ(GetRequestParam(p, "d"), "");
  // Only the first "=" splits the entry, so later ones stay in the value.
  EXPECT_EQ(GetRequestParam(p, "e"), "p=q");
  // Names are decoded before they are compared, so the percent-encoded name matches the decoded
  // one.
  EXPECT_EQ(GetRequestParam(p, "路"), "road");
  EXPECT_EQ(GetRequestParam(p, "f g"), "sp");
  EXPECT_EQ(GetRequestParam(p, "missing"), "");
  EXPECT_EQ(GetRequestParam({"v=%FF"}, "v"), "\xEF\xBF\xBD");
}

TEST(ReplyEnvelope, Writers) {
  EXPECT_EQ(ReplyEnvelopeText(1, "ok"), "{\"code\":1,\"msg\":\"ok\"}");
  // The data text is inserted as it is, unquoted, after msg. Without data, the "data" key is left
  // out.
  EXPECT_EQ(ReplyEnvelopeText(-1, "x", "[1]"), "{\"code\":-1,\"msg\":\"x\",\"data\":[1]}");
  THttpServerRequest ctx;
  // A failure is still HTTP 200. The message is JSON-escaped inside a code -1 envelope.
  EXPECT_EQ(WriteFailureReply(ctx, "bad \"x\""), 200);
  EXPECT_EQ(ctx.OutContent, "{\"code\":-1,\"msg\":\"bad \\\"x\\\"\"}");
  EXPECT_EQ(ctx.OutContentType, kTextHtmlUtf8);
  THttpServerRequest c2;
  // Plain text output sets no content type, unlike the failure writer.
  WriteResponseText(c2, "abc");
  EXPECT_EQ(c2.OutContent, "abc");
  EXPECT_EQ(c2.OutContentType, "");
}

TEST(ServerHelpers, PortTextPoolSizeAcceptEncoding) {
  EXPECT_EQ(ParsePortText("20221"), 20221);
  // A leading blank, zero, anything above 65535 and non-digits all give 0.
  EXPECT_EQ(ParsePortText(" 20221"), 0);
  EXPECT_EQ(ParsePortText("0"), 0);
  EXPECT_EQ(ParsePortText("65536"), 0);
  EXPECT_EQ(ParsePortText("abc"), 0);
  // Empty, non-numeric, fractional and out-of-range texts all fall back to 500. An explicit 0 is
  // kept.
  EXPECT_EQ(PoolSizeFromText(""), 500);
  EXPECT_EQ(PoolSizeFromText("x"), 500);
  EXPECT_EQ(PoolSizeFromText("12.5"), 500);
  EXPECT_EQ(PoolSizeFromText("0"), 0);
  EXPECT_EQ(PoolSizeFromText("800"), 800);
  // A leading $ reads the digits as hexadecimal, so $10 gives 16.
  EXPECT_EQ(PoolSizeFromText("$10"), 16);
  EXPECT_EQ(PoolSizeFromText("99999999999"), 500);
  EXPECT_TRUE(AcceptsGzip("gzip, deflate, br"));
  EXPECT_TRUE(AcceptsGzip("*"));
  // q=0 refuses gzip even when * follows, because the explicit entry for gzip wins over the
  // wildcard.
  EXPECT_FALSE(AcceptsGzip("gzip;q=0"));
  EXPECT_FALSE(AcceptsGzip("gzip;q=0, *"));
  EXPECT_FALSE(AcceptsGzip("deflate"));
  EXPECT_FALSE(AcceptsGzip(""));
  // The first two bytes are the gzip header's magic number.
  EXPECT_EQ(GzipCompress("hello", 6).substr(0, 2), "\x1f\x8b");
}

}  // namespace
