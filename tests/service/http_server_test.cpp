// The server over loopback: real HTTP, HTTPS and WebSocket against an
// in-process QvHttpServer running HttpServerRequest on a temporary program folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <atomic>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "HttpTestClient.h"
#include "platform/MainThread.h"
#include "service/ApiReply.h"
#include "service/UniConPool.h"
#include "service/UnitWebSocketsInterface.h"
#include "service/Vx_ServerFunctions.h"
#include "service/http/StaticFileReply.h"

namespace {

using qvtest::HttpConnection;
using qvtest::HttpReply;
using qvtest::HttpRequest;
using qvtest::TestServer;

std::string LongText(size_t n) {
  std::string s;
  while (s.size() < n) s += "barcode stock line " + std::to_string(s.size()) + "\n";
  s.resize(n);
  return s;
}

// Waits, at most `limit` in all, until the server has ended all but `atMost` of the connections (end of
// stream or reset), dropping what they receive meanwhile; the count of those still open then.
size_t OpenAfter(const std::vector<int>& fds, std::chrono::milliseconds limit, size_t atMost = 0) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<int> open = fds;
  while (open.size() > atMost) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> polled;
    for (int fd : open) polled.push_back({fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    std::vector<int> still;
    for (const auto& p : polled) {
      bool ended = false;
      if (p.revents != 0) {
        char buf[65536];
        const ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
      if (!ended) still.push_back(p.fd);
    }
    open.swap(still);
  }
  return open.size();
}

int BigReply(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, LongText(2000));
}
int SmallReply(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, LongText(1023));
}
int Throwing(THttpServerRequest&, RequestParams&) {
  throw std::runtime_error("boom in handler");
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitMainThread(); }
  void TearDown() override {
    for (const char* r : {"/sql", "/sqljson", "/poststr"}) SetApiRouteHandlerForTesting(r, nullptr);
  }
};

TEST_F(HttpServerTest, KeepAliveAndCommonHeadersInOrder) {
  TestServer ts;
  ts.Start();
  HttpConnection c(ts.port());
  for (int i = 0; i < 3; ++i) {
    HttpReply r = c.Request("GET", "/QVAPI/getservernowtime");
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(r.body.size(), 19u);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
    std::vector<std::string> lines = r.Lines();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[1], "Access-Control-Allow-Origin: *");  // after Date
    EXPECT_EQ(lines[9], "X-XSS-Protection: 1; mode=block");
  }
}

TEST_F(HttpServerTest, PreflightLinesOnTheWire) {
  TestServer ts;
  ts.Start();
  HttpReply r = HttpRequest(ts.port(), "OPTIONS", "/QVAPI/sql", "", {"Access-Control-Request-Headers: x-a"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  std::vector<std::string> lines = r.Lines();
  std::vector<std::string> tail(lines.end() - 7, lines.end() - 1);  // before Content-Length
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Access-Control-Allow-Headers: x-a",
                      "Access-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS",
                      "Access-Control-Max-Age: 1728000",
                      "Access-Control-Expose-Headers: content-length,location,server-internalstate",
                      "Access-Control-Allow-Origin: *", "Access-Control-Allow-Credentials: true"}));
  EXPECT_EQ(lines[9], "X-XSS-Protection: 1; mode=block");
  EXPECT_EQ(lines.back(), "Content-Length: 0");
}

TEST_F(HttpServerTest, GzipOnAndOff) {
  SetApiRouteHandlerForTesting("/sql", BigReply);
  SetApiRouteHandlerForTesting("/sqljson", SmallReply);
  qvtest::StaticGzipWatch watch;
  TestServer ts;
  ts.WriteWww("big.txt", LongText(100 * 1024));
  ts.WriteWww("pic.png", "\x89PNG\r\n\x1a\n" + LongText(5000));
  ts.Start();
  HttpReply gz = HttpRequest(ts.port(), "GET", "/QVAPI/sql", "", {"Accept-Encoding: gzip, deflate"});
  ASSERT_EQ(gz.status, 200);
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
  EXPECT_LT(gz.body.size(), 2000u);
  EXPECT_EQ(qvtest::Gunzip(gz.body), LongText(2000));
  HttpReply plain = HttpRequest(ts.port(), "GET", "/QVAPI/sql");
  EXPECT_FALSE(plain.Has("Content-Encoding"));
  EXPECT_EQ(plain.body, LongText(2000));
  HttpReply refused = HttpRequest(ts.port(), "GET", "/QVAPI/sql", "", {"Accept-Encoding: gzip;q=0"});
  EXPECT_FALSE(refused.Has("Content-Encoding"));
  HttpReply small = HttpRequest(ts.port(), "GET", "/QVAPI/sqljson", "", {"Accept-Encoding: gzip"});
  EXPECT_FALSE(small.Has("Content-Encoding"));  // below 1024 bytes
  EXPECT_EQ(small.body.size(), 1023u);
  // Static files: the first request gets the file as it is while it is compressed apart; then gzip for a
  // compressible type (twice, from the cache), never for images.
  HttpReply first = HttpRequest(ts.port(), "GET", "/big.txt", "", {"Accept-Encoding: gzip"});
  EXPECT_FALSE(first.Has("Content-Encoding"));
  EXPECT_EQ(first.body, LongText(100 * 1024));
  ASSERT_TRUE(watch.WaitFinished(1));
  for (int i = 0; i < 2; ++i) {
    HttpReply st = HttpRequest(ts.port(), "GET", "/big.txt", "", {"Accept-Encoding: gzip"});
    ASSERT_EQ(st.status, 200);
    EXPECT_EQ(st.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(st.Header("Content-type"), "text/plain");
    EXPECT_EQ(qvtest::Gunzip(st.body), LongText(100 * 1024));
  }
  HttpReply st = HttpRequest(ts.port(), "GET", "/big.txt");
  EXPECT_FALSE(st.Has("Content-Encoding"));
  EXPECT_EQ(st.body, LongText(100 * 1024));
  HttpReply png = HttpRequest(ts.port(), "GET", "/pic.png", "", {"Accept-Encoding: gzip"});
  EXPECT_FALSE(png.Has("Content-Encoding"));
  EXPECT_EQ(png.Header("Content-type"), "image/png");
}

int LargeReply(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, LongText(40 * 1024));
}

// A connection reuses its last reply's memory: every kind of reply in a row on one connection must go out as
// it does alone on a fresh one, with nothing of the reply before it.
TEST_F(HttpServerTest, RepliesOfEveryKindInARowOnOneConnection) {
  SetApiRouteHandlerForTesting("/sql", BigReply);
  SetApiRouteHandlerForTesting("/sqljson", LargeReply);
  qvtest::StaticGzipWatch watch;
  TestServer ts;
  ts.WriteWww("page.txt", LongText(3000));
  ts.Start();
  // The compressed copy made beforehand, so that the replies below do not differ by its coming.
  HttpRequest(ts.port(), "GET", "/page.txt", "", {"Accept-Encoding: gzip"});
  ASSERT_TRUE(watch.WaitFinished(1));
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
  };
  const std::vector<Case> cases = {
      {"GET", "/QVAPI/sql", {"Accept-Encoding: gzip"}},
      {"GET", "/QVAPI/getservernowtime", {}},
      {"GET", "/QVAPI/sqljson", {}},  // larger than what a connection keeps
      {"HEAD", "/QVAPI/sql", {}},
      {"GET", "/page.txt", {"Accept-Encoding: gzip"}},
      {"GET", "/page.txt", {}},
      {"OPTIONS", "/QVAPI/sql", {"Access-Control-Request-Headers: x-a"}},
      {"GET", "/no-such-file.txt", {}},
      {"GET", "/QVAPI/sql", {}},
      {"GET", "/QVAPI/getservernowtime", {}},
  };
  // The Date line may differ between two replies.
  auto withoutDate = [](const HttpReply& r) {
    std::vector<std::string> lines;
    for (const auto& [n, v] : r.headers)
      if (n != "Date") lines.push_back(n + ": " + v);
    return lines;
  };
  HttpConnection c(ts.port());
  for (int round = 0; round < 2; ++round) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.method + " " + k.target);
      HttpReply inRow = c.Request(k.method, k.target, "", k.headers);
      HttpConnection fresh(ts.port());
      HttpReply alone = fresh.Request(k.method, k.target, "", k.headers);
      ASSERT_GT(alone.status, 0);
      EXPECT_EQ(inRow.statusLine, alone.statusLine);
      EXPECT_EQ(withoutDate(inRow), withoutDate(alone));
      if (k.target == "/QVAPI/getservernowtime")
        EXPECT_EQ(inRow.body.size(), 19u);  // the time may have moved on
      else
        EXPECT_EQ(inRow.body, alone.body);
      EXPECT_FALSE(inRow.closed);
    }
  }
}

