// Import of a 65,535-row, 11-column workbook into an empty Goods of a real file, against the same values
// inserted by one prepared INSERT per row in one transaction; and the writer's rows per second for the
// same workbook. Target: the import at least 0.3 of the reference's rows per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>

#include "desk/XlsImport.h"
#include "platform/XlsWriter.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

using Clock = std::chrono::steady_clock;
// These are data rows only. The workbook also has one header row, so its sheet holds 65,536 rows,
// and the import must report exactly kRows.
constexpr int kRows = 65535;
constexpr int kColumns = 11;

std::string g_dir;
// This is the one sheet as WriteXlsWorkbook receives it, built once by MakeWorkbook before any
// benchmark runs.
std::vector<XlsOutSheet> g_sheets;
std::vector<std::vector<std::string>> g_texts;  // the values as the import binds them
// The reference benchmark, registered first, writes this and the import reads it for its
// vs_reference ratio; zero means no ratio is recorded.
double g_referenceRowsPerSecond = 0;

// SQLITE_DONE and SQLITE_ROW count as success besides SQLITE_OK, so the result of sqlite3_step can
// pass through here too; any other code throws with the connection's message.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// Each data row r mixes text and number cells; for example, row 3 has 1.25 + 3 = 4.25, 2.5 + 3 =
// 5.5 and 3 as its eighth to tenth cells.
void MakeWorkbook() {
  XlsOutSheet sheet{"Sheet1", {}};
  std::vector<XlsCell> head;
  for (int c = 0; c < kColumns; ++c) head.push_back(XlsCell::Text("列" + std::to_string(c)));
  sheet.rows.push_back(head);
  for (int r = 0; r < kRows; ++r) {
    const std::string n = std::to_string(r);
    std::vector<XlsCell> row = {XlsCell::Text("P" + n),        XlsCell::Number(6900000000000.0 + r),
                                XlsCell::Text("商品名称" + n), XlsCell::Text("500ml"),
                                XlsCell::Text("瓶"),           XlsCell::Text("V" + std::to_string(r % 50)),
                                XlsCell::Text("供应商甲"),     XlsCell::Number(1.25 + r % 7),
                                XlsCell::Number(2.5 + r % 11), XlsCell::Number(r % 100),
                                XlsCell::Text("备注 " + n)};
    sheet.rows.push_back(std::move(row));
  }
  g_sheets = {std::move(sheet)};
  // The cells are copied into an XlsSheet and read back through CellText, so the reference binds
  // the very texts the import derives from the cells. Row 0, the header, is copied but not kept.
  XlsSheet asRead;
  for (int r = 0; r <= kRows; ++r)
    for (int c = 0; c < kColumns; ++c) asRead.Put(r, c, g_sheets[0].rows[r][c]);
  for (int r = 1; r <= kRows; ++r) {
    std::vector<std::string> t;
    for (int c = 0; c < kColumns; ++c) t.push_back(CellText(asRead, r, c));
    g_texts.push_back(std::move(t));
  }
}

// Deleting the file first gives every pass an empty Goods, and the three indexes make both timed
// inserts pay the same index upkeep.
void CreateDatabase(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Check(sqlite3_exec(
            db,
            "CREATE TABLE Goods (id INTEGER PRIMARY KEY, PluCode TEXT, BarCode TEXT, PluName TEXT, Spec "
            "TEXT, Unit TEXT, Vendorcode TEXT, VendorName TEXT, JPrice NUMERIC, Price NUMERIC, GCount "
            "NUMERIC, Remark TEXT, lrtime TEXT); CREATE INDEX Goods_BarCode ON Goods (BarCode); CREATE "
            "INDEX Goods_PluCode ON Goods (PluCode); CREATE INDEX Goods_lrtime ON Goods (lrtime);",
            nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
}

void BM_ReferencePreparedInserts(benchmark::State& state) {
  double seconds = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    // Creating and opening the database is kept out of the library's timing, and the manual clock
    // starts only after it.
    state.PauseTiming();
    CreateDatabase(g_dir + "ref.db");
    sqlite3* db = nullptr;
    sqlite3_open((g_dir + "ref.db").c_str(), &db);
    state.ResumeTiming();
    const auto start = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(
              db,
              "insert into Goods (PluCode,BarCode,PluName,Spec,Unit,Vendorcode,VendorName,JPrice,"
              "Price,GCount,Remark) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
              -1, &st, nullptr),
          db);
    for (const auto& row : g_texts) {
      // Every value, the numeric ones included, is bound as text, as g_texts holds them;
      // SQLITE_TRANSIENT has SQLite copy each string before the bind returns.
      for (int k = 0; k < kColumns; ++k) sqlite3_bind_text(st, k + 1, row[k].c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    // The counted span ends at COMMIT, so closing the connection falls outside it.
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    rows += kRows;
    sqlite3_close(db);
  }
  g_referenceRowsPerSecond = rows / seconds;
  state.counters["rows_per_s"] = g_referenceRowsPerSecond;
}

void BM_ImportGoodsXls(benchmark::State& state) {
  std::string error;
  // The workbook is written once, outside the loop, and every import pass reads it.
  if (!WriteXlsWorkbook(g_dir + "goods.xls", g_sheets, error)) state.SkipWithError(error.c_str());
  double seconds = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets a fresh file, connection and TDataMdl, all untimed, so the import starts
    // against an empty Goods.
    CreateDatabase(g_dir + "import.db");
    auto conn = dac::CreateConnection(TForm_main::LocalConnectionString(g_dir + "import.db"));
    conn->Open();
    TDataMdl data(conn.get());
    state.ResumeTiming();
    const auto start = Clock::now();
    const XlsImportResult r = ImportGoodsXls(g_dir + "goods.xls", data);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // A pass that did not import, or that imported a count other than kRows, marks the run as
    // failed with the import's error text.
    if (r.status != XlsImportResult::Status::Imported || r.rows != kRows)
      state.SkipWithError(r.error.c_str());
    rows += kRows;
  }
  const double rate = rows / seconds;
  state.counters["rows_per_s"] = rate;
  if (g_referenceRowsPerSecond > 0) state.counters["vs_reference"] = rate / g_referenceRowsPerSecond;
}

void BM_WriteXlsWorkbook(benchmark::State& state) {
  double seconds = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    std::string error;
    const auto start = Clock::now();
    // Only the write is measured, and each pass writes written.xls again; the header row is not
    // counted in rows.
    if (!WriteXlsWorkbook(g_dir + "written.xls", g_sheets, error)) state.SkipWithError(error.c_str());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    rows += kRows;
  }
  state.counters["rows_per_s"] = rows / seconds;
}

// Registration order is run order here, so the reference sets its rate before the import reads it.
BENCHMARK(BM_ReferencePreparedInserts)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImportGoodsXls)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteXlsWorkbook)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char tmpl[] = "/tmp/qvbench-xls-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = std::string(tmpl) + "/";
  // The workbook and its texts are built before the library parses its flags, outside any timing.
  MakeWorkbook();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
