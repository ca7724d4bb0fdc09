// The desk lists under load. 刷新 of 100,000 goods rows into an offscreen grid, against reading the same
// rows with the plain sqlite3 API (a step loop copying the texts); and 导出 of 65,535 rows to .xls, against
// writing the same cell texts as a CSV file: "vs_reference" is each measurement's time over its
// reference's (targets: at most 2 and 3). The stock-in list over 100,000 lines: 刷新 and a search that
// finds 1 % of them, through the shared model of UniIn with the list's grid shown, against the same
// SELECTs stepped with the sqlite3 API into strings: "ratio" is the reference's time over the list's
// (target: at least 0.3). Every reference runs first in the same process.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QDate>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dac/Dac.h"
#include "desk/ExportGridToXls.h"
#include "desk/UInList.h"
#include "desk/UgoodsList.h"
#include "service/SqlHandlers.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

using Clock = std::chrono::steady_clock;
// Goods rows written by MakeDatabase; BM_GoodsListRefresh marks a run as failed unless the list's
// model holds exactly this many after each refresh.
constexpr int kRows = 100000;
// Both the export and its CSV reference select the goods rows whose id is at most this number.
constexpr int kExportRows = 65535;
// InBill lines written by AddInLines; the search expects kInLines / 100 = 1,000 of them and the
// full refresh expects all 100,000.
constexpr int kInLines = 100000;
// Every line gets this LrDate, and the search binds it as both the lower and upper bound, so the
// date filter keeps every line and only the text match decides.
constexpr const char* kLineDate = "2026-12-16";
// Lines with i % 100 == 0 carry it and every other remark is another prefix plus the number, so a
// LIKE on it matches 1,000 of the 100,000 lines.
constexpr const char* kMarked = "标记";  // the remark of every hundredth line

// Temporary directory with a trailing slash, set in main before any benchmark runs; every file
// path is this plus a name.
std::string g_dir;
// The connection DataMdl is built on; main keeps it alive until DataMdl has been deleted.
std::unique_ptr<dac::Connection> g_conn;
// Filled by the reference benchmarks and read by the measured ones; a zero means the reference did
// not run (for example when filtered out), so the ratio counter is left off.
double g_readReference = 0, g_csvReference = 0;  // seconds per iteration
double g_inRefreshReference = 0, g_inSearchReference = 0;

// SQLITE_OK, SQLITE_DONE and SQLITE_ROW count as success; any other code throws with the
// connection's last message.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Removes any old file so the schema from db/schema.sql, two directories above this source file,
// runs on an empty database; AddInLines must run after this, not before.
void MakeDatabase(const std::string& path, int rows) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  Check(sqlite3_exec(
            db,
            ReadText((std::filesystem::path(__FILE__).parent_path().parent_path() / "db/schema.sql").string())
                .c_str(),
            nullptr, nullptr, nullptr),
        db);
  // One transaction around all inserts, so the rows are committed once rather than one commit per
  // row.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(
            db,
            "insert into Goods(PluCode,BarCode,PluName,Spec,Unit,Vendorcode,VendorName,JPrice,Price,"
            "GCount,Remark,lrtime) values(?1,?2,?3,'500ml','瓶','V1','供应商甲',?4,?5,?6,'备注',"
            "'1700000000000')",
            -1, &st, nullptr),
        db);
  // For example i = 1 gives PluCode P1, BarCode 6901, JPrice 2.25, Price 3.5 and GCount 1; i = 100
  // gives JPrice 1.25, Price 2.5 and GCount 100.
  for (int i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    // SQLITE_TRANSIENT makes sqlite copy the text, because the temporary strings die at the end of
    // each statement.
    sqlite3_bind_text(st, 1, ("P" + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, ("690" + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, ("商品" + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 4, 1.25 + i % 100);
    sqlite3_bind_double(st, 5, 2.5 + i % 100);
    sqlite3_bind_int(st, 6, i % 1000);
    Check(sqlite3_step(st), db);
    // Reset keeps the old bindings, but each one is bound again on the next pass.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// Each timed iteration prepares, steps, copies every column as text and finalizes, so preparation
// is part of the reference; NULL columns become empty strings.
void BM_ReferenceSqliteRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((g_dir + "goods.db").c_str(), &db), db);
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "select * from goods order by id", -1, &st, nullptr), db);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      const int cols = sqlite3_column_count(st);
      for (int c = 0; c < cols; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows.size());
    // Timed by hand so the mean per iteration can be stored for BM_GoodsListRefresh, which is
    // registered after this and so runs later.
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
  }
  sqlite3_close(db);
  g_readReference = seconds / n;
}