TEST_F(HttpServerTest, StaticRepliesCarryOnlyTheContentTypeLine) {
  TestServer ts;
  ts.WriteWww("my file.txt", "spaced");
  ts.Start();
  HttpReply r = HttpRequest(ts.port(), "GET", "/my+file.txt");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "spaced");
  for (const auto& [n, v] : r.headers)
    EXPECT_TRUE(n == "Date" || n == "Content-type" || n == "Content-Length") << n;
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/a/../my+file.txt").status, 404);
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/my+file.txt?x=1..2").status, 404);
}

TEST_F(HttpServerTest, LargeStaticFileStreamsFromDisk) {
  TestServer ts;
  std::string bytes(6 * 1024 * 1024 + 123, '\0');
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<char>(rng());
  ts.WriteWww("data/blob.bin", bytes);
  ts.Start();
  HttpConnection c(ts.port());
  for (int i = 0; i < 2; ++i) {
    HttpReply r = c.Request("GET", "/data/blob.bin", "", {"Accept-Encoding: gzip"});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-type"), "application/octet-stream");
    EXPECT_TRUE(r.body == bytes);
  }
}

int HugeReply(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, LongText(32 * 1024 * 1024));
}

TEST_F(HttpServerTest, AReaderThatStopsIsDroppedAfterTheWriteTimeout) {
  SetApiRouteHandlerForTesting("/sql", HugeReply);
  QvHttpLimits limits;
  limits.writeIdleTimeout = std::chrono::milliseconds(300);
  TestServer ts(HttpServerRequest, limits);
  ts.WriteWww("huge.bin", std::string(32 * 1024 * 1024, 'h'));
  ts.Start();
  // A text reply written piece by piece, and a file sent by sendfile.
  for (const char* path : {"/QVAPI/sql", "/huge.bin"}) {
    HttpConnection stalled(ts.port());
    stalled.SendRaw(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The reply has begun; from here on the client reads nothing.
    char first;
    ASSERT_EQ(recv(stalled.fd(), &first, 1, MSG_PEEK), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ts.server().ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ts.server().ConnectionCount(), 0u) << path;
    // What reached the client ends before the reply does.
    HttpReply r = stalled.ReadReply();
    EXPECT_EQ(r.status, -1) << path;
    EXPECT_TRUE(r.closed) << path;
  }
  // The server goes on serving.
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
}

TEST_F(HttpServerTest, StatusZeroIsAnEmpty404) {
  TestServer ts;
  ts.WriteWww("empty.txt", "");
  ts.Start();
  HttpConnection c(ts.port());
  HttpReply put = c.Request("PUT", "/nowhere", "x");
  EXPECT_EQ(put.status, 404);
  EXPECT_EQ(put.body, "");
  EXPECT_EQ(put.Header("Content-Length"), "0");
  EXPECT_EQ(put.Header("Access-Control-Allow-Origin"), "*");
  HttpReply empty = c.Request("GET", "/empty.txt");  // the same connection goes on
  EXPECT_EQ(empty.status, 404);
  EXPECT_EQ(empty.body, "");
  HttpReply post = c.Request("POST", "/nowhere", "a=1", {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "未知道对应的模块！");
}

TEST_F(HttpServerTest, AnEscapingErrorIsThe500Reply) {
  SetApiRouteHandlerForTesting("/sql", Throwing);
  TestServer ts;
  ts.Start();
  HttpConnection c(ts.port());
  HttpReply r = c.Request("GET", "/QVAPI/sql");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "boom in handler");
  EXPECT_EQ(c.Request("GET", "/QVAPI/getservernowtime").status, 200);
}

TEST_F(HttpServerTest, LimitsAndBadInput) {
  QvHttpLimits limits;
  limits.maxHeaderBytes = 8 * 1024;
  limits.maxBodyBytes = 1000;
  limits.requestHeaderTimeout = std::chrono::milliseconds(400);
  TestServer ts(HttpServerRequest, limits);
  ts.Start();
  {
    HttpConnection c(ts.port());
    HttpReply r = c.Request("GET", "/QVAPI/getservernowtime", "", {"X-Big: " + std::string(9000, 'a')});
    EXPECT_EQ(r.status, 431);
    EXPECT_TRUE(r.closed);
  }
  {
    HttpConnection c(ts.port());
    HttpReply r = c.Request("POST", "/QVAPI/getservernowtime", std::string(5000, 'b'));
    EXPECT_EQ(r.status, 413);
  }
  {
    HttpConnection c(ts.port());
    c.SendRaw("GARBAGE\r\n\r\n");
    EXPECT_EQ(c.ReadReply().status, 400);
  }
  {
    // A client that sends half a header and stops is dropped after the header time-out.
    HttpConnection c(ts.port());
    c.SendRaw("GET /QVAPI/getserv");
    EXPECT_TRUE(c.ServerClosed());
  }
  {
    // An idle keep-alive connection too.
    HttpConnection c(ts.port());
    EXPECT_EQ(c.Request("GET", "/QVAPI/getservernowtime").status, 200);
    EXPECT_TRUE(c.ServerClosed());
  }
  {
    // A half-closed client still gets its reply.
    HttpConnection c(ts.port());
    c.SendRaw("GET /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\n\r\n");
    c.ShutdownWrite();
    HttpReply r = c.ReadReply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 19u);
  }
  {
    // Bytes that are no UTF-8, in the target, a header and the body.
    HttpConnection c(ts.port());
    std::string req =
        "POST /QVAPI/x\xff\xfe?a=\xc3\x28 HTTP/1.1\r\nHost: x\r\nX-Bin: \xff\x80\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4\r\n\r\n\xff=\xfe\x80";
    c.SendRaw(req);
    HttpReply r = c.ReadReply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "未知道对应的模块！");
  }
  // Pipelined requests are answered in order.
  {
    HttpConnection c(ts.port());
    c.SendRaw(
        "GET /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\n\r\nPUT /p HTTP/1.1\r\nHost: "
        "x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.ReadReply().status, 200);
    EXPECT_EQ(c.ReadReply().status, 404);
  }
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
}

TEST_F(HttpServerTest, Expect100Continue) {
  SetApiRouteHandlerForTesting("/sql", [](THttpServerRequest& ctx, RequestParams& p) {
    return WriteReplyText(ctx, GetRequestParam(p, "a"));
  });
  TestServer ts;
  ts.Start();
  HttpConnection c(ts.port());
  c.SendRaw(
      "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\n");
  HttpReply cont = c.ReadReply(true);
  EXPECT_EQ(cont.status, 100);
  c.SendRaw("a=xyz");
  HttpReply r = c.ReadReply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "xyz");
}

// A read that empties the socket leaves the next one to wait for new bytes: requests whose bytes come in
// pieces, in a row, or more than a read takes must each be read whole.
TEST_F(HttpServerTest, RequestsInPiecesInARowAndLargeAreReadWhole) {
  SetApiRouteHandlerForTesting("/sql", [](THttpServerRequest& ctx, RequestParams& p) {
    return WriteReplyText(ctx, std::to_string(GetRequestParam(p, "a").size()));
  });
  TestServer ts;
  ts.Start();
  HttpConnection c(ts.port());
  auto post = [](const std::string& value) {
    return "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(value.size() + 2) + "\r\n\r\na=" + value;
  };
  const std::string pieces = post(std::string(300, 'x'));
  // Pauses between the pieces, so that the server's reads likely come back with what is there so far; the
  // replies are the same however the pieces arrive.
  const size_t cuts[] = {0, 10, 60, 160, 220, pieces.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    c.SendRaw(pieces.substr(cuts[i], cuts[i + 1] - cuts[i]));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  HttpReply r = c.ReadReply();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "300");
  c.SendRaw(post("ab") + post("abc"));
  EXPECT_EQ(c.ReadReply().body, "2");
  EXPECT_EQ(c.ReadReply().body, "3");
  c.SendRaw(post(std::string(300000, 'y')));
  r = c.ReadReply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "300000");
  EXPECT_FALSE(r.closed);
}

