// The request callback without sockets (Google Benchmark): what HttpServerRequest itself costs per request
// for the server-time route, a static file and a form POST, and the parameter lookup and JSON escaping that
// every handler uses. The wire figures against nginx come from bench/run_http_bench.sh.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/ProgramState.h"
#include "service/ServerRequest.h"
#include "service/Vx_ServerFunctions.h"

namespace {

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
    ctx.Url = "/QVAPI/nothing?a=1&b=2";
    ctx.InContentType = "application/x-www-form-urlencoded";
    ctx.InContent = "usercode=U1&username=%E5%BC%A0%E4%B8%89&SjSn=123&Info=x&appid=A";
    benchmark::DoNotOptimize(HttpServerRequest(ctx));
  }
}
BENCHMARK(BM_FormPostNoRoute);

void BM_GetRequestParam(benchmark::State& state) {
  RequestParams p{"a=1", "b=2", "usercode=U1", "username=%E5%BC%A0%E4%B8%89", "SjSn=123", "appid=A"};
  for (auto _ : state) benchmark::DoNotOptimize(GetRequestParam(p, "username"));
}
BENCHMARK(BM_GetRequestParam);

void BM_JsonEscapeMessage(benchmark::State& state) {
  std::string text = "数据库执行错误: no such table \"InBill\"\n at line 1";
  for (auto _ : state) benchmark::DoNotOptimize(JsonEscapeMessage(text));
}
BENCHMARK(BM_JsonEscapeMessage);

}  // namespace

BENCHMARK_MAIN();
