// The in-flight budget beyond the request body: the parameters parsed from a form are charged to it,
// refused past it, and given back when the request ends. Directly through HttpServerRequest with a budget
// of the test's own, and over loopback HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "HttpTestClient.h"
#include "core/ProgramState.h"
#include "service/ServerRequest.h"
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

}  // namespace