// A client that sends its requests, or part of one, together with the end of its stream gets its replies,
// and the connection is closed at once rather than at the header timeout.
TEST_F(HttpServerTest, AClientThatHalfClosesIsAnsweredAndClosedAtOnce) {
  TestServer ts;
  ts.Start();
  const std::string get = "GET /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string bytes;
    int replies;
  };
  const Case cases[] = {
      {get, 1},
      {get + get, 2},
      {get.substr(0, 30), 0},
      {"POST /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 0},
  };
  std::vector<std::unique_ptr<HttpConnection>> conns;
  std::vector<int> fds;
  for (const Case& k : cases) {
    // A first request on the connection, so that the server waits for the next one when the bytes come.
    conns.push_back(std::make_unique<HttpConnection>(ts.port()));
    HttpConnection& c = *conns.back();
    ASSERT_EQ(c.Request("GET", "/QVAPI/getservernowtime").status, 200);
    // The bytes are held back until the end of stream goes with them in one segment.
    ASSERT_EQ(send(c.fd(), k.bytes.data(), k.bytes.size(), MSG_MORE | MSG_NOSIGNAL),
              static_cast<ssize_t>(k.bytes.size()));
    c.ShutdownWrite();
    for (int i = 0; i < k.replies; ++i) EXPECT_EQ(c.ReadReply().status, 200) << k.bytes;
    fds.push_back(c.fd());
  }
  // The header timeout is two minutes.
  EXPECT_EQ(OpenAfter(fds, std::chrono::milliseconds(10000)), 0u);
}

TEST_F(HttpServerTest, PortHeldByAnotherProgramIsNotServed) {
  TestServer ts;
  QvHttpServer other(1);
  std::string reason;
  EXPECT_FALSE(other.AddListener(ts.port(), false, &reason));
  EXPECT_EQ(reason, "地址已被占用");
  EXPECT_FALSE(other.AddUrl(std::to_string(ts.port()), false, &reason));
  EXPECT_EQ(reason, "地址已被占用");
  EXPECT_FALSE(other.AddUrlWebSocket("websocket", std::to_string(ts.port()), &reason));
  EXPECT_EQ(reason, "地址已被占用");
  for (const char* text : {"not a port", "", "0", "65536", "+80"}) {
    EXPECT_FALSE(other.AddUrl(text, false, &reason)) << text;
    EXPECT_EQ(reason, "不是有效的端口号") << text;
  }
  EXPECT_FALSE(other.AddUrl(std::to_string(qvtest::FreePort()), true, &reason));
  EXPECT_EQ(reason, "没有可用的 HTTPS 证书");
  EXPECT_TRUE(other.Listeners().empty());
}

// The parameter list as the route sees it, one entry a line, and a lookup.
int EchoParams(THttpServerRequest& ctx, RequestParams& params) {
  std::string out;
  for (std::string_view e : params) (out += e) += "\n";
  out += "a=" + GetRequestParam(params, "a") + "\n";
  return WriteReplyText(ctx, out);
}

TEST_F(HttpServerTest, RoutingParametersAndDefaultPagesOverTheWire) {
  SetApiRouteHandlerForTesting("/sql", EchoParams);
  TestServer ts;
  ts.WriteWww("index.html", "<i>");
  ts.WriteWww("docs/Default.html", "<d>");
  ts.WriteWww("js/app.js", "var a;");
  ts.Start();
  HttpConnection c(ts.port());
  // Routes are matched on the lower-cased path; a longer path takes none.
  EXPECT_EQ(c.Request("GET", "/QVAPI/SQL").status, 200);
  EXPECT_EQ(c.Request("GET", "/qvapi/sql").body, "a=\n");
  // A gated route without appid is refused by the signature gate.
  EXPECT_EQ(c.Request("GET", "/QVAPI/GetAID").body, "{\"code\":-1,\"msg\":\"请指定appid\"}");
  EXPECT_EQ(c.Request("GET", "/qvapi/getaid").status, 200);
  HttpReply unmatched = c.Request("GET", "/QVAPI/GetAID/");
  EXPECT_EQ(unmatched.status, 404);  // no route, no such static file
  EXPECT_EQ(c.Request("PUT", "/QVAPI/GetAID/").body, "");
  // Folders and their default pages.
  EXPECT_EQ(c.Request("GET", "/").body, "<i>");
  EXPECT_EQ(c.Request("GET", "/docs").body, "<d>");
  EXPECT_EQ(c.Request("GET", "/docs/").body, "<d>");
  EXPECT_EQ(c.Request("GET", "/js").status, 404);
  EXPECT_EQ(c.Request("GET", "/js/app.js?v=3").body, "var a;");
  EXPECT_EQ(c.Request("GET", "/js%5Capp.js").body, "var a;");
  EXPECT_EQ(c.Request("GET", "/js/../index.html").status, 404);
  // The query's entries first: they win over the form's.
  HttpReply form = c.Request("POST", "/QVAPI/sql?a=q1", "a=f1&b=x%2520y",
                             {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(form.body, "a=q1\na=f1\nb=x%20y\na=q1\n");
  // A JSON body: the body and the four header values, "sig=" empty when the header is absent.
  HttpReply json = c.Request("POST", "/QVAPI/sql", "{\"k\":1}",
                             {"Content-Type: application/json", "appid: A7", "cnstr: erp"});
  EXPECT_EQ(json.body, "apoststr={\"k\":1}\ncnstr=erp\ntimestamp=\nsig=\nappid=A7\na=\n");
}

// --- a blocking callback holds only its own request.

// Handlers tell the test that they have come in and wait for its word; either side gives up after 20 s,
// so that a fault fails the test instead of hanging it.
class Handshake {
 public:
  void Reset() {
    std::lock_guard lock(mutex_);
    arrived_ = 0;
    released_ = false;
  }
  void Arrive() {
    std::lock_guard lock(mutex_);
    ++arrived_;
    changed_.notify_all();
  }
  bool WaitArrived(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitReleased() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
};

Handshake g_blocked;

int Blocking(THttpServerRequest& ctx, RequestParams&) {
  g_blocked.Arrive();
  return WriteReplyText(ctx, g_blocked.WaitReleased() ? "released" : "never released");
}

TEST_F(HttpServerTest, BlockingCallbackHoldsOnlyItsRequest) {
  g_blocked.Reset();
  SetApiRouteHandlerForTesting("/sql", Blocking);
  TestServer ts(HttpServerRequest, {}, kClonedRequestThreads);
  ts.Start();
  // Block many callbacks at once, so that every lane has one; the other requests still go through.
  std::vector<std::future<HttpReply>> blocked;
  for (int i = 0; i < 24; ++i)
    blocked.push_back(
        std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); }));
  ASSERT_TRUE(g_blocked.WaitArrived(24));
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
  EXPECT_EQ(ts.server().ActiveRequestCount(), 24);
  g_blocked.Release();
  for (auto& f : blocked) EXPECT_EQ(f.get().body, "released");
}

// --- stopping.

Handshake g_stopWaits;

int WaitsForMainThread(THttpServerRequest& ctx, RequestParams&) {
  g_stopWaits.Arrive();
  // Asks the main thread only once the stop is waiting for this request.
  if (!g_stopWaits.WaitReleased()) return WriteReplyText(ctx, "the stop never waited");
  std::string fromMain;
  RunOnMainThread([&] { fromMain = IsMainThread() ? "main" : "other"; });
  return WriteReplyText(ctx, fromMain);
}

TEST_F(HttpServerTest, StopServesRunOnMainThreadWhileItWaits) {
  g_stopWaits.Reset();
  SetApiRouteHandlerForTesting("/sql", WaitsForMainThread);
  TestServer ts;
  ts.Start();
  auto reply = std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); });
  ASSERT_TRUE(g_stopWaits.WaitArrived(1));
  // The stop's pump runs only while the stop waits: the handshake that lets the request go on.
  EXPECT_TRUE(ts.server().Shutdown(std::chrono::milliseconds(5000), [] {
    g_stopWaits.Release();
    ProcessMainThreadQueue();
  }));
  HttpReply r = reply.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "main");
  EXPECT_TRUE(ts.server().Listeners().empty());
}

