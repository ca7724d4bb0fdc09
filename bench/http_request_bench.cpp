// The request callback without sockets (Google Benchmark): what HttpServerRequest itself costs per request
// for the server-time route, a static file and a form POST, and the parameter lookup and JSON escaping that
// every handler uses. Also, over loopback, a request while 24 callbacks block, against the same request
// with none blocked (the blocked callbacks must hold only their own requests). The wire figures against
// nginx come from bench/run_http_bench.sh.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "core/ProgramState.h"
#include "service/ApiReply.h"
#include "service/HttpServer.h"
#include "service/ServerRequest.h"
#include "service/Vx_ServerFunctions.h"

namespace {

// A temporary folder with a 1 KiB js/app.js; it sets ExeDir and ApiRootPath, and the first
// benchmark that calls TheFolder builds it.
struct Folder {
  Folder() {
    char tmpl[] = "/tmp/qv-http-request-bench-XXXXXX";
    path = std::string(mkdtemp(tmpl)) + "/";
    std::filesystem::create_directories(path + "wwwroot/js");
    std::ofstream(path + "wwwroot/js/app.js") << std::string(1024, 'a');
    ExeDir = path;
    ApiRootPath = "/QVAPI";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

Folder& TheFolder() {
  static Folder f;
  return f;
}

// A fresh request object each iteration, so its construction is part of the cost measured.
void BM_ServerTime(benchmark::State& state) {
  TheFolder();
  for (auto _ : state) {
    THttpServerRequest ctx;
    ctx.Method = "GET";
    ctx.Url = "/QVAPI/getservernowtime";
    benchmark::DoNotOptimize(HttpServerRequest(ctx));
  }
}
BENCHMARK(BM_ServerTime);

void BM_StaticFile(benchmark::State& state) {
  TheFolder();
  for (auto _ : state) {
    THttpServerRequest ctx;
    ctx.Method = "GET";
    // The query string stays on the URL, so the static path is measured with a query attached.
    ctx.Url = "/js/app.js?v=3";
    benchmark::DoNotOptimize(HttpServerRequest(ctx));
  }
}
BENCHMARK(BM_StaticFile);

void BM_FormPostNoRoute(benchmark::State& state) {
  TheFolder();
  for (auto _ : state) {
    THttpServerRequest ctx;
    ctx.Method = "POST";
    // A route that does not exist, so the cost is mostly the parsing of the URL and of the form
    // body.
    ctx.Url = "/QVAPI/nothing?a=1&b=2";
    ctx.InContentType = "application/x-www-form-urlencoded";
    ctx.InContent = "usercode=U1&username=%E5%BC%A0%E4%B8%89&SjSn=123&Info=x&appid=A";
    benchmark::DoNotOptimize(HttpServerRequest(ctx));
  }
}
BENCHMARK(BM_FormPostNoRoute);

void BM_GetRequestParam(benchmark::State& state) {
  // The values are stored percent-encoded, as they arrive in a request.
  RequestParams p{"a=1", "b=2", "usercode=U1", "username=%E5%BC%A0%E4%B8%89", "SjSn=123", "appid=A"};
  for (auto _ : state) benchmark::DoNotOptimize(GetRequestParam(p, "username"));
}
BENCHMARK(BM_GetRequestParam);

void BM_JsonEscapeAscii(benchmark::State& state) {
  std::string text = "数据库执行错误: no such table \"InBill\"\n at line 1";
  for (auto _ : state) benchmark::DoNotOptimize(JsonEscapeAscii(text));
}
BENCHMARK(BM_JsonEscapeAscii);

// One GET on a new loopback connection; true on a 200 reply.
bool GetOnce(uint16_t port, const char* target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // "Connection: close" lets the loop read until the server closes; success means the reply
    // begins with the 200 status line.
    std::string req = std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::string got;
      char buf[4096];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
      ok = got.rfind("HTTP/1.1 200", 0) == 0;
    }
  }
  close(fd);
  return ok;
}

// Shared by BlockingRoute and RequestsBeside; g_blocked counts the callbacks that have entered the
// route.
std::mutex g_gateMutex;
std::condition_variable g_gateCv;
bool g_gateOpen = false;
int g_blocked = 0;

// Counts itself and notifies before waiting, so RequestsBeside can see that every blocked callback
// arrived; it replies only after the gate opens.
int BlockingRoute(THttpServerRequest& ctx, RequestParams&) {
  std::unique_lock lock(g_gateMutex);
  ++g_blocked;
  g_gateCv.notify_all();
  g_gateCv.wait(lock, [] { return g_gateOpen; });
  return WriteReplyText(ctx, "released");
}

// Installs BlockingRoute for /sql, resets the gate and starts a server; it then sends
// blockedCallbacks GETs to /sql and times new server-time requests while all of those wait.
void RequestsBeside(benchmark::State& state, int blockedCallbacks) {
  TheFolder();
  SetApiRouteHandlerForTesting("/sql", BlockingRoute);
  {
    std::lock_guard lock(g_gateMutex);
    // The globals outlive each run, so the gate must be closed again after the previous run opened
    // it.
    g_gateOpen = false;
    g_blocked = 0;
  }
  QvHttpServer server(1);
  server.AddListener(0, false);
  const uint16_t port = server.Listeners().at(0).port;
  server.SetOnRequest(HttpServerRequest);
  server.Clone(kClonedRequestThreads);
  std::vector<std::future<bool>> blocked;
  for (int i = 0; i < blockedCallbacks; ++i)
    blocked.push_back(std::async(std::launch::async, [port] { return GetOnce(port, "/QVAPI/sql"); }));
  {
    std::unique_lock lock(g_gateMutex);
    // With zero blocked callbacks this returns at once.
    g_gateCv.wait(lock, [&] { return g_blocked == blockedCallbacks; });
  }
  for (auto _ : state)
    if (!GetOnce(port, "/QVAPI/getservernowtime")) state.SkipWithError("request failed");
  {
    // The gate must open before the futures are waited on, or get() would never return.
    std::lock_guard lock(g_gateMutex);
    g_gateOpen = true;
    g_gateCv.notify_all();
  }
  for (auto& f : blocked) f.get();
  server.Shutdown();
  // Removes the test handler so later runs do not reach BlockingRoute.
  SetApiRouteHandlerForTesting("/sql", nullptr);
}

void BM_RequestNoneBlocked(benchmark::State& state) {
  RequestsBeside(state, 0);
}
BENCHMARK(BM_RequestNoneBlocked)->UseRealTime();

void BM_RequestBeside24Blocked(benchmark::State& state) {
  RequestsBeside(state, 24);
}
BENCHMARK(BM_RequestBeside24Blocked)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
