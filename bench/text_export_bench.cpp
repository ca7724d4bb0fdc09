// 导出文本全部 of 100,000 stock-in lines (the list query's refresh included) against the sqlite3 shell
// writing the same eleven columns as CSV to a file, in the same run. Target: at least 0.5 of its lines per
// second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>

#include "dac/Query.h"
#include "desk/TextExports.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"
#include "service/SqlHandlers.h"
#include "shell/Unitmain.h"

namespace {

using Clock = std::chrono::steady_clock;
// This is the number of rows the set-up query in main generates; each pass of either benchmark
// credits this many lines rather than counting them.
constexpr int kLines = 100000;

std::string g_dir;
// The reference benchmark sets this and the export benchmark, registered after it, reads it. It
// stays zero when the reference does not run, and then no vs_reference counter is written.
double g_referenceLinesPerSecond = 0;

void BM_ReferenceSqliteCsv(benchmark::State& state) {
  const std::string command =
      "sqlite3 -csv '" + g_dir +
      "bench.db' 'select BillNo,LrDate,LrTime,VendorCode,"
      "VendorName,BarCode,PluName,Spec,Unit,Counts,Remark from InBill order by id' > '" +
      g_dir + "ref.csv'";
  double seconds = 0;
  int64_t lines = 0;
  // Only the shell command is timed; its output file is written again on each pass.
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    lines += kLines;
  }
  g_referenceLinesPerSecond = lines / seconds;
  state.counters["lines_per_s"] = g_referenceLinesPerSecond;
}

void BM_PlainTextExport(benchmark::State& state) {
  // The connection and the query are set up once, outside the timed loop.
  auto conn = dac::CreateConnection(TForm_main::LocalConnectionString(g_dir + "bench.db"));
  conn->Open();
  dac::Query uniIn(conn.get());
  uniIn.SetSQL("select * from InBill order by id");
  double seconds = 0;
  int64_t lines = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Refresh re-runs the select on each pass, so the query's cost is part of each timed span.
    uniIn.Refresh();
    // The export text is built, converted by Utf8ToAnsi and written in place of any earlier file,
    // all inside the timed span.
    WriteFileReplacing(g_dir + "export.txt", Utf8ToAnsi(PlainExportText(uniIn, false)));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    lines += kLines;
  }
  const double rate = lines / seconds;
  state.counters["lines_per_s"] = rate;
  if (g_referenceLinesPerSecond > 0) state.counters["vs_reference"] = rate / g_referenceLinesPerSecond;
}

BENCHMARK(BM_ReferenceSqliteCsv)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainTextExport)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  KeepHeapForLargeReplies();  // as the program does
  char tmpl[] = "/tmp/qvbench-text-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = std::string(tmpl) + "/";
  // One shell call builds InBill and fills it with kLines rows. BillNo 'B'||(i/10) groups rows by
  // ten: i 1 to 9 give B0 and i 10 to 19 give B1. Each Remark holds a comma, so the CSV reference
  // must quote it.
  const std::string make =
      "sqlite3 '" + g_dir +
      "bench.db' \"CREATE TABLE InBill (id INTEGER PRIMARY KEY, BillNo TEXT, BillType TEXT, "
      "LrDate TEXT, LrTime TEXT, VendorCode TEXT, VendorName TEXT, BarCode TEXT, PluName TEXT, Spec TEXT, "
      "Unit "
      "TEXT, Remark TEXT, Counts NUMERIC, JPrice NUMERIC, Price NUMERIC, Amount NUMERIC, Total NUMERIC, "
      "Linenumber "
      "TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
      std::to_string(kLines) +
      ") INSERT INTO InBill "
      "(BillNo,BillType,LrDate,LrTime,VendorCode,VendorName,BarCode,PluName,Spec,Unit,Remark,"
      "Counts) SELECT "
      "'B'||(i/10),'入库','2026-12-16','10:00:00','V'||(i%50),'供应商甲','69'||(10000000000+i),"
      "'商品名称'||i,'500ml','瓶','备注,'||i,i%100+0.5 FROM n;\"";
  // Without the database no benchmark can run, so the program stops with 1.
  if (std::system(make.c_str()) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // This removes the database and every output file along with the folder.
  std::filesystem::remove_all(g_dir);
  return 0;
}