TEST_F(HttpServerTest, StopFailsWhileARequestRunsAndTheServerGoesOn) {
  g_blocked.Reset();
  SetApiRouteHandlerForTesting("/sql", Blocking);
  TestServer ts;
  ts.Start();
  auto reply = std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); });
  ASSERT_TRUE(g_blocked.WaitArrived(1));
  EXPECT_FALSE(ts.server().Shutdown(std::chrono::milliseconds(300), ProcessMainThreadQueue));
  // Still serving, on the same port.
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
  g_blocked.Release();
  EXPECT_EQ(reply.get().body, "released");
  EXPECT_TRUE(ts.server().Shutdown(std::chrono::milliseconds(3000)));
}

// --- HTTPS.

TEST_F(HttpServerTest, HttpsWithASelfSignedCertificate) {
  TestServer ts;
  std::string cert = ts.folder() + "cert.pem", key = ts.folder() + "key.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                    " -days 2 -subj /CN=localhost >/dev/null 2>&1";
  if (!qvtest::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(ts.server().SetTlsCertificate(cert, key));
  ASSERT_TRUE(ts.server().AddListener(0, true));
  uint16_t httpsPort = 0;
  for (auto& l : ts.server().Listeners())
    if (l.https) httpsPort = l.port;
  ts.Start();
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  net::io_context ioc;
  net::ssl::context ctx(net::ssl::context::tls_client);
  ctx.set_verify_mode(net::ssl::verify_none);
  boost::beast::ssl_stream<boost::beast::tcp_stream> s(ioc, ctx);
  s.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), httpsPort));
  s.handshake(net::ssl::stream_base::client);
  for (int i = 0; i < 2; ++i) {
    http::request<http::string_body> req{http::verb::get, "/QVAPI/getservernowtime", 11};
    req.set(http::field::host, "localhost");
    http::write(s, req);
    boost::beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body().size(), 19u);
  }
  // A WebSocket upgrade on the HTTPS port is no WebSocket: it is an ordinary request there.
  http::request<http::string_body> up{http::verb::get, "/websocket", 11};
  up.set(http::field::host, "localhost");
  up.set(http::field::upgrade, "websocket");
  up.set(http::field::connection, "upgrade");
  up.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  up.set(http::field::sec_websocket_version, "13");
  http::write(s, up);
  boost::beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res);
  EXPECT_EQ(res.result_int(), 404u);
}

// --- WebSocket.

class WebSocketTest : public HttpServerTest {};

TEST_F(WebSocketTest, EchoThenAnswerInOrder) {
  TestServer ts;
  ts.server().RegisterProtocol(WebSocketProtocol());
  ts.Start();
  qvtest::WsClient ws(ts.port());
  ws.Send("hello");
  EXPECT_EQ(ws.Read(), std::make_pair(std::string("hello"), true));
  ws.Send("这是什么");
  EXPECT_EQ(ws.Read(), std::make_pair(std::string("这是什么"), true));
  EXPECT_EQ(ws.Read(),
            std::make_pair(std::string("这是一个momort实现的3层中间件服务端完成的websocket服务器。"), true));
  ws.Send("你为什么做这个");
  EXPECT_EQ(ws.Read().first, "你为什么做这个");
  EXPECT_EQ(ws.Read().first, "我喜欢，你管不着，哈哈......");
  // A question with a trailing blank is only echoed: the next message is the echo of "ping".
  ws.Send("你是谁 ");
  EXPECT_EQ(ws.Read().first, "你是谁 ");
  ws.Send("ping");
  EXPECT_EQ(ws.Read().first, "ping");
  ws.Send("你是谁");
  EXPECT_EQ(ws.Read().first, "你是谁");
  EXPECT_FALSE(ws.Read().first.empty());
  ws.Close();
}

TEST_F(WebSocketTest, BinaryEchoAndBinaryQuestion) {
  TestServer ts;
  ts.server().RegisterProtocol(WebSocketProtocol());
  ts.Start();
  qvtest::WsClient ws(ts.port(), "/WebSocket");
  std::string bin("\x00\x01\xff\xfe", 4);
  ws.Send(bin, false);
  EXPECT_EQ(ws.Read(), std::make_pair(bin, false));
  ws.Send("这是什么", false);
  EXPECT_EQ(ws.Read(), std::make_pair(std::string("这是什么"), false));
  auto answer = ws.Read();
  EXPECT_TRUE(answer.second);
  EXPECT_EQ(answer.first, "这是一个momort实现的3层中间件服务端完成的websocket服务器。");
  // Fragments are assembled into one message.
  ws.Stream().text(true);
  ws.Stream().write_some(false, boost::asio::buffer(std::string("hel")));
  ws.Stream().write_some(true, boost::asio::buffer(std::string("lo")));
  EXPECT_EQ(ws.Read().first, "hello");
  ws.Close();
}

TEST_F(WebSocketTest, CallbacksRunOnOneThreadAndStopClosesClients) {
  std::mutex m;
  std::set<std::thread::id> ids;
  QvWebSocketProtocol p = WebSocketProtocol();
  auto inner = p.message;
  p.message = [&, inner](TWebSocketConnection& c, bool t, const std::string& b) {
    {
      std::lock_guard l(m);
      ids.insert(std::this_thread::get_id());
    }
    inner(c, t, b);
  };
  TestServer ts;
  ts.server().RegisterProtocol(p);
  ts.Start();
  std::vector<std::unique_ptr<qvtest::WsClient>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<qvtest::WsClient>(ts.port()));
  for (int round = 0; round < 3; ++round)
    for (auto& c : clients) {
      c->Send("m" + std::to_string(round));
      EXPECT_EQ(c->Read().first, "m" + std::to_string(round));
    }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(ts.server().Shutdown(std::chrono::milliseconds(3000)));
  boost::beast::flat_buffer b;
  boost::beast::error_code ec;
  clients[0]->Stream().read(b, ec);
  EXPECT_TRUE(ec);  // closed by the stop
}

// --- connections, budget and peers that hold on.

TEST_F(HttpServerTest, ConnectionCapClosesTheLongestIdleConnection) {
  g_blocked.Reset();
  SetApiRouteHandlerForTesting("/sql", Blocking);
  TestServer ts;
  ts.Start();
  // The cap stays below the descriptor limit, whatever MaxConnections says.
  ts.server().SetMaxConnections(kMaxConnections);
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_LT(ts.server().ConnectionLimit(), static_cast<size_t>(rl.rlim_cur));
  ts.server().SetMaxConnections(1);
  EXPECT_EQ(ts.server().ConnectionLimit(), 1u);
  // At the cap, an idle keep-alive connection makes room for the new one.
  HttpConnection a(ts.port());
  EXPECT_EQ(a.Request("GET", "/QVAPI/getservernowtime").status, 200);
  HttpConnection b(ts.port());
  EXPECT_EQ(b.Request("GET", "/QVAPI/getservernowtime").status, 200);
  EXPECT_TRUE(a.ServerClosed());
  // A connection in the middle of a request is not closed for a newcomer: the newcomer is refused.
  auto busy = std::async(std::launch::async, [&] { return b.Request("GET", "/QVAPI/sql"); });
  ASSERT_TRUE(g_blocked.WaitArrived(1));
  HttpConnection c(ts.port());
  EXPECT_TRUE(c.ServerClosed());
  g_blocked.Release();
  EXPECT_EQ(busy.get().body, "released");
}

