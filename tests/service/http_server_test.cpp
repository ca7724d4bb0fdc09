// The server over loopback: real HTTP, HTTPS and WebSocket against an
// in-process QvHttpServer running HttpServerRequest on a temporary program folder.
#include <gtest/gtest.h>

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
#include "service/UnitWebSocketsInterface.h"
#include "service/Vx_ServerFunctions.h"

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
  // Static files: gzip for a compressible type (twice: the second comes from the cache), never for images.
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

TEST_F(HttpServerTest, MaxConnections) {
  TestServer ts;
  ts.server().SetMaxConnections(1);
  ts.Start();
  HttpConnection a(ts.port());
  EXPECT_EQ(a.Request("GET", "/QVAPI/getservernowtime").status, 200);
  HttpConnection b(ts.port(), std::chrono::milliseconds(2000));
  EXPECT_TRUE(b.ServerClosed());
  EXPECT_EQ(a.Request("GET", "/QVAPI/getservernowtime").status, 200);
}

TEST_F(HttpServerTest, PortHeldByAnotherProgramIsNotServed) {
  TestServer ts;
  QvHttpServer other(1);
  EXPECT_FALSE(other.AddListener(ts.port(), false));
  EXPECT_FALSE(other.AddUrl("not a port", false));
  EXPECT_FALSE(other.AddUrl(std::to_string(qvtest::FreePort()), true));  // HTTPS without a certificate
  EXPECT_TRUE(other.Listeners().empty());
}

// The parameter list as the route sees it, one entry a line, and a lookup.
int EchoParams(THttpServerRequest& ctx, RequestParams& params) {
  std::string out;
  for (const auto& e : params) out += e + "\n";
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
  EXPECT_EQ(c.Request("GET", "/QVAPI/GetAID").body, "{\"code\":-1,\"msg\":\"该接口尚未提供\"}");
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

std::atomic<bool> g_release{false};
std::atomic<int> g_blockedEntered{0};

int Blocking(THttpServerRequest& ctx, RequestParams&) {
  g_blockedEntered++;
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return WriteReplyText(ctx, "released");
}

TEST_F(HttpServerTest, BlockingCallbackHoldsOnlyItsRequest) {
  g_release = false;
  g_blockedEntered = 0;
  SetApiRouteHandlerForTesting("/sql", Blocking);
  TestServer ts(HttpServerRequest, {}, kClonedRequestThreads);
  ts.Start();
  // Block many callbacks at once, so that every lane has one; the other requests still go through.
  std::vector<std::future<HttpReply>> blocked;
  for (int i = 0; i < 24; ++i)
    blocked.push_back(
        std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); }));
  while (g_blockedEntered.load() < 24) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
  EXPECT_EQ(ts.server().ActiveRequestCount(), 24);
  g_release = true;
  for (auto& f : blocked) EXPECT_EQ(f.get().body, "released");
}

// --- stopping.

std::atomic<bool> g_inHandler{false};
std::atomic<bool> g_stopWaiting{false};

int WaitsForMainThread(THttpServerRequest& ctx, RequestParams&) {
  g_inHandler = true;
  // Asks the main thread only once the stop is waiting for this request.
  while (!g_stopWaiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string fromMain;
  RunOnMainThread([&] { fromMain = IsMainThread() ? "main" : "other"; });
  return WriteReplyText(ctx, fromMain);
}

TEST_F(HttpServerTest, StopServesRunOnMainThreadWhileItWaits) {
  g_inHandler = g_stopWaiting = false;
  SetApiRouteHandlerForTesting("/sql", WaitsForMainThread);
  TestServer ts;
  ts.Start();
  auto reply = std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); });
  while (!g_inHandler.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The stop's pump runs only while the stop waits: the handshake that lets the request go on.
  EXPECT_TRUE(ts.server().Shutdown(std::chrono::milliseconds(5000), [] {
    g_stopWaiting = true;
    ProcessMainThreadQueue();
  }));
  HttpReply r = reply.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "main");
  EXPECT_TRUE(ts.server().Listeners().empty());
}

TEST_F(HttpServerTest, StopFailsWhileARequestRunsAndTheServerGoesOn) {
  g_release = false;
  g_blockedEntered = 0;
  SetApiRouteHandlerForTesting("/sql", Blocking);
  TestServer ts;
  ts.Start();
  auto reply = std::async(std::launch::async, [&] { return HttpRequest(ts.port(), "GET", "/QVAPI/sql"); });
  while (g_blockedEntered.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(ts.server().Shutdown(std::chrono::milliseconds(300), ProcessMainThreadQueue));
  // Still serving, on the same port.
  EXPECT_EQ(HttpRequest(ts.port(), "GET", "/QVAPI/getservernowtime").status, 200);
  g_release = true;
  EXPECT_EQ(reply.get().body, "released");
  EXPECT_TRUE(ts.server().Shutdown(std::chrono::milliseconds(3000)));
}

// --- HTTPS.

TEST_F(HttpServerTest, HttpsWithASelfSignedCertificate) {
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

}  // namespace