// The form is shown at 1200 by 800 so that, on the offscreen platform, repaint() really paints the
// grid; each iteration times the refresh handler plus a synchronous repaint of the grid's
// viewport.
void BM_GoodsListRefresh(benchmark::State& state) {
  TFgoodsList list;
  list.resize(1200, 800);
  list.show();
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    list.dxBarLargeButton6Click();
    list.GridView->viewport()->repaint();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
    // The row count is checked outside the timed span.
    if (list.columnsModel()->rowCount() != kRows) state.SkipWithError("rows missing");
  }
  // For example 0.5 s per refresh over a 0.2 s reference gives 2.5, above the target of 2.
  if (g_readReference > 0) state.counters["vs_reference"] = (seconds / n) / g_readReference;
}

// The shared goods query is opened once before the loop, so only formatting and writing are timed;
// values are joined with commas, without quoting.
void BM_ReferenceCsvWrite(benchmark::State& state) {
  dac::Query& q = DataMdl->UniGoods;
  q.SetSQL("select * from goods where id<=" + std::to_string(kExportRows) + " order by id");
  q.Open();
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Opened with "wb" each iteration, which truncates the previous iteration's output.
    std::FILE* f = std::fopen((g_dir + "ref.csv").c_str(), "wb");
    for (const auto& row : q.Data().rows) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) line += (c ? "," : "") + row[c].AsString();
      line += "\n";
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
  }
  g_csvReference = seconds / n;
}

// The same SELECT as the CSV reference is opened on the shared goods query after the form is
// built; each iteration exports the list's grid to out.xls, and a false return marks the run as
// failed.
void BM_GoodsListExport(benchmark::State& state) {
  TFgoodsList list;
  DataMdl->UniGoods.SetSQL("select * from goods where id<=" + std::to_string(kExportRows) + " order by id");
  DataMdl->UniGoods.Open();
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!ExportGridToXls(list.GridView, QString::fromStdString(g_dir + "out.xls")))
      state.SkipWithError("export");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
  }
  // For example 0.9 s per export over a 0.3 s CSV write gives 3.0, exactly at the target.
  if (g_csvReference > 0) state.counters["vs_reference"] = (seconds / n) / g_csvReference;
}