// At the cap, the connection that has waited longest for its request to go on is closed, a slow body
// too; one client address never holds more than its share of the connections.
TEST_F(HttpServerTest, AtTheCapTheLongestStalledGoesAndEachAddressHasItsShare) {
  {
    TestServer ts;
    ts.Start();
    ts.server().SetMaxConnections(2);
    // Two bodies that stall after their header; the 100 Continue tells that the server has each header.
    auto slowBody = [&] {
      auto c = std::make_unique<HttpConnection>(ts.port());
      c->SendRaw(
          "POST /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
          "Content-Length: 1000\r\n\r\n");
      EXPECT_EQ(c->ReadReply(true).status, 100);
      return c;
    };
    auto older = slowBody();
    auto newer = slowBody();
    EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
    EXPECT_TRUE(older->ServerClosed());
    newer->SendRaw(std::string(1000, 'x'));
    EXPECT_EQ(newer->ReadReply().status, 200);
  }
  {
    QvHttpLimits limits;
    limits.maxConnectionsPerAddress = 3;
    TestServer ts(HttpServerRequest, limits);
    ts.Start();
    std::vector<std::unique_ptr<HttpConnection>> mine;
    for (int i = 0; i < 3; ++i) {
      mine.push_back(std::make_unique<HttpConnection>(ts.port()));
      EXPECT_EQ(mine.back()->Request("GET", "/QVAPI/getservernowtime").status, 200);
    }
    HttpConnection oneTooMany(ts.port());
    EXPECT_TRUE(oneTooMany.ServerClosed());
    HttpConnection elsewhere(ts.port(), std::chrono::milliseconds(10000), "127.0.0.2");
    EXPECT_EQ(elsewhere.Request("GET", "/QVAPI/getservernowtime").status, 200);
  }
}

int EchoBodyLength(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, std::to_string(ctx.InContent.size()));
}

TEST_F(HttpServerTest, BodiesAndWebSocketMessagesShareTheInFlightBudget) {
  SetApiRouteHandlerForTesting("/sql", EchoBodyLength);
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 1000;
  TestServer ts(HttpServerRequest, limits);
  ts.server().RegisterProtocol(WebSocketProtocol());
  ts.Start();
  // The 100 Continue tells that the first body holds its share.
  HttpConnection a(ts.port());
  a.SendRaw("POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 600\r\n\r\n");
  EXPECT_EQ(a.ReadReply(true).status, 100);
  {
    HttpConnection b(ts.port());
    b.SendRaw("POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n");
    HttpReply refused = b.ReadReply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.closed);
  }
  a.SendRaw(std::string(600, 'x'));
  EXPECT_EQ(a.ReadReply().body, "600");
  // Given back with the reply: the next one fits again, chunked too.
  EXPECT_EQ(HttpRequest(ts.port(), "POST", "/QVAPI/sql", std::string(600, 'y')).body, "600");
  {
    HttpConnection c(ts.port());
    c.SendRaw(
        "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4b0\r\n" +
        std::string(1200, 'z') + "\r\n0\r\n\r\n");
    EXPECT_EQ(c.ReadReply().status, 503);
  }
  // A WebSocket message past the budget closes its connection.
  qvtest::WsClient ws(ts.port());
  ws.SetReadTimeout(std::chrono::milliseconds(10000));
  ws.Send("small");
  EXPECT_EQ(ws.Read().first, "small");
  ws.Send(std::string(2000, 'w'));
  boost::beast::flat_buffer buf;
  boost::beast::error_code ec;
  ws.Stream().read(buf, ec);
  EXPECT_TRUE(ec);
}

TEST_F(HttpServerTest, SilentWebSocketsAndTrickledBodiesAreCut) {
  QvHttpLimits limits;
  limits.webSocketIdleTimeout = std::chrono::milliseconds(300);
  limits.bodyTimeout = std::chrono::milliseconds(500);
  TestServer ts(HttpServerRequest, limits);
  ts.server().RegisterProtocol(WebSocketProtocol());
  ts.Start();
  qvtest::WsClient ws(ts.port());
  ws.SetReadTimeout(std::chrono::milliseconds(10000));
  boost::beast::flat_buffer buf;
  boost::beast::error_code ec;
  ws.Stream().read(buf, ec);
  EXPECT_TRUE(ec == boost::beast::websocket::error::closed || ec == boost::asio::error::eof ||
              ec == boost::asio::error::connection_reset)
      << ec.message();
  // A byte every 100 ms never passes a per-read limit of 500 ms; the whole body's deadline cuts it.
  HttpConnection c(ts.port());
  c.SendRaw("POST /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  bool cut = false;
  for (int i = 0; i < 80 && !cut; ++i) {
    cut = !c.TrySend("a") || c.PeerClosedNow();
    if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(cut);
}

// What the in-flight budget gives back goes back to the system: a large block (a body, a message, a reply)
// is mapped apart from the heap however large the blocks freed before it, instead of staying in the
// allocator's arenas once freed.
TEST_F(HttpServerTest, LargeBlocksAreMappedApartFromTheHeap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is its own";
#endif
  TestServer ts;
  static char* volatile sink;
  // Left to itself, the allocator takes the size of a large block freed as its threshold from then on.
  {
    auto freed = std::make_unique<char[]>(16 << 20);
    sink = freed.get();
    sink[0] = 1;
  }
  const size_t mapped = mallinfo2().hblkhd;
  auto block = std::make_unique<char[]>(2 << 20);
  sink = block.get();
  sink[0] = 1;
  EXPECT_GE(mallinfo2().hblkhd, mapped + (2 << 20));
}

// The head of a client's binary frame with a zero mask: the last frame of its message or not, and the
// length its payload announces.
std::string FrameHead(bool fin, bool continuation, uint64_t length) {
  std::string h(1, static_cast<char>((fin ? 0x80 : 0) | (continuation ? 0x0 : 0x2)));
  if (length < 126) {
    h += static_cast<char>(0x80 | length);
  } else if (length < 65536) {
    h += static_cast<char>(0xfe);
    for (int i = 1; i >= 0; --i) h += static_cast<char>((length >> (8 * i)) & 0xff);
  } else {
    h += static_cast<char>(0xff);
    for (int i = 7; i >= 0; --i) h += static_cast<char>((length >> (8 * i)) & 0xff);
  }
  return h + std::string(4, '\0');
}

// Sends a ping and waits for its pong: the server has read what came before it.
void PingPong(int fd) {
  const std::string ping("\x89\x80\0\0\0\0", 6);
  ASSERT_EQ(send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), 6);
  char pong[2];
  ASSERT_EQ(recv(fd, pong, 2, MSG_WAITALL), 2);
  EXPECT_EQ(static_cast<unsigned char>(pong[0]), 0x8au);
  EXPECT_EQ(pong[1], 0);
}

// A message in the middle of its arrival holds its bytes in the in-flight budget, and must come in whole
// within the body deadline however it trickles.
TEST_F(WebSocketTest, AMessageInProgressIsChargedAndHasADeadline) {
  {
    QvHttpLimits limits;
    limits.inFlightBudgetBytes = 96 * 1024;
    TestServer ts(HttpServerRequest, limits);
    ts.server().RegisterProtocol(WebSocketProtocol());
    ts.Start();
    qvtest::WsClient small(ts.port()), large(ts.port());
    const int smallFd = small.Stream().next_layer().native_handle();
    const int largeFd = large.Stream().next_layer().native_handle();
    // The first fragments of two messages: 20 KiB fits (in 32 KiB of storage), 80 KiB more would pass
    // the budget.
    small.Stream().next_layer().write_some(
        boost::asio::buffer(FrameHead(false, false, 20 * 1024) + std::string(20 * 1024, 's')));
    PingPong(smallFd);
    boost::system::error_code ec;
    boost::asio::write(large.Stream().next_layer(),
                       boost::asio::buffer(FrameHead(false, false, 80 * 1024) + std::string(80 * 1024, 'l')),
                       ec);
    EXPECT_EQ(OpenAfter({largeFd}, std::chrono::milliseconds(10000)), 0u);
    // What the closed one held is given back: the first message ends, and its echo fits.
    const std::string last = FrameHead(true, true, 4) + "tail";
    ASSERT_EQ(send(smallFd, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
    small.SetReadTimeout(std::chrono::milliseconds(10000));
    EXPECT_EQ(small.Read(), std::make_pair(std::string(20 * 1024, 's') + "tail", false));
  }
  {
    QvHttpLimits limits;
    limits.bodyTimeout = std::chrono::milliseconds(300);
    TestServer ts(HttpServerRequest, limits);
    ts.server().RegisterProtocol(WebSocketProtocol());
    ts.Start();
    qvtest::WsClient ws(ts.port());
    const int fd = ws.Stream().next_layer().native_handle();
    const std::string head = FrameHead(true, false, 1 << 20);
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // A byte every 100 ms keeps the connection from being idle; the message's deadline cuts it.
    bool cut = false;
    for (int i = 0; i < 80 && !cut; ++i) {
      cut = send(fd, "m", 1, MSG_NOSIGNAL) != 1 || OpenAfter({fd}, std::chrono::milliseconds(100)) == 0;
    }
    EXPECT_TRUE(cut);
  }
}

// A message being received is charged for the storage that holds it, which grows by doubling: one whose
// bytes fit the budget but whose storage would not closes its connection before it is delivered.
TEST_F(WebSocketTest, AMessageIsChargedForTheStorageItTakes) {
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 800 * 1024;
  TestServer ts(HttpServerRequest, limits);
  std::atomic<size_t> delivered{0};
  QvWebSocketProtocol quiet = WebSocketProtocol();
  quiet.message = [&delivered](TWebSocketConnection&, bool, const std::string& bytes) {
    delivered = bytes.size();
  };
  ts.server().RegisterProtocol(quiet);
  ts.Start();
  qvtest::WsClient ws(ts.port());
  boost::beast::error_code ec;
  ws.Stream().write(boost::asio::buffer(std::string(600 * 1024, 'q')), ec);
  EXPECT_EQ(OpenAfter({ws.Stream().next_layer().native_handle()}, std::chrono::milliseconds(10000)), 0u);
  EXPECT_EQ(delivered.load(), 0u);
}

// What a callback sends waits to be written from the moment it is handed over, and is charged from then on;
// a client whose unsent bytes pass its share is closed. One request thread, held by a blocked request,
// keeps the output from being written meanwhile.
TEST_F(WebSocketTest, UnsentOutputIsChargedAndAClientPastItsShareIsClosed) {
  g_blocked.Reset();
  SetApiRouteHandlerForTesting("/sql", Blocking);
  constexpr size_t kShare = 1 << 20, kPiece = 64 * 1024;
  QvHttpLimits limits;
  limits.maxWebSocketQueuedBytes = kShare;
  TestServer ts(HttpServerRequest, limits, 0);
  Handshake sending;
  std::promise<void> sent;
  QvWebSocketProtocol flood = WebSocketProtocol();
  flood.message = [&](TWebSocketConnection& conn, bool, const std::string&) {
    sending.Arrive();
    sending.WaitReleased();
    for (size_t i = 0; i < 4 * kShare / kPiece; ++i) conn.Send(false, std::string(kPiece, 'f'));
    sent.set_value();
  };
  ts.server().RegisterProtocol(flood);
  ts.Start();
  sending.Reset();
  qvtest::WsClient ws(ts.port());
  ws.Send("go");
  ASSERT_TRUE(sending.WaitArrived(1));
  auto blocked = std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); });
  ASSERT_TRUE(g_blocked.WaitArrived(1));
  sending.Release();
  sent.get_future().wait();
  // Besides the output, the connection holds only its read buffer's share.
  EXPECT_GE(ts.server().InFlightBytes(), kShare);
  EXPECT_LE(ts.server().InFlightBytes(), kShare + kPiece);
  g_blocked.Release();
  EXPECT_EQ(blocked.get().body, "released");
  EXPECT_EQ(OpenAfter({ws.Stream().next_layer().native_handle()}, std::chrono::milliseconds(10000)), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ts.server().InFlightBytes() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ts.server().InFlightBytes(), 0u);
}

