// 刷新 of the stock and profit reports over 200,000 bill lines (1,000 items, decimal prices) with the exact
// sum on the local connection, against the same statements on a second connection to the same file with
// the engine's own sum, in the same run. "vs_reference" is the report's time over its reference's
// (target: at most 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "dac/Dac.h"
#include "dac/Query.h"
#include "desk/UStore.h"
#include "desk/Uprofit.h"
#include "shell/ExactSum.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

using Clock = std::chrono::steady_clock;
// Half go to InBill and half to OutBill: 100,000 lines each.
constexpr int kLines = 200000;
// i % kItems cycles through the items, so each item gets 100 lines in each table.
constexpr int kItems = 1000;

std::string g_dir;
// g_local gets the exact sum and backs DataMdl, so the forms refresh through it; g_plain opens the
// same file and is used only by the references.
std::unique_ptr<dac::Connection> g_local, g_plain;
// Mean seconds per iteration; a zero leaves vs_reference unset.
double g_stockReference = 0, g_profitReference = 0;

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws when the schema cannot be read, instead of executing an empty script.
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is not removed first, because main always passes a path in a directory that mkdtemp has
// just created.
void MakeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  const auto schema = std::filesystem::path(__FILE__).parent_path().parent_path() / "db/schema.sql";
  Check(sqlite3_exec(db, ReadText(schema.string()).c_str(), nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  // Both tables get the same statement and the same values, so they hold identical lines.
  for (const char* table : {"InBill", "OutBill"}) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db,
                             (std::string("insert into ") + table +
                              "(LrDate,BarCode,PluName,Spec,Unit,Counts,JPrice,Price,Amount,Total) "
                              "values('2026-01-02',?1,?2,'500ml','瓶',?3,?4,?5,?6,?7)")
                                 .c_str(),
                             -1, &st, nullptr),
          db);
    for (int i = 0; i < kLines / 2; ++i) {
      const int item = i % kItems;
      const std::string code = "690" + std::to_string(item);
      // item % 7 gives seven price levels; for example item 3 gives jprice 1.1 + 3 * 0.35 = 2.15
      // and price 2.6, and with counts 4 the line holds about 8.6 and 10.4 as doubles.
      const double jprice = 1.1 + item % 7 * 0.35, price = jprice + 0.45;
      const int counts = 1 + i % 5;
      sqlite3_bind_text(st, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, ("商品" + std::to_string(item)).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, counts);
      sqlite3_bind_double(st, 4, jprice);
      sqlite3_bind_double(st, 5, price);
      sqlite3_bind_double(st, 6, jprice * counts);
      sqlite3_bind_double(st, 7, price * counts);
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// One Query on g_plain is reused; each iteration sets the SQL and opens it, both inside the
// timing, and the record count is kept live.
double TimeStatement(benchmark::State& state, const std::string& sql) {
  dac::Query q(g_plain.get());
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    q.SetSQL(sql);
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
  }
  return seconds / n;
}

// Times only the form's refresh handler, with no repaint.
template <class Form>
double TimeRefresh(benchmark::State& state, Form& form) {
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    form.dxBarLargeButton6Click();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
  }
  return seconds / n;
}

void BM_ReferenceStock(benchmark::State& state) {
  g_stockReference = TimeStatement(state, StoreReportSpec().refreshSql);
}
void BM_StockRefresh(benchmark::State& state) {
  TFStore form;
  const double t = TimeRefresh(state, form);
  if (g_stockReference > 0) state.counters["vs_reference"] = t / g_stockReference;
}
void BM_ReferenceProfit(benchmark::State& state) {
  // The form is built only to read its spec's refresh SQL; building it is outside the timing.
  TFprofit form;
  g_profitReference = TimeStatement(state, form.spec().refreshSql);
}
void BM_ProfitRefresh(benchmark::State& state) {
  TFprofit form;
  const double t = TimeRefresh(state, form);
  if (g_profitReference > 0) state.counters["vs_reference"] = t / g_profitReference;
}

// Each reference is registered before its report so its global is set before the ratio is
// computed.
BENCHMARK(BM_ReferenceStock)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StockRefresh)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReferenceProfit)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ProfitRefresh)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  char tmpl[] = "/tmp/qvreportbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = std::string(tmpl) + "/";
  MakeDatabase(g_dir + "bills.db");
  g_local = dac::CreateConnection(TForm_main::LocalConnectionString(g_dir + "bills.db"));
  g_local->Open();
  InstallExactSum(*g_local);
  // A second connection to the same file, without InstallExactSum, so its statements use the
  // engine's own sum.
  g_plain = dac::CreateConnection(TForm_main::LocalConnectionString(g_dir + "bills.db"));
  g_plain->Open();
  DataMdl = new TDataMdl(g_local.get());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // DataMdl is deleted before both connections are reset.
  delete DataMdl;
  DataMdl = nullptr;
  g_local.reset();
  g_plain.reset();
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
