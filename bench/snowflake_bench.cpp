// Snowflake ids per second from 1 and 8 threads calling GetSnowID(0, 0), against the same threads drawing
// from one std::atomic<int64_t> in the same run. The design caps ids at 4,096 per millisecond, so the
// targets compare with min(reference, 4,096,000/s): at least 0.9 for 1 thread, 0.5 for 8.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "service/UGetAID.h"

namespace {

std::atomic<int64_t> g_counter{0};

void BM_SnowId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetSnowID(0, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnowId)->Threads(1)->Threads(8)->UseRealTime()->MinTime(0.5);

void BM_AtomicCounter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_counter.fetch_add(1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicCounter)->Threads(1)->Threads(8)->UseRealTime()->MinTime(0.5);

// Keeps each run's items per second (summed over threads) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  constexpr double kCap = 4096000.0;
  for (const auto& [threads, target] : {std::pair{1, 0.9}, std::pair{8, 0.5}}) {
    const std::string suffix = "/min_time:0.500/real_time/threads:" + std::to_string(threads);
    const auto snow = reporter.rates.find("BM_SnowId" + suffix);
    const auto ref = reporter.rates.find("BM_AtomicCounter" + suffix);
    if (snow == reporter.rates.end() || ref == reporter.rates.end()) continue;
    const double capped = std::min(ref->second, kCap);
    const double ratio = snow->second / capped;
    std::printf(
        "snowflake %d thread(s): %.0f ids/s; ratio to min(counter, 4,096,000/s) %.3f (target %.1f: %s); "
        "ratio to the bare counter %.4f\n",
        threads, snow->second, ratio, target, ratio >= target ? "met" : "NOT met",
        snow->second / ref->second);
  }
  benchmark::Shutdown();
  return 0;
}