// Serves HTTPS on a free port with a certificate made for the test; the port, 0 when that failed.
uint16_t ServeHttps(TestServer& ts) {
  const std::string cert = ts.folder() + "cert.pem", key = ts.folder() + "key.pem";
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " +
      cert + " -days 2 -subj /CN=localhost >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !ts.server().SetTlsCertificate(cert, key) ||
      !ts.server().AddListener(0, true))
    return 0;
  for (auto& l : ts.server().Listeners())
    if (l.https) return l.port;
  return 0;
}

// A TLS client that sends its hello and never goes on: made once the server's answer has come, so that the
// server's handshake is under way and waits for it.
class HalfTlsHandshake {
 public:
  explicit HalfTlsHandshake(uint16_t port) : conn_(port) {
    // The hello is made into memory and sent by hand, so that no answer is ever read into the handshake.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
    EXPECT_EQ(SSL_get_error(ssl, SSL_connect(ssl)), SSL_ERROR_WANT_READ);
    char* hello = nullptr;
    const long n = BIO_get_mem_data(out, &hello);
    conn_.SendRaw(std::string(hello, static_cast<size_t>(n)));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    pollfd p{conn_.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
  }
  int fd() const { return conn_.fd(); }

 private:
  HttpConnection conn_;
};

// A TLS handshake left half done and a WebSocket with nothing under way wait for their client like an idle
// keep-alive connection: at the cap the oldest of them goes. A handshake has a deadline of its own.
TEST_F(WebSocketTest, AtTheCapPendingTlsHandshakesAndIdleWebSocketsGoOldestFirst) {
  if (!qvtest::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  {
    TestServer ts;
    ts.server().RegisterProtocol(WebSocketProtocol());
    const uint16_t httpsPort = ServeHttps(ts);
    ASSERT_NE(httpsPort, 0);
    ts.Start();
    ts.server().SetMaxConnections(3);
    HalfTlsHandshake tls(httpsPort);
    // The pong comes from the read that the connection starts once it is open and idle.
    qvtest::WsClient older(ts.port());
    PingPong(older.Stream().next_layer().native_handle());
    qvtest::WsClient newer(ts.port());
    PingPong(newer.Stream().next_layer().native_handle());
    HttpConnection first(ts.port());
    EXPECT_EQ(first.Request("GET", "/QVAPI/getservernowtime").status, 200);
    EXPECT_EQ(OpenAfter({tls.fd()}, std::chrono::milliseconds(10000)), 0u);
    HttpConnection second(ts.port());
    EXPECT_EQ(second.Request("GET", "/QVAPI/getservernowtime").status, 200);
    EXPECT_EQ(OpenAfter({older.Stream().next_layer().native_handle()}, std::chrono::milliseconds(10000)), 0u);
    newer.SetReadTimeout(std::chrono::milliseconds(10000));
    newer.Send("still here");
    EXPECT_EQ(newer.Read().first, "still here");
  }
  {
    QvHttpLimits limits;
    limits.tlsHandshakeTimeout = std::chrono::milliseconds(300);
    TestServer ts(HttpServerRequest, limits);
    const uint16_t httpsPort = ServeHttps(ts);
    ASSERT_NE(httpsPort, 0);
    ts.Start();
    HalfTlsHandshake tls(httpsPort);
    EXPECT_EQ(OpenAfter({tls.fd()}, std::chrono::milliseconds(10000)), 0u);
  }
}

int EchoA(THttpServerRequest& ctx, RequestParams& p) {
  return WriteReplyText(ctx, "a=" + GetRequestParam(p, "a"));
}

TEST_F(HttpServerTest, FramingThatCouldSmuggleARequestIsRefused) {
  SetApiRouteHandlerForTesting("/sql", EchoA);
  QvHttpLimits limits;
  limits.maxHeaderBytes = 8 * 1024;
  TestServer ts(HttpServerRequest, limits);
  ts.Start();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string inner = "GET /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunked not last",
       "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + inner, 400},
      {"chunked then another line",
       "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "gzip\r\n\r\n" +
           inner,
       400},
      {"xchunked with a length",
       "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\na=xyz",
       400},
      {"identity with a length",
       "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\na=xyz",
       400},
      {"chunked on HTTP/1.0 kept alive",
       "POST /QVAPI/sql HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n" + form +
           "Transfer-Encoding: chunked\r\n\r\n5\r\na=xyz\r\n0\r\n\r\n" + inner,
       400},
      {"trailer over the header limit",
       "POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na=xyz\r\n0\r\nX-T: " +
           std::string(9000, 't') + "\r\n\r\n",
       431},
  };
  for (const Case& k : cases) {
    HttpConnection c(ts.port());
    c.SendRaw(k.request);
    HttpReply r = c.ReadReply();
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_TRUE(r.closed) << k.name;
    EXPECT_EQ(c.ReadReply().status, -1) << k.name;  // nothing served from the body
  }
  // A lone final chunked is read as a body; a later HTTP/1 minor version is served as 1.1.
  HttpConnection c(ts.port());
  c.SendRaw("POST /QVAPI/sql HTTP/1.1\r\nHost: x\r\n" + form +
            "Transfer-Encoding: chunked\r\n\r\n5\r\na=xyz\r\n0\r\n\r\n");
  EXPECT_EQ(c.ReadReply().body, "a=xyz");
  c.SendRaw("GET /QVAPI/sql?a=12 HTTP/1.2\r\nHost: x\r\n\r\n");
  HttpReply v12 = c.ReadReply();
  EXPECT_EQ(v12.statusLine.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(v12.body, "a=12");
  EXPECT_FALSE(v12.closed);
}

TEST_F(HttpServerTest, GzipCacheEvictsTheLeastRecentlyUsedAndCompressesOnce) {
  TestServer ts;
  ts.WriteWww("f.txt", "x");
  struct stat st;
  ASSERT_EQ(stat((ts.folder() + "wwwroot/f.txt").c_str(), &st), 0);
  qvhttp::GzipStaticCache cache;
  auto bytes = [](size_t n) { return std::make_shared<const std::string>(n, 'g'); };
  cache.Put("a", st, bytes(400), 1000);
  cache.Put("b", st, bytes(400), 1000);
  ASSERT_TRUE(cache.Get("a", st));  // a is now the most recent
  cache.Put("c", st, bytes(400), 1000);
  EXPECT_TRUE(cache.Get("a", st));
  EXPECT_FALSE(cache.Get("b", st));
  EXPECT_TRUE(cache.Get("c", st));
  EXPECT_EQ(cache.Bytes(), 800u);
  // One compression of a file at a time.
  EXPECT_TRUE(cache.BeginCompress("d"));
  EXPECT_FALSE(cache.BeginCompress("d"));
  cache.EndCompress("d");
  EXPECT_TRUE(cache.BeginCompress("d"));
  cache.EndCompress("d");
  // Many first requests at once: each reply is whole, compressed or not.
  const std::string text = LongText(2 * 1024 * 1024);
  ts.WriteWww("big.txt", text);
  ts.Start();
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < 16; ++i)
    replies.push_back(std::async(std::launch::async, [&] {
      return HttpRequest(ts.port(), "GET", "/big.txt", "", {"Accept-Encoding: gzip"});
    }));
  for (auto& f : replies) {
    HttpReply r = f.get();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Has("Content-Encoding") ? qvtest::Gunzip(r.body) : r.body, text);
  }
}