// Appends to the file MakeDatabase built, without removing it, inside one transaction.
void AddInLines(const std::string& path, int lines) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(
            db,
            "insert into InBill(BillNo,BillType,LrDate,LrTime,VendorCode,VendorName,BarCode,PluName,Spec,"
            "Unit,Remark,Counts,JPrice,Price,Amount,Total) values(?1,'入库',?2,'10:00:00',?3,'供应商甲',?4,"
            "?5,'500ml','瓶',?6,?7,1.25,2.5,?8,?9)",
            -1, &st, nullptr),
        db);
  for (int i = 1; i <= lines; ++i) {
    const std::string n = std::to_string(i);
    // Integer division gives ten lines per bill: i = 10 to 19 share B1, while B0 has only i = 1 to
    // 9 and B10000 only i = 100000.
    sqlite3_bind_text(st, 1, ("B" + std::to_string(i / 10)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, kLineDate, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, ("V" + std::to_string(i % 50)).c_str(), -1, SQLITE_TRANSIENT);
    // Adding 10,000,000,000 keeps every number at 11 digits up to i = 100,000, so i = 5 gives the
    // 13-character barcode 6910000000005.
    sqlite3_bind_text(st, 4, ("69" + std::to_string(10000000000LL + i)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, ("商品名称" + n).c_str(), -1, SQLITE_TRANSIENT);
    // For example i = 200 gets kMarked, while i = 201 gets the other prefix followed by 201.
    sqlite3_bind_text(st, 6, (i % 100 == 0 ? std::string(kMarked) : "备注" + n).c_str(), -1,
                      SQLITE_TRANSIENT);
    // Counts run from 0.5 to 99.5; Amount and Total are Counts times the bound JPrice 1.25 and
    // Price 2.5, so i = 3 gives 3.5, 4.375 and 8.75.
    sqlite3_bind_double(st, 7, i % 100 + 0.5);
    sqlite3_bind_double(st, 8, (i % 100 + 0.5) * 1.25);
    sqlite3_bind_double(st, 9, (i % 100 + 0.5) * 2.5);
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// The SELECT stepped into strings, with the texts bound as the list binds them.
size_t StepIntoStrings(sqlite3* db, const char* sql, const std::vector<std::string>& texts) {
  // The statement is prepared and finalized inside each call, so the caller's timing includes
  // preparation.
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
  // Parameters are numbered from 1, so texts[0] fills ?1, which kSearchSql uses five times but
  // binds only once.
  for (size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::vector<std::string>> rows;
  // The column count is valid right after prepare, so it is read once before stepping.
  const int cols = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    row.reserve(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  // Only the count is returned; building and freeing the strings both happen inside the caller's
  // timed span.
  return rows.size();
}

// One pattern ?1 is tried against five columns, and the date range ?2 to ?3 is inclusive; the text
// comparison is correct because yyyy-MM-dd sorts in date order.
constexpr const char* kSearchSql =
    "select * from InBill where (billno like ?1 or barcode like ?1 or pluname like ?1 or remark like ?1 or "
    "vendorname like ?1) and Lrdate >= ?2 and lrdate <= ?3";

// Argument 0 reads every line ordered by id; argument 1 runs kSearchSql with the pattern %kMarked%
// and kLineDate as both bounds. A wrong row count marks the run as failed.
void BM_ReferenceInLinesRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((g_dir + "goods.db").c_str(), &db), db);
  const bool search = state.range(0) == 1;
  const std::vector<std::string> texts = {std::string("%") + kMarked + "%", kLineDate, kLineDate};
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const size_t rows = search ? StepIntoStrings(db, kSearchSql, texts)
                               : StepIntoStrings(db, "select * from InBill order by id", {});
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
    // Expects 1,000 rows for the search and 100,000 for the full read.
    if (rows != static_cast<size_t>(search ? kInLines / 100 : kInLines)) state.SkipWithError("rows missing");
  }
  sqlite3_close(db);
  (search ? g_inSearchReference : g_inRefreshReference) = seconds / n;
}

// Both dates and the search text are set once before the loop, so every click repeats the same
// filters; search runs time SearchBtnClick, the others the refresh handler, each followed by a
// repaint.
void BM_InListRefreshAndSearch(benchmark::State& state) {
  const bool search = state.range(0) == 1;
  TFInList list;
  list.resize(1200, 800);
  list.show();
  // The format matches kLineDate; a string that does not parse would give an invalid QDate.
  const QDate day = QDate::fromString(QString::fromLatin1(kLineDate), QStringLiteral("yyyy-MM-dd"));
  list.begdate->setDate(day);
  list.enddate->setDate(day);
  list.SearchEdt->setText(search ? QString::fromUtf8(kMarked) : QString());
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (search)
      list.SearchBtnClick();
    else
      list.dxBarLargeButton6Click();
    list.GridView->viewport()->repaint();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++n;
    // Counts the rows of the grid's own model, which holds the filtered rows after a search.
    if (list.GridView->model()->rowCount() != (search ? kInLines / 100 : kInLines))
      state.SkipWithError("rows missing");
  }
  const double reference = search ? g_inSearchReference : g_inRefreshReference;
  // Here the reference comes first in the ratio: for example a 0.06 s reference over a 0.15 s list
  // gives 0.4, which meets the target of at least 0.3.
  if (reference > 0) state.counters["ratio"] = reference / (seconds / n);
}

// In the order shown, each reference is registered and run before its measurement, so the globals
// it fills are set in time; MinTime(1.0) keeps each running for at least about a second.
BENCHMARK(BM_ReferenceSqliteRead)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GoodsListRefresh)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReferenceCsvWrite)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GoodsListExport)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Argument 0: 刷新 of every line; 1: the search of 1 %.
BENCHMARK(BM_ReferenceInLinesRead)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The refresh pair for argument 0 comes first, then the search pair for argument 1, each reference
// just before its list.
BENCHMARK(BM_InListRefreshAndSearch)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReferenceInLinesRead)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_InListRefreshAndSearch)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Uses the offscreen platform unless the caller chose one; this must happen before QApplication
  // picks the platform.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  KeepHeapForLargeReplies();  // as the program does
  // mkdtemp replaces the X's in place; on failure main returns 1 before anything is created.
  char tmpl[] = "/tmp/qvdeskbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = std::string(tmpl) + "/";
  // Goods and InBill share one file, and the order matters because MakeDatabase removes the file
  // first.
  MakeDatabase(g_dir + "goods.db", kRows);
  AddInLines(g_dir + "goods.db", kInLines);
  // Opened only after both writers have committed and closed, so it sees all the rows.
  g_conn = dac::CreateConnection(TForm_main::LocalConnectionString(g_dir + "goods.db"));
  g_conn->Open();
  // DataMdl holds the raw connection pointer, so it is deleted before g_conn is reset.
  DataMdl = new TDataMdl(g_conn.get());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  delete DataMdl;
  DataMdl = nullptr;
  g_conn.reset();
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
