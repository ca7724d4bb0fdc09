// The in-flight budget beyond the request body: the parameters parsed from a form, the images being drawn
// and the "/sql" reply being built are charged to it, refused past it, and given back when the request
// ends. Directly through HttpServerRequest with a budget of the test's own, and over loopback HTTP.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "DbTestSupport.h"
#include "HttpTestClient.h"
#include "SqlTestSupport.h"
#include "core/ProgramState.h"
#include "dac/Dac.h"
#include "service/ApiGate.h"
#include "service/ApiReply.h"
#include "service/NamedConnection.h"
#include "service/ServerRequest.h"
#include "service/SqlFunctionKit.h"
#include "service/UrlCoding.h"
#include "service/Vx_ServerFunctions.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A budget shared by the requests of a test, as the server's is.
class CountingBudget final : public RequestBudget {
 public:
  explicit CountingBudget(uint64_t limit) : limit_(limit) {}
  bool Take(uint64_t n) override {
    uint64_t now = held_.load();
    do {
      if (now + n > limit_) return false;
    } while (!held_.compare_exchange_weak(now, now + n));
    return true;
  }
  void Give(uint64_t n) override { held_.fetch_sub(n); }
  uint64_t held() const { return held_.load(); }

 private:
  uint64_t limit_;
  std::atomic<uint64_t> held_{0};
};

// Takes from a shared budget; once it holds at least `large` bytes, it says so and waits until it is let go.
class PausingBudget final : public RequestBudget {
 public:
  PausingBudget(CountingBudget& shared, uint64_t large) : shared_(shared), large_(large) {}
  bool Take(uint64_t n) override {
    if (!shared_.Take(n)) return false;
    if (n >= large_ && !paused_) {
      paused_ = true;
      holding.set_value();
      go.get_future().wait_for(std::chrono::seconds(30));
    }
    return true;
  }
  void Give(uint64_t n) override { shared_.Give(n); }
  std::promise<void> holding, go;

 private:
  CountingBudget& shared_;
  uint64_t large_;
  bool paused_ = false;
};

THttpServerRequest Get(const std::string& url, RequestBudget* budget) {
  THttpServerRequest ctx;
  ctx.Method = "GET";
  ctx.Url = url;
  ctx.Budget = budget;
  return ctx;
}

THttpServerRequest FormPost(const std::string& body, RequestBudget* budget) {
  THttpServerRequest ctx = Get("/QVAPI/sql", budget);
  ctx.Method = "POST";
  ctx.InContentType = "application/x-www-form-urlencoded";
  ctx.InContent = body;
  return ctx;
}

std::string FormBody(size_t bytes) {
  return "a=" + std::string(bytes, 'x') + "&b=1";
}

class RequestBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiRootPath = "/QVAPI";
    NeedSignature = false;
  }
  void TearDown() override {
    NeedSignature = true;
    SetApiRouteHandlerForTesting("/sql", nullptr);
  }
};

uint64_t g_heldInRoute = 0;
CountingBudget* g_budget = nullptr;

int EchoA(THttpServerRequest& ctx, RequestParams& p) {
  g_heldInRoute = g_budget ? g_budget->held() : 0;
  return WriteReplyText(ctx, std::to_string(GetRequestParam(p, "a").size()) + " " + GetRequestParam(p, "b"));
}

TEST_F(RequestBudgetTest, FormParametersAreChargedWhileTheRouteRunsAndRefusedPastTheBudget) {
  SetApiRouteHandlerForTesting("/sql", EchoA);
  const std::string body = FormBody(kMiB);
  struct Case {
    uint64_t limit;
    int status;
    std::string reply;
  } cases[] = {{4 * kMiB, 200, std::to_string(kMiB) + " 1"}, {kMiB / 2, 503, "Service Unavailable"}};
  for (const Case& c : cases) {
    CountingBudget budget(c.limit);
    g_budget = &budget;
    g_heldInRoute = 0;
    THttpServerRequest ctx = FormPost(body, &budget);
    EXPECT_EQ(HttpServerRequest(ctx), c.status) << c.limit;
    EXPECT_EQ(ctx.OutContent, c.reply);
    if (c.status == 200) {
      EXPECT_GE(g_heldInRoute, body.size());
    }
    EXPECT_EQ(budget.held(), 0u);
  }
  g_budget = nullptr;
}