// A large file's first compression runs apart from the requests: no client waits on it.
TEST_F(HttpServerTest, NoClientWaitsOnTheFirstCompressionOfAFile) {
  qvtest::StaticGzipWatch watch;
  TestServer ts;
  const std::string text = LongText(8 * 1024 * 1024);
  ts.WriteWww("big.txt", text);
  ts.Start();
  {
    auto held = watch.Hold();
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 8; ++i)
      replies.push_back(std::async(std::launch::async, [&] {
        HttpConnection c(ts.port(), std::chrono::seconds(5));
        return c.Request("GET", "/big.txt", "", {"Accept-Encoding: gzip"});
      }));
    for (auto& f : replies) {
      HttpReply r = f.get();
      EXPECT_EQ(r.status, 200);
      EXPECT_FALSE(r.Has("Content-Encoding"));
      EXPECT_TRUE(r.body == text) << r.body.size();
    }
    EXPECT_TRUE(watch.WaitStarted(1));
  }
  ASSERT_TRUE(watch.WaitFinished(1));
  HttpReply gz = HttpRequest(ts.port(), "GET", "/big.txt", "", {"Accept-Encoding: gzip"});
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
  EXPECT_LT(gz.body.size(), text.size() / 4);
  EXPECT_TRUE(qvtest::Gunzip(gz.body) == text);
  EXPECT_EQ(watch.Started(), 1);  // compressed once
}

// A file rewritten in place keeps its inode, and its size and modification time can be put back: only its
// change time tells that the compressed copy is of the old bytes.
TEST_F(HttpServerTest, AFileRewrittenInPlaceIsNotServedFromItsOldCompressedCopy) {
  qvtest::StaticGzipWatch watch;
  TestServer ts;
  const std::string before = LongText(4000);
  std::string after = before;
  after.replace(0, 9, "rewritten");
  ts.WriteWww("page.txt", before);
  ts.Start();
  HttpRequest(ts.port(), "GET", "/page.txt", "", {"Accept-Encoding: gzip"});
  ASSERT_TRUE(watch.WaitFinished(1));
  HttpReply old = HttpRequest(ts.port(), "GET", "/page.txt", "", {"Accept-Encoding: gzip"});
  ASSERT_EQ(old.Header("Content-Encoding"), "gzip");
  ASSERT_EQ(qvtest::Gunzip(old.body), before);
  const std::string file = ts.folder() + "wwwroot/page.txt";
  struct stat was, now;
  ASSERT_EQ(stat(file.c_str(), &was), 0);
  // The change time moves with the kernel's coarse clock: rewritten until it has moved.
  const auto sameTime = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  for (int tries = 0; tries < 1'000'000; ++tries) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    if (!sameTime(now.st_ctim, was.st_ctim)) break;
  }
  ASSERT_FALSE(sameTime(now.st_ctim, was.st_ctim));
  ASSERT_EQ(now.st_ino, was.st_ino);
  ASSERT_EQ(now.st_size, was.st_size);
  ASSERT_TRUE(sameTime(now.st_mtim, was.st_mtim));
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/page.txt").body, after);
  HttpReply gz = HttpRequest(ts.port(), "GET", "/page.txt", "", {"Accept-Encoding: gzip"});
  EXPECT_EQ(gz.Has("Content-Encoding") ? qvtest::Gunzip(gz.body) : gz.body, after);
  // Compressed anew, from the new bytes.
  ASSERT_TRUE(watch.WaitFinished(2));
  HttpReply again = HttpRequest(ts.port(), "GET", "/page.txt", "", {"Accept-Encoding: gzip"});
  EXPECT_EQ(again.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(qvtest::Gunzip(again.body), after);
}

// Out of descriptors, a static file that exists is not "not found": the server is out of service for it.
TEST_F(HttpServerTest, AStaticFileWithoutADescriptorLeftIsA503) {
  TestServer ts;
  ts.WriteWww("a.txt", "bytes");
  ts.Start();
  HttpConnection c(ts.port());
  ASSERT_EQ(c.Request("GET", "/a.txt").status, 200);
  qvtest::DescriptorsExhausted none;
  HttpReply out = c.Request("GET", "/a.txt");
  none.Release();
  ASSERT_EQ(none.error(), EMFILE);
  EXPECT_EQ(out.status, 503);
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/a.txt").body, "bytes");
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/none.txt").status, 404);
}

// How many of this process's descriptors are open on the path.
size_t DescriptorsOn(const std::string& path) {
  const std::filesystem::path target = std::filesystem::canonical(path);
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(e.path(), ec);
    n += !ec && to == target ? 1 : 0;
  }
  return n;
}

// The descriptors kept outside connections (the pooled database connections, the handle on wwwroot) are
// kept out of the cap, a connection's worth for every two; the request threads share one handle on wwwroot.
TEST_F(HttpServerTest, DescriptorsHeldOutsideConnectionsAreKeptOutOfTheCap) {
  TestServer ts(HttpServerRequest, {}, kClonedRequestThreads);
  ts.WriteWww("a.txt", "bytes");
  qvtest::WriteFile(ts.folder() + "pooled.db", "");
  ts.Start();
  // Connections in a row go to the lanes in turn: each lane's thread serves the file.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(HttpRequest(ts.port(), "GET", "/a.txt").body, "bytes");
  EXPECT_EQ(DescriptorsOn(ts.folder() + "wwwroot"), 1u);
  const size_t before = ts.server().ConnectionLimit();
  if (before >= kMaxConnections) GTEST_SKIP() << "the descriptor limit is above the connection cap";
  {
    std::vector<std::unique_ptr<TUniConnection>> pooled;
    for (int i = 0; i < 8; ++i) {
      pooled.push_back(std::make_unique<TUniConnection>());
      pooled.back()->SetConnectionString("Provider Name=SQLite;Database=" + ts.folder() + "pooled.db");
      pooled.back()->Connect();
    }
    EXPECT_EQ(ts.server().ConnectionLimit(), before - 4);
  }
  EXPECT_EQ(ts.server().ConnectionLimit(), before);
}

