// HttpServerRequest as a function from a request context to a status, without sockets: the
// header block, the preflight, the path and parameter rules, the dispatch order and the static files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "service/ApiReply.h"
#include "service/ServerRequest.h"
#include "service/StaticFiles.h"
#include "service/Vx_ServerFunctions.h"

namespace {

// The parameters of the last request CaptureHandler received. SetUp clears it, and each call
// overwrites it.
RequestParams g_seen;
std::string g_seenPath;

// Installed over a route's handler by tests. It copies the parameters it was given and replies
// with the text "captured", so a test sees both that the route was reached and what the route
// received.
int CaptureHandler(THttpServerRequest& ctx, RequestParams& params) {
  g_seen = params;
  return WriteReplyText(ctx, "captured");
}

class ServerRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary path ends with a separator, since other paths are made by appending to it
    // directly.
    ExeDir = dir_.path();
    ApiRootPath = "/QVAPI";
    std::filesystem::create_directories(dir_.path() + "wwwroot");
    g_seen.clear();
  }
  // Clears the /sql override, so the next test starts from the route table as it was.
  void TearDown() override { SetApiRouteHandlerForTesting("/sql", nullptr); }
  // Builds a context the way the socket layer fills it. A content type is also appended as a
  // Content-Type header line, separated by CRLF from any headers given.
  THttpServerRequest Req(const std::string& method, const std::string& url, const std::string& body = "",
                         const std::string& contentType = "", const std::string& headers = "") {
    THttpServerRequest r;
    r.Method = method;
    r.Url = url;
    r.InContent = body;
    r.InContentType = contentType;
    r.InHeaders = headers;
    if (!contentType.empty())
      r.InHeaders += (r.InHeaders.empty() ? "" : "\r\n") + std::string("Content-Type: ") + contentType;
    return r;
  }
  void Www(const std::string& rel, const std::string& bytes) {
    qvtest::WriteFile(dir_.path() + "wwwroot/" + rel, bytes);
  }
  qvtest::TempDir dir_;
};

// The common reply header block as it must read, line for line.
const std::string kExpectedCommonBlock =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Access-Control-Allow-Methods: *\r\n"
    "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "Access-Control-Expose-Headers: Content-Disposition\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-XSS-Protection: 1; mode=block";

TEST_F(ServerRequestTest, CommonHeaderBlockOnEveryReply) {
  auto r = Req("GET", "/QVAPI/getservernowtime");
  EXPECT_EQ(HttpServerRequest(r), 200);
  // The block has no trailing CRLF; the preflight check appends to it with one.
  EXPECT_EQ(r.OutCustomHeaders, kExpectedCommonBlock);
  EXPECT_EQ(r.OutContentType, "text/html; charset=UTF-8");
  EXPECT_EQ(r.OutContent.size(), 19u);  // yyyy-mm-dd hh:mm:ss
  EXPECT_EQ(r.OutContent[4], '-');
  EXPECT_EQ(r.OutContent[13], ':');
}

TEST_F(ServerRequestTest, PreflightAddsSixLines) {
  // A preflight to any path gets 200 and no body, and the requested headers are echoed back in an
  // extra Allow-Headers line.
  auto r = Req("OPTIONS", "/anything?x=1", "", "", "Access-Control-Request-Headers: x-a");
  EXPECT_EQ(HttpServerRequest(r), 200);
  EXPECT_EQ(r.OutContent, "");
  EXPECT_EQ(r.OutCustomHeaders,
            kExpectedCommonBlock + "\r\n" +
                "Access-Control-Allow-Headers: x-a\r\n"
                "Access-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS\r\n"
                "Access-Control-Max-Age: 1728000\r\n"
                "Access-Control-Expose-Headers: content-length,location,server-internalstate\r\n"
                "Access-Control-Allow-Origin: *\r\n"
                "Access-Control-Allow-Credentials: true");
  // The handler is installed after the context is built but before the call. An OPTIONS request is
  // still answered as a preflight and not dispatched, and with no Access-Control-Request-Headers
  // the echoed line is empty.
  auto r2 = Req("OPTIONS", "/QVAPI/sql");
  SetApiRouteHandlerForTesting("/sql", CaptureHandler);
  EXPECT_EQ(HttpServerRequest(r2), 200);
  EXPECT_TRUE(g_seen.empty());  // never routed
  EXPECT_NE(r2.OutCustomHeaders.find("\r\nAccess-Control-Allow-Headers: \r\n"), std::string::npos);
}