TEST_F(RequestBudgetTest, FormParametersJoinTheBodyInTheServersBudget) {
  SetApiRouteHandlerForTesting("/sql", EchoA);
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 3 * kMiB;
  qvtest::TestServer server(HttpServerRequest, limits);
  server.Start();
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  // The body alone fits; the body and its parameters do not.
  EXPECT_EQ(qvtest::HttpRequest(server.port(), "POST", "/QVAPI/sql", FormBody(2 * kMiB), form).status, 503);
  const auto small = qvtest::HttpRequest(server.port(), "POST", "/QVAPI/sql", FormBody(kMiB), form);
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, std::to_string(kMiB) + " 1");
}

// 50 x (11 x 2 + 37) + 18 = 2968 by 400 pixels, about 8.3 MB to draw.
const char* const kImage = "/QVAPI/GetYiWeiMaImageJson?str=12&aPenWidth=50&aHeight=400";
// Twice as wide: more than the whole budget.
const char* const kTooLarge = "/QVAPI/GetYiWeiMaImage?str=12&aPenWidth=100&aHeight=400";

TEST_F(RequestBudgetTest, ImagesBeyondTheBudgetAnswer503AndTheChargeReturnsToZero) {
  CountingBudget shared(12 * kMiB);
  // The first image holds its share while the second asks for one.
  PausingBudget first(shared, kMiB);
  THttpServerRequest a = Get(kImage, &first);
  int statusA = 0;
  std::thread drawing([&] { statusA = HttpServerRequest(a); });
  ASSERT_EQ(first.holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  THttpServerRequest b = Get(kImage, &shared);
  EXPECT_EQ(HttpServerRequest(b), 503);
  EXPECT_EQ(b.OutContent, "Service Unavailable");
  first.go.set_value();
  drawing.join();
  EXPECT_EQ(statusA, 200);
  EXPECT_EQ(a.OutContent.rfind("{\"code\":1,\"msg\":\"ok\",\"data\":\"", 0), 0u);
  EXPECT_EQ(shared.held(), 0u);

  // Alone again, the same image is drawn; one larger than the whole budget never is.
  THttpServerRequest again = Get(kImage, &shared);
  EXPECT_EQ(HttpServerRequest(again), 200);
  THttpServerRequest large = Get(kTooLarge, &shared);
  EXPECT_EQ(HttpServerRequest(large), 503);
  THttpServerRequest qr = Get("/QVAPI/GetErWeiMaImage?str=abc", &shared);
  EXPECT_EQ(HttpServerRequest(qr), 200);
  EXPECT_EQ(shared.held(), 0u);
}

TEST_F(RequestBudgetTest, AnImageLargerThanTheServersBudgetAnswers503) {
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 12 * kMiB;
  qvtest::TestServer server(HttpServerRequest, limits);
  server.Start();
  const auto refused = qvtest::HttpRequest(server.port(), "GET", kTooLarge);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Service Unavailable");
  EXPECT_EQ(qvtest::HttpRequest(server.port(), "GET", kImage).status, 200);
}

// The connection "default" on an empty SQLite file of the server's folder.
void StartOnSqliteFile(qvtest::TestServer& server) {
  std::filesystem::create_directories(server.folder() + "DB");
  qvtest::WriteFile(server.folder() + "DB/t.db", "");
  NamedConnections.Set("default", "Provider Name=SQLite;Database=DB/t.db");
  server.Start();
}

TEST_F(RequestBudgetTest, ASqlResultLargerThanTheBudgetFailsItsStatement) {
  qvtest::SqlRouteScope scope{2};
  NeedSignature = false;
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 2 * kMiB;
  qvtest::TestServer server(HttpServerRequest, limits);
  StartOnSqliteFile(server);

  // 20,000 rows of a 100-digit text: some 4 MB of rows, twice the budget.
  const std::string large =
      "with recursive c(x) as (select 1 union all select x+1 from c where x<20000) "
      "select x, printf('%0100d', x) as t from c";
  const std::string sql = "[\"" + large + "\",\"select 7 as n\"]";
  const auto r = qvtest::HttpRequest(server.port(), "GET", "/QVAPI/sql?sql=" + qvtest::PercentEncode(sql));
  ASSERT_EQ(r.status, 200);
  rapidjson::Document d;
  d.Parse(r.body.c_str(), r.body.size());
  ASSERT_FALSE(d.HasParseError()) << r.body.substr(0, 200);
  EXPECT_EQ(d["1"]["code"].GetInt(), -1);
  const std::string msg = d["1"]["msg"].GetString();
  EXPECT_EQ(msg.rfind("查询结果太大，超出了服务的内存预算", 0), 0u) << msg;
  EXPECT_NE(msg.find("in-flight memory budget"), std::string::npos);
  EXPECT_NE(msg.find("客户端提交的sql语句为：" + large), std::string::npos);
  // The batch goes on.
  EXPECT_EQ(d["2"]["code"].GetInt(), 1);
  EXPECT_EQ(std::string(d["2"]["msg"].GetString()), "ok");
}

// The signature check sorts the decoded entries of a signed request: what they hold is charged too.
TEST(RequestBudgetUnits, TheSignatureChecksEntriesAreCharged) {
  RequestParams params;
  for (int i = 0; i < 1000; ++i) params.push_back("n" + std::to_string(i) + "=" + std::string(1000, 'v'));
  const std::string unlimited = ComputeApiSignature(params, "POST", "sig", "k", "/p");
  CountingBudget ample(4 * kMiB);
  EXPECT_EQ(ComputeApiSignature(params, "POST", "sig", "k", "/p", &ample), unlimited);
  EXPECT_EQ(ample.held(), 0u);
  CountingBudget small(512 * 1024);
  EXPECT_THROW(ComputeApiSignature(params, "POST", "sig", "k", "/p", &small), InFlightBudgetExceeded);
  EXPECT_EQ(small.held(), 0u);
}

// The signature check of a large signed form is charged: past the budget the request is answered 503,
// signed well or not; within it the check decides and the route runs.
TEST_F(RequestBudgetTest, TheSignatureCheckPastTheBudgetAnswers503) {
  NeedSignature = true;
  AppKeyCache.Clear();
  AppKeyCache.Put("openapi_a1", "k");
  const std::string value(kMiB, 'x');
  const std::string timestamp = std::to_string(std::time(nullptr));
  const RequestParams entries = {"v=" + value, "appid=a1", "timestamp=" + timestamp};
  const std::string sig = ComputeApiSignature(entries, "POST", "sig", "k", "/QVAPI/GetAID");
  const auto body = [&](const std::string& s) {
    return "v=" + value + "&appid=a1&timestamp=" + timestamp + "&sig=" + qvtest::PercentEncode(s);
  };
  struct Case {
    uint64_t limit;
    std::string sig;
    int status;
    std::string reply;  // the beginning of it
  } cases[] = {
      {4 * kMiB, sig, 200, ""},
      {4 * kMiB, "wrong", 200, "{\"code\":-1,\"msg\":\"签名错误\"}"},
      {kMiB * 3 / 2, sig, 503, "Service Unavailable"},
      {kMiB * 3 / 2, "wrong", 503, "Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + c.sig);
    CountingBudget budget(c.limit);
    THttpServerRequest ctx = FormPost(body(c.sig), &budget);
    ctx.Url = "/QVAPI/GetAID";
    EXPECT_EQ(HttpServerRequest(ctx), c.status);
    if (c.reply.empty()) {
      EXPECT_FALSE(ctx.OutContent.empty());
      EXPECT_EQ(ctx.OutContent.find("code"), std::string::npos) << ctx.OutContent;
    } else {
      EXPECT_EQ(ctx.OutContent, c.reply);
    }
    EXPECT_EQ(budget.held(), 0u);
  }
  AppKeyCache.Clear();
}

// An endless result is charged as it is fetched: it fails at the budget, not at the time limit, on "/sql"
// and on the SQL function routes.
TEST_F(RequestBudgetTest, AnEndlessResultFailsAtTheBudgetAsItArrives) {
  qvtest::SqlRouteScope scope{2};
  NeedSignature = false;
  ConnectionPool->SetStatementTimeout(std::chrono::seconds(10));
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 4 * kMiB;
  qvtest::TestServer server(HttpServerRequest, limits);
  StartOnSqliteFile(server);

  const std::string endless = "with recursive c(x) as (select 1 union all select x+1 from c) select x from c";
  const auto batch = qvtest::HttpRequest(server.port(), "GET",
                                         "/QVAPI/sql?sql=" + qvtest::PercentEncode("[\"" + endless + "\"]"));
  rapidjson::Document d;
  d.Parse(batch.body.c_str(), batch.body.size());
  ASSERT_FALSE(d.HasParseError()) << batch.body.substr(0, 200);
  EXPECT_EQ(d["1"]["code"].GetInt(), -1);
  const std::string msg = d["1"]["msg"].GetString();
  EXPECT_EQ(msg.rfind("查询结果太大，超出了服务的内存预算", 0), 0u) << msg;

  const std::string json = R"j({"function":"sqlfromstr","sql":")j" + endless + "\"}";
  const auto function =
      qvtest::HttpRequest(server.port(), "GET", "/QVAPI/sqljson?json=" + qvtest::PercentEncode(json));
  EXPECT_NE(function.body.find("\"code\":-1"), std::string::npos) << function.body.substr(0, 300);
  EXPECT_NE(function.body.find("budget"), std::string::npos) << function.body.substr(0, 300);
}

// A text whose first word is a write is guarded in every statement: the rows of the query after the
// write fail it at the budget, and the write is rolled back with it, on each route that runs SQL text.
TEST_F(RequestBudgetTest, EveryStatementOfAWriteFirstTextIsGuarded) {
  qvtest::SqlRouteScope scope{2};
  NeedSignature = false;
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 2 * kMiB;
  qvtest::TestServer server(HttpServerRequest, limits);
  ApiBaseDir = server.folder();
  SqlFileCache.Clear();
  StartOnSqliteFile(server);
  auto local = dac::CreateConnection("Provider Name=SQLite;Database=" + server.folder() + "DB/t.db");
  local->Open();
  qvtest::ExecSql(local.get(), "create table t(a int)");

  // Some 4 MB of rows after the write: twice the budget.
  const std::string text =
      "insert into t values(1); with recursive c(x) as (select 1 union all select x+1 from c where x<20000) "
      "select x, printf('%0100d', x) as t from c";
  const std::string run = R"j({"function":"sqlfromstr","sql":")j" + text + "\"}";
  std::string zipped;
  AppendPostStrZip(zipped, run);
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  const auto create = qvtest::HttpRequest(
      server.port(), "GET",
      "/QVAPI/sqljson?appid=a1&json=" +
          qvtest::PercentEncode(R"j({"function":"createsqlfile","file":"w","sql":")j" + text + "\"}"));
  ASSERT_EQ(create.body, "{\"code\":0,\"msg\":\"ok\"}");
  const qvtest::HttpReply replies[] = {
      qvtest::HttpRequest(server.port(), "GET", "/QVAPI/sqljson?json=" + qvtest::PercentEncode(run)),
      qvtest::HttpRequest(server.port(), "POST", "/QVAPI/poststrzip",
                          "apoststr=" + qvtest::PercentEncode(qvtest::PercentEncode(zipped)), form),
      qvtest::HttpRequest(
          server.port(), "GET",
          "/QVAPI/sqljson?appid=a1&json=" +
              qvtest::PercentEncode(R"j({"function":"sqlfromfile","file":"w","parameter":{}})j")),
  };
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    const std::string head = "{\"code\":-1,\"msg\":\"";
    ASSERT_EQ(r.body.rfind(head, 0), 0u) << r.body.substr(0, 200);
    const std::string msg = qvurl::DecodeValue(r.body.substr(head.size(), r.body.size() - head.size() - 2));
    EXPECT_EQ(msg.rfind("查询结果太大，超出了服务的内存预算", 0), 0u) << msg.substr(0, 200);
  }
  EXPECT_EQ(qvtest::QueryRows(local.get(), "select count(*) from t"), std::vector<std::string>{"0"});
  SqlFileCache.Clear();
}

}  // namespace