// Every connection the descriptor limit admits may be sending a file, which takes a descriptor of its own:
// at the cap, the files are still opened. The server runs in a child process with a low limit; this process
// is its clients, each reading almost nothing, so that each reply stays in progress.
TEST_F(HttpServerTest, FileRepliesAtTheConnectionCapStillOpenTheirFiles) {
  qvtest::TempDir dir;
  std::filesystem::create_directories(dir.path() + "wwwroot");
  {
    const int fd = open((dir.path() + "wwwroot/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 16 * 1024 * 1024), 0);  // sparse: no room taken
    close(fd);
  }
  int portPipe[2], donePipe[2];
  ASSERT_EQ(pipe2(portPipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(donePipe, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(portPipe[0]);
    close(donePipe[1]);
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
    rl.rlim_cur = rl.rlim_max = std::min<rlim_t>(rl.rlim_max, 512);
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
    ExeDir = dir.path();
    uint16_t port = 0;
    {
      QvHttpServer server(1, {});
      server.AddListener(0, false);
      port = server.Listeners().at(0).port;
      server.SetOnRequest(HttpServerRequest);
      server.Clone(4);
      if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(3);
      char c;
      while (read(donePipe[0], &c, 1) > 0) {
      }
      server.Shutdown(std::chrono::milliseconds(5000));
    }
    _exit(0);
  }
  close(portPipe[1]);
  close(donePipe[0]);
  struct Child {
    pid_t pid;
    int done;
    ~Child() {
      close(done);
      int status;
      for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  } child{pid, donePipe[1]};
  uint16_t port = 0;
  ASSERT_EQ(read(portPipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(portPipe[0]);

  std::vector<int> clients;
  struct Close {
    std::vector<int>& fds;
    ~Close() {
      for (int fd : fds) close(fd);
    }
  } closeClients{clients};
  int served = 0;
  bool refused = false;
  std::set<int> otherStatus;
  for (int i = 0; i < 512 && !refused; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    clients.push_back(s);
    const int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    if (send(s, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      refused = true;
      break;
    }
    char head[64];
    const ssize_t n = recv(s, head, sizeof head, 0);
    if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) {
      refused = true;  // the cap: a newcomer is closed while every other connection is busy
    } else if (n < 12) {
      otherStatus.insert(-1);  // no answer in time
      break;
    } else if (std::string(head, 12) == "HTTP/1.1 200") {
      ++served;
    } else {
      otherStatus.insert(std::atoi(head + 9));
      break;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(otherStatus.empty()) << *otherStatus.begin();
  EXPECT_GT(served, 100);
}

// An HTTPS client over loopback that reads whole replies.
class HttpsClient {
 public:
  explicit HttpsClient(uint16_t port) : ctx_(boost::asio::ssl::context::tls_client), s_(ioc_, ctx_) {
    ctx_.set_verify_mode(boost::asio::ssl::verify_none);
    s_.next_layer().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    s_.next_layer().expires_after(std::chrono::seconds(20));
    s_.handshake(boost::asio::ssl::stream_base::client);
  }
  boost::beast::http::response<boost::beast::http::string_body> Get(const std::string& target, bool gzip) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "localhost");
    if (gzip) req.set(http::field::accept_encoding, "gzip");
    http::write(s_, req);
    boost::beast::flat_buffer b;
    http::response_parser<http::string_body> p;
    p.body_limit(64 * 1024 * 1024);
    http::read(s_, b, p);
    return p.release();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_;
  boost::beast::ssl_stream<boost::beast::tcp_stream> s_;
};

// Text that gzip cannot shrink below 16 KiB at these sizes.
std::string NoisyText(size_t n) {
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < n) s += std::to_string(rng()) + " ";
  s.resize(n);
  return s;
}

size_t g_dynamicSize = 0;
int NoisyReply(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, NoisyText(g_dynamicSize));
}

TEST_F(HttpServerTest, HttpsRepliesArriveWhole) {
  SetApiRouteHandlerForTesting("/sql", NoisyReply);
  qvtest::StaticGzipWatch watch;
  TestServer ts;
  std::string cert = ts.folder() + "cert.pem", key = ts.folder() + "key.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                    " -days 2 -subj /CN=localhost >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(ts.server().SetTlsCertificate(cert, key));
  ASSERT_TRUE(ts.server().AddListener(0, true));
  uint16_t httpsPort = 0;
  for (auto& l : ts.server().Listeners())
    if (l.https) httpsPort = l.port;
  std::mt19937 rng(5);
  for (size_t size : {20'000u, 300'000u, 1'000'000u}) {
    std::string bin(size, '\0');
    for (auto& b : bin) b = static_cast<char>(rng());
    ts.WriteWww("bin" + std::to_string(size) + ".dat", bin);
    ts.WriteWww("text" + std::to_string(size) + ".txt", NoisyText(size));
  }
  ts.Start();
  // The compressed copies of the text files made beforehand.
  for (size_t size : {20'000u, 300'000u, 1'000'000u})
    HttpRequest(ts.port(), "GET", "/text" + std::to_string(size) + ".txt", "", {"Accept-Encoding: gzip"});
  ASSERT_TRUE(watch.WaitFinished(3));
  HttpsClient client(httpsPort);
  for (size_t size : {20'000u, 300'000u, 1'000'000u}) {
    const std::string n = std::to_string(size);
    auto bin = client.Get("/bin" + n + ".dat", false);
    EXPECT_EQ(bin.body(), qvtest::ReadFile(ts.folder() + "wwwroot/bin" + n + ".dat")) << size;
    for (bool gzip : {false, true}) {
      auto text = client.Get("/text" + n + ".txt", gzip);
      EXPECT_EQ(text[boost::beast::http::field::content_encoding] == "gzip", gzip) << size;
      EXPECT_EQ(gzip ? qvtest::Gunzip(text.body()) : text.body(), NoisyText(size)) << size;
      g_dynamicSize = size;
      auto dynamic = client.Get("/QVAPI/sql", gzip);
      EXPECT_EQ(dynamic[boost::beast::http::field::content_encoding] == "gzip", gzip) << size;
      EXPECT_EQ(gzip ? qvtest::Gunzip(dynamic.body()) : dynamic.body(), NoisyText(size)) << size;
    }
  }
}

// The handshake reply names the protocol when the client offers it, and no server.
TEST_F(WebSocketTest, TheHandshakeReplyAnswersTheOfferedProtocolAndNamesNoServer) {
  TestServer ts;
  ts.server().RegisterProtocol(WebSocketProtocol());
  ts.Start();
  struct Case {
    const char* offerLine;
    const char* answered;
  };
  const Case cases[] = {
      {"", nullptr},
      {"Sec-WebSocket-Protocol: websocket\r\n", "websocket"},
      {"Sec-WebSocket-Protocol: chat, websocket\r\n", "websocket"},
      {"Sec-WebSocket-Protocol: chat\r\n", nullptr},
  };
  for (const Case& k : cases) {
    HttpConnection c(ts.port());
    c.SendRaw(
        std::string("GET /websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n") +
        k.offerLine + "\r\n");
    HttpReply r = c.ReadReply(true);
    EXPECT_EQ(r.status, 101) << k.offerLine;
    EXPECT_EQ(r.Header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << k.offerLine;
    EXPECT_FALSE(r.Has("Server")) << k.offerLine;
    EXPECT_EQ(r.Has("Sec-WebSocket-Protocol"), k.answered != nullptr) << k.offerLine;
    if (k.answered) {
      EXPECT_EQ(r.Header("Sec-WebSocket-Protocol"), k.answered) << k.offerLine;
    }
  }
}

// Stopping while WebSocket clients stay connected and silent, many times over: every session ends before
// the loops it lives on are gone.
TEST_F(WebSocketTest, StopWithOpenWebSocketsManyTimes) {
  QvHttpLimits limits;
  limits.stopDrainWait = std::chrono::milliseconds(5);
  for (int round = 0; round < 100; ++round) {
    TestServer ts(HttpServerRequest, limits);
    ts.server().RegisterProtocol(WebSocketProtocol());
    ts.Start();
    std::vector<std::unique_ptr<qvtest::WsClient>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<qvtest::WsClient>(ts.port()));
      clients.back()->Send("m");
      ASSERT_EQ(clients.back()->Read().first, "m") << round;
    }
    ASSERT_TRUE(ts.server().Shutdown(std::chrono::milliseconds(3000))) << round;
  }
}

}  // namespace