TEST_F(ServerRequestTest, RoutesAreCaseInsensitiveAndExact) {
  SetApiRouteHandlerForTesting("/sql", CaptureHandler);
  // Case, a query and a percent-encoded letter (%73) all reach the same route. The path is decoded
  // and compared without regard to case, and the query is cut off before matching.
  for (const char* url : {"/QVAPI/sql", "/qvapi/SQL", "/QvApi/Sql?x=1", "/QVAPI/%73ql"}) {
    auto r = Req("GET", url);
    EXPECT_EQ(HttpServerRequest(r), 200) << url;
    EXPECT_EQ(r.OutContent, "captured") << url;
  }
  // A longer path reaches no route: a GET goes on to the static files, a PUT gets status 0.
  auto r = Req("PUT", "/QVAPI/sql/");
  EXPECT_EQ(HttpServerRequest(r), 0);
  EXPECT_EQ(r.OutContent, "");
  // A gated route with a trailing slash also gets status 0 under PUT.
  auto g = Req("PUT", "/QVAPI/GetAID/");
  EXPECT_EQ(HttpServerRequest(g), 0);
  // A gated route without appid is refused by the signature gate.
  auto a = Req("GET", "/qvapi/getaid");
  EXPECT_EQ(HttpServerRequest(a), 200);
  EXPECT_EQ(a.OutContent, "{\"code\":-1,\"msg\":\"请指定appid\"}");
}

// The table, not each handler, keeps the rules: every gated row refuses an unsigned request before its
// handler runs, the ungated ones answer, and a handler's failure becomes the one failure reply.
TEST_F(ServerRequestTest, RouteTableAppliesGateAndFailureReply) {
  // exchange returns the previous value, so the global can be restored at the end for the tests
  // that follow.
  const bool wasNeeded = NeedSignature.exchange(true);
  int gated = 0;
  for (int i = 0; i < kApiRouteCount; ++i) {
    const ApiRouteInfo& row = ApiRouteAt(i);
    for (const char* method : {"GET", "POST"}) {
      // Every row is called with GET and POST, carrying query and form entries but never an appid.
      // Each gated row must therefore refuse at the gate, whatever its handler would do with these
      // values.
      auto r = Req(method, std::string("/QVAPI") + row.route + "?wj=!!&filename=a.txt", "str=x",
                   "application/x-www-form-urlencoded");
      EXPECT_EQ(HttpServerRequest(r), 200) << method << " " << row.route;
      if (row.gated)
        EXPECT_EQ(r.OutContent, "{\"code\":-1,\"msg\":\"请指定appid\"}") << method << " " << row.route;
      else
        EXPECT_EQ(r.OutContent.find("appid"), std::string::npos) << row.route;
    }
    // The bool adds 1 for each gated row.
    gated += row.gated;
  }
  // The server time and, last, the scanning app's three routes are the ungated rows.
  EXPECT_EQ(gated, kApiRouteCount - 4);
  EXPECT_FALSE(ApiRouteAt(9).gated);
  EXPECT_STREQ(ApiRouteAt(9).route, "/getservernowtime");
  const char* const scanRoutes[] = {"/ZelBillup", "/Zelsync", "/InOutNet"};
  // The scan routes are the last three rows, in this order.
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(ApiRouteAt(kApiRouteCount - 3 + i).route, scanRoutes[i]);

  NeedSignature = false;
  // Default settings leave IdCardHost unset, so that handler fails. Its failure must come back as
  // the common failure reply, with status 200 and the usual content type.
  SetServiceSettings(ServiceSettings{});
  const struct {
    const char* url;
    const char* reply;
  } failures[] = {
      {"/QVAPI/GetaSFZText?image=x", "{\"code\":-1,\"msg\":\"IdCardHost is not set\"}"},
  };
  for (const auto& c : failures) {
    auto r = Req("GET", c.url);
    EXPECT_EQ(HttpServerRequest(r), 200) << c.url;
    EXPECT_EQ(r.OutContent, c.reply) << c.url;
    EXPECT_EQ(r.OutContentType, "text/html; charset=UTF-8") << c.url;
  }
  // Restores the value saved by the exchange above.
  NeedSignature = wasNeeded;
}

TEST_F(ServerRequestTest, NoRouteAnswers) {
  auto p = Req("POST", "/nothing", "a=1", "application/x-www-form-urlencoded");
  // A POST to no route gets 200 and a fixed text. A DELETE gets status 0 and an empty body, but
  // still carries the common header block.
  EXPECT_EQ(HttpServerRequest(p), 200);
  EXPECT_EQ(p.OutContent, "未知道对应的模块！");
  EXPECT_EQ(p.OutContentType, "text/html; charset=UTF-8");
  auto d = Req("DELETE", "/nothing");
  EXPECT_EQ(HttpServerRequest(d), 0);
  EXPECT_EQ(d.OutContent, "");
  EXPECT_EQ(d.OutCustomHeaders, kExpectedCommonBlock);
}

TEST_F(ServerRequestTest, QueryEntriesComeFirstAndWin) {
  SetApiRouteHandlerForTesting("/sql", CaptureHandler);
  auto r = Req("POST", "/QVAPI/sql?a=fromquery&q=a%2520b", "a=fromform&b=x%2520y&c=p q",
               "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
  EXPECT_EQ(HttpServerRequest(r), 200);
  // Query entries come first, kept as sent, and form entries follow, decoded once when split. A
  // space in the form body ends an entry, so "c=p q" gives "c=p" and a bare "q".
  EXPECT_EQ(g_seen, (RequestParams{"a=fromquery", "q=a%2520b", "a=fromform", "b=x%20y", "c=p", "q"}));
  // Lookup returns the first match and decodes it once. The query's value wins over the form's,
  // and the bare form "q" does not shadow the query's q.
  EXPECT_EQ(GetRequestParam(g_seen, "a"), "fromquery");
  EXPECT_EQ(GetRequestParam(g_seen, "q"), "a%20b");  // query: decoded once
  EXPECT_EQ(GetRequestParam(g_seen, "b"), "x y");    // form: decoded twice
}

TEST_F(ServerRequestTest, JsonBodyEntries) {
  SetApiRouteHandlerForTesting("/sql", CaptureHandler);
  auto r = Req("POST", "/QVAPI/sql?z=1", "{\"a\":\"x%20y\"}", "application/json",
               "appid: A1\r\ncnstr: db2\r\nTimeStamp: 17");
  EXPECT_EQ(HttpServerRequest(r), 200);
  // A JSON body is passed whole and undecoded as apoststr. The cnstr, TimeStamp and appid headers
  // follow as lowercase names, with appid last. sig is added with an empty value even though no
  // sig header came.
  EXPECT_EQ(g_seen, (RequestParams{"z=1", "apoststr={\"a\":\"x%20y\"}", "cnstr=db2", "timestamp=17",
                                   "sig=", "appid=A1"}));
  EXPECT_EQ(GetRequestParam(g_seen, "sig"), "");
  // Other bodies add nothing.
  auto m = Req("POST", "/QVAPI/sql", "--b\r\n", "multipart/form-data; boundary=b");
  EXPECT_EQ(HttpServerRequest(m), 200);
  // A multipart body adds no entries, and this request has no query, so the list is empty.
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(ServerRequestTest, MalformedInputNeverFails) {
  SetApiRouteHandlerForTesting("/sql", CaptureHandler);
  // The length 10 keeps the NUL byte inside the body; the const char* constructor alone would stop
  // at it. Broken escapes, empty names and FF FE bytes are all taken without failing.
  auto r = Req("POST", "/QVAPI/sql?%zz=%&=x&&%FF%FE=1", std::string("a=%\xff\xfe\0=b&=&", 10),
               "application/x-www-form-urlencoded");
  EXPECT_EQ(HttpServerRequest(r), 200);
  EXPECT_EQ(GetRequestParam(g_seen, "%zz"), "");
  // An entry with an empty name is found by the empty name.
  EXPECT_EQ(GetRequestParam(g_seen, ""), "x");
  // A path with raw high bytes, an encoded NUL, a broken escape and a .. segment falls through to
  // the static files as a GET and is refused with 404.
  auto s = Req("GET", std::string("/\xff\xfe%00%zz/../x", 14));
  EXPECT_EQ(HttpServerRequest(s), 404);
  // A URL that is only a query leaves an empty path and also gets 404.
  auto q = Req("GET", "?");
  EXPECT_EQ(HttpServerRequest(q), 404);
}

TEST_F(ServerRequestTest, StaticDefaultThenIndex) {
  auto none = Req("GET", "/");
  // Without an index.html or Default.html, a folder request gets 404.
  EXPECT_EQ(HttpServerRequest(none), 404);
  Www("index.html", "<i>");
  auto idx = Req("GET", "/");
  EXPECT_EQ(HttpServerRequest(idx), 200);
  EXPECT_EQ(idx.OutContentType, kStaticFileContentType);
  // For a static file, OutContent holds the file's full path, not its bytes, and OutStaticFile is
  // set.
  EXPECT_EQ(idx.OutContent, ExeDir + "wwwroot/index.html");
  EXPECT_EQ(idx.OutCustomHeaders, "Content-type: text/html");  // only this line: no CORS block
  ASSERT_TRUE(idx.OutStaticFile);
  // Once Default.html exists it is chosen over index.html.
  Www("Default.html", "<d>");
  auto def = Req("GET", "/");
  EXPECT_EQ(HttpServerRequest(def), 200);
  EXPECT_EQ(def.OutContent, ExeDir + "wwwroot/Default.html");
  Www("sub/index.html", "<s>");
  // A subfolder uses its own index.html.
  auto sub = Req("GET", "/sub/");
  EXPECT_EQ(HttpServerRequest(sub), 200);
  EXPECT_EQ(sub.OutContent, ExeDir + "wwwroot/sub/index.html");
  // A folder whose index.html is itself a folder: 404.
  std::filesystem::create_directories(ExeDir + "wwwroot/odd/index.html");
  auto odd = Req("GET", "/odd");
  EXPECT_EQ(HttpServerRequest(odd), 404);
}

TEST_F(ServerRequestTest, StaticNameRules) {
  Www("js/app.js", "var a;");
  Www("my file.txt", "x");
  Www("b.txt", "b");
  auto js = Req("GET", "/js/app.js?v=3");
  // The query after a file name is dropped, and the content type comes from the extension.
  EXPECT_EQ(HttpServerRequest(js), 200);
  EXPECT_EQ(js.OutCustomHeaders, "Content-type: application/javascript");
  auto back = Req("GET", "/js\\app.js");  // a backslash separates folders too
  EXPECT_EQ(HttpServerRequest(back), 200);
  // A plus sign in the path reads as a space.
  auto plus = Req("GET", "/my+file.txt");
  EXPECT_EQ(HttpServerRequest(plus), 200);
  EXPECT_EQ(plus.OutContent, ExeDir + "wwwroot/my file.txt");
  // All refused: a .. segment even when it stays inside, .. inside a query, encoded dots, ..
  // before a backslash, a missing file, and a folder with no index file.
  for (const char* bad : {"/a/../b.txt", "/b.txt?x=1..2", "/%2e%2e/x", "/..\\x", "/missing.txt", "/js"}) {
    auto r = Req("GET", bad);
    EXPECT_EQ(HttpServerRequest(r), 404) << bad;
  }
  // Empty file: the dispatchers' status (0) stands.
  Www("empty.txt", "");
  auto e = Req("GET", "/empty.txt");
  // Status 0 and not 200, since nothing is served for an empty file.
  EXPECT_EQ(HttpServerRequest(e), 0);
}

TEST_F(ServerRequestTest, NothingOutsideWwwroot) {
  qvtest::WriteFile(dir_.path() + "secret.txt", "secret");
  // A file link that leaves wwwroot, and a folder link to a system folder, are both refused. A
  // doubled leading slash is not taken as an absolute path.
  std::filesystem::create_symlink(dir_.path() + "secret.txt", dir_.path() + "wwwroot/link.txt");
  std::filesystem::create_directory_symlink("/etc", dir_.path() + "wwwroot/etc");
  auto l = Req("GET", "/link.txt");
  EXPECT_EQ(HttpServerRequest(l), 404);
  auto e = Req("GET", "/etc/passwd");
  EXPECT_EQ(HttpServerRequest(e), 404);
  auto abs = Req("GET", "//etc/passwd");
  EXPECT_EQ(HttpServerRequest(abs), 404);
  // A link that stays inside is served.
  Www("real.txt", "r");
  // A relative link target resolves against wwwroot and stays inside it.
  std::filesystem::create_symlink("real.txt", dir_.path() + "wwwroot/inside.txt");
  auto in = Req("GET", "/inside.txt");
  EXPECT_EQ(HttpServerRequest(in), 200);
}

TEST_F(ServerRequestTest, MimeTypes) {
  // Extension lookup ignores case and folder; an unknown or missing extension gives empty text.
  // Content sniffing recognises the PNG and PDF signatures.
  EXPECT_EQ(MimeTypeFromExtension("a/B.PNG"), "image/png");
  EXPECT_EQ(MimeTypeFromExtension("x.css"), "text/css");
  EXPECT_EQ(MimeTypeFromExtension("x.unknownext"), "");
  EXPECT_EQ(MimeTypeFromExtension("noext"), "");
  EXPECT_EQ(MimeTypeFromContent("\x89PNG\r\n\x1a\nxxxx"), "image/png");
  EXPECT_EQ(MimeTypeFromContent("%PDF-1.4"), "application/pdf");
  EXPECT_EQ(MimeTypeFromContent("hello"), "");
  Www("pic", "\x89PNG\r\n\x1a\nrest");
  Www("blob.bin2", "plain bytes");
  // A served file with no known extension is typed by its content, or else as
  // application/octet-stream.
  auto p = Req("GET", "/pic");
  EXPECT_EQ(HttpServerRequest(p), 200);
  EXPECT_EQ(p.OutCustomHeaders, "Content-type: image/png");
  auto b = Req("GET", "/blob.bin2");
  EXPECT_EQ(HttpServerRequest(b), 200);
  EXPECT_EQ(b.OutCustomHeaders, "Content-type: application/octet-stream");
  // Text types, JSON and SVG count as compressible and PNG does not; a charset parameter makes no
  // difference.
  EXPECT_TRUE(IsCompressibleContentType("text/html; charset=UTF-8"));
  EXPECT_TRUE(IsCompressibleContentType("application/json"));
  EXPECT_TRUE(IsCompressibleContentType("image/svg+xml"));
  EXPECT_FALSE(IsCompressibleContentType("image/png"));
}

}  // namespace
