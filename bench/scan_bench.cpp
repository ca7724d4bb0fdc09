// The scanning app's main road under load: stock-in uploads of 1,000 lines per request (half new, half
// already stored) into a table of 100,000 lines, and downloads of 10,000 goods rows, over loopback into the
// in-process server. The upload's reference is the same 1,000 lines as plain INSERTs into the same file in
// one transaction; the download's is the same SELECT stepped with the sqlite3 C API straight into the
// reply's text (the same bytes). Both are measured in the same run; "vs_reference" is the line or row rate
// over the reference's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "dac/Dac.h"
#include "platform/MainThread.h"
#include "service/HttpServer.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanStore.h"
#include "service/ServerRequest.h"
#include "service/SqlHandlers.h"
#include "shell/LocalScanStore.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// The table holds this many stored lines before any upload; UploadBody picks its repeated lines
// modulo this count, so every repeat names a line CreateDatabase wrote.
constexpr int kStoredLines = 100000;
// Lines in one upload request and in one reference transaction; both rate counters add this count
// once per iteration.
constexpr int kLinesPerUpload = 1000;
// Goods rows written by CreateDatabase; BM_DownloadGoods multiplies downloads by this count for
// its row rate, so it must equal the rows one download returns.
constexpr int kGoodsRows = 10000;

std::string g_dir;
// The connection the data module works on; main resets it only after the data module is deleted,
// so the module's raw pointer stays valid.
std::unique_ptr<dac::Connection> g_conn;
std::unique_ptr<QvHttpServer> g_server;
// The port the system picked for listener 0, read by every Client.
uint16_t g_port = 0;
// Set by BM_ReferencePlainInserts; it stays 0 when that benchmark is filtered out, and
// BM_UploadStockIn then reports no vs_reference.
double g_referenceLinesPerSecond = 0;
// Set by BM_ReferenceDownloadCApi; 0 means the download reports no vs_reference.
double g_referenceRowsPerSecond = 0;
std::string g_referenceDownload;  // the reference's reply text, which the download must equal
// Both the reference inserts and the uploads increment it before each batch, so no batch number is
// used twice in one run.
int g_batch = 0;                  // makes every upload's new lines new

// Throws with the connection's last error message for every code except OK, DONE and ROW, so a
// step that yields a row or finishes passes.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, not an
// exception.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// db/schema.sql of the source tree this file belongs to.
std::string SchemaPath() {
  // Built from __FILE__, so the schema is found only where the source tree exists at the path the
  // compiler saw.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "db/schema.sql").string();
}

// Turns i seconds into "HH:MM:SS", wrapping every 86,400; for example, i = 3,725 gives 3725/3600 =
// 1, (3725/60) % 60 = 2, 3725 % 60 = 5, so "01:02:05".
std::string LrTime(int i) {
  char b[16];
  snprintf(b, sizeof b, "%02d:%02d:%02d", (i / 3600) % 24, (i / 60) % 60, i % 60);
  return b;
}

// The stored lines and goods, written straight into the file.
void CreateDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  // The schema runs first so that InBill and Goods exist before the inserts below are prepared.
  Check(sqlite3_exec(db, ReadText(SchemaPath()).c_str(), nullptr, nullptr, nullptr), db);
  // All 110,000 inserts share one transaction; without it SQLite would commit each step on its
  // own.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(
            db,
            "INSERT INTO InBill (BillNo, BillType, LrDate, LrTime, VendorCode, VendorName, BarCode, "
            "PluName, Spec, Unit, Remark, Counts) VALUES ('B', '入库', '2026-01-01', ?1, 'V1', '甲', "
            "?2, '矿泉水', '500ml', '瓶', '', 1)",
            -1, &st, nullptr),
        db);
  // Stored line i gets bar code "OLD<i>", date 2026-01-01 and time LrTime(i), the same three
  // values UploadBody sends when it repeats line i.
  for (int i = 0; i < kStoredLines; ++i) {
    const std::string t = LrTime(i), bar = "OLD" + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, because t and bar are destroyed at the end of
    // each pass.
    sqlite3_bind_text(st, 1, t.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, bar.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(st), db);
    // Resetting lets the same prepared statement run again with the next bindings.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_prepare_v2(
            db,
            "INSERT INTO Goods (PluCode, BarCode, PluName, Spec, Unit, Vendorcode, VendorName, JPrice, "
            "Price, GCount, Remark) VALUES (?1, ?2, '可口可乐 A&B', '330ml', '罐', 'V1', '甲', 1.5, 3, "
            "10, '100%')",
            -1, &st, nullptr),
        db);
  for (int i = 0; i < kGoodsRows; ++i) {
    // Row i gets code "P<i>" and bar code "69" followed by 1000000 + i; for example, i = 5 gives
    // "691000005". The other columns are constants, and their "&" and "%" exercise the reply's
    // escaping.
    const std::string code = "P" + std::to_string(i), bar = "69" + std::to_string(1000000 + i);
    sqlite3_bind_text(st, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, bar.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// Form encoding, blanks as "+", as a form encoder of the app sends it.
std::string Encode(const std::string& v) {
  return PercentEncode(v, kPercentForm);
}

// Builds one line object by concatenation; bar, date and time go in unescaped, so they must never
// contain a quote or a backslash.
std::string Line(const std::string& bar, const std::string& date, const std::string& time) {
  return R"({"UpBillNo":"U1","LrDate":")" + date + R"(","LrTime":")" + time + R"(","BarCode":")" + bar +
         R"(","VendorCode":"V1","VendorName":"甲","PluName":"矿泉水","Spec":"500ml","Unit":"瓶","Remark":"",)"
         R"("Counts":1})";
}

// 1,000 lines: every second one repeats a stored line.
std::string UploadBody(int batch) {
  std::string lines;
  for (int i = 0; i < kLinesPerUpload; ++i) {
    if (i) lines += ',';
    if (i % 2) {
      // For example, batch 2 and i = 3 give (1994 + 93) % 100000 = 2087, so the line repeats
      // stored "OLD2087" at LrTime(2087).
      const int old = (batch * 997 + i * 31) % kStoredLines;
      lines += Line("OLD" + std::to_string(old), "2026-01-01", LrTime(old));
    } else {
      // Even positions get bar code "NEW<batch>_<i>" and a later date, so they match no stored
      // line.
      lines += Line("NEW" + std::to_string(batch) + "_" + std::to_string(i), "2026-01-02", LrTime(i));
    }
  }
  const std::string js = "{\"goodsdetail\":[" + lines + "]}";
  // The JSON goes in the form field Js, percent-encoded; the other two fields need no encoding.
  return "Requesttype=1&SjSn=S1&Js=" + Encode(js);
}

// One keep-alive connection with its own io_context; every call is synchronous, so the io_context
// never needs to run.
class Client {
 public:
  // Connects in the constructor and throws if nothing is listening on g_port.
  Client() : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), g_port});
    // A read takes at most the buffer's free room; a reply read 512 bytes at a time would time the client.
    buffer_.reserve(64 * 1024);
  }
  std::string Post(const std::string& target, const std::string& body) {
    // Version 11 is HTTP/1.1, which keeps the connection open between requests.
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.keep_alive(true);
    req.body() = body;
    // Sets Content-Length from the body.
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // Raises the parser's body limit so a large goods reply is read whole instead of failing the
    // read.
    parser.body_limit(256 * 1024 * 1024);
    // buffer_ persists across calls, so any bytes read past one reply stay there for the next.
    http::read(socket_, buffer_, parser);
    return parser.release().body();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Opens the file main created, read-write and without create. Only BEGIN through COMMIT of each
// batch is added to its own clock.
void BM_ReferencePlainInserts(benchmark::State& state) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2((g_dir + "DB/QvInOut.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
  double seconds = 0;
  int64_t lines = 0;
  for (auto _ : state) {
    const int batch = ++g_batch;
    const auto start = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    // The statement is prepared and finalized inside every timed batch.
    Check(sqlite3_prepare_v2(
              db,
              "INSERT INTO InBill (BillNo, BillType, LrDate, LrTime, VendorCode, VendorName, BarCode, "
              "PluName, Spec, Unit, Remark, Counts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
              "?11, ?12)",
              -1, &st, nullptr),
          db);
    for (int i = 0; i < kLinesPerUpload; ++i) {
      // Bar codes "REF<batch>_<i>" never collide with stored, new or repeated upload lines.
      const std::string bar = "REF" + std::to_string(batch) + "_" + std::to_string(i), t = LrTime(i);
      // The twelve values follow ?1 to ?12 in order; Counts is bound as the text "1".
      const char* v[12] = {"U1",        "入库",   "2026-01-03", t.c_str(), "V1", "甲",
                           bar.c_str(), "矿泉水", "500ml",      "瓶",      "",   "1"};
      for (int k = 0; k < 12; ++k) sqlite3_bind_text(st, k + 1, v[k], -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    lines += kLinesPerUpload;
  }
  sqlite3_close(db);
  // The rate comes from the summed own clock and does not use the framework's timing.
  g_referenceLinesPerSecond = lines / seconds;
  state.counters["lines_per_s"] = g_referenceLinesPerSecond;
}

void BM_UploadStockIn(benchmark::State& state) {
  Client client;
  double seconds = 0;
  int64_t lines = 0;
  for (auto _ : state) {
    // Building the body is excluded from the framework's timing, and the own clock starts only
    // afterwards.
    state.PauseTiming();
    const std::string body = UploadBody(++g_batch);
    state.ResumeTiming();
    const auto start = Clock::now();
    // The timed span is one full request and its reply; the server's main-thread steps run on
    // main's event loop.
    const std::string reply = client.Post("/QVAPI/ZelBillup", body);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // Any other reply marks the run failed, with the reply as the message, but the loop keeps
    // going and still counts the lines.
    if (reply != "{\"code\":1,\"msg\":\"上传完成\"}") state.SkipWithError(reply.c_str());
    lines += kLinesPerUpload;
  }
  const double rate = lines / seconds;
  state.counters["lines_per_s"] = rate;
  // Only the even positions of each upload are new, so new lines are half of the line rate.
  state.counters["new_lines_per_s"] = rate / 2;
  // The ratio is reported only when the reference ran earlier in this process.
  if (g_referenceLinesPerSecond > 0) state.counters["vs_reference"] = rate / g_referenceLinesPerSecond;
}

// The reply's escaping of a value: the JSON string's inside (only " \ BS TAB LF FF CR escaped), then "&" to
// "%26" and "%" to "%%".
void AppendReplyValue(std::string& out, const char* p, size_t n) {
  // Bytes are copied or replaced one at a time, and other control and non-ASCII bytes pass
  // unchanged; for example, "A&B" becomes "A%%26B" and "100%" becomes "100%%".
  for (size_t i = 0; i < n; ++i) {
    switch (p[i]) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '&':
        out += "%%26";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += p[i];
    }
  }
}

// Member names in reply order; the last one, "Linenumber", carries the id column.
void BM_ReferenceDownloadCApi(benchmark::State& state) {
  static const char* const kMembers[] = {"PluCode", "BarCode",    "PluName",    "Spec",
                                         "Unit",    "Vendorcode", "VendorName", "JPrice",
                                         "Price",   "GCount",     "Remark",     "Linenumber"};
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2((g_dir + "DB/QvInOut.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
  double seconds = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "SELECT PluCode, BarCode, PluName, Spec, Unit, Vendorcode, VendorName, JPrice, "
                             "Price, GCount, Remark, id FROM Goods WHERE id > ?1",
                             -1, &st, nullptr),
          db);
    // Binding 0 to "id > ?1" selects every row, as the download's Linenumber=0 does.
    sqlite3_bind_int64(st, 1, 0);
    std::string reply = "{\"code\":\"1\",\"goodsdetail\":[";
    int rc;
    for (int r = 0; (rc = sqlite3_step(st)) == SQLITE_ROW; ++r) {
      // r counts rows, so only the first object has no leading comma.
      reply += r ? ",{" : "{";
      for (int i = 0; i < 12; ++i) {
        if (i) reply += ',';
        reply += '"';
        reply += kMembers[i];
        reply += "\":\"";
        // The text form of each column, so numbers appear as SQLite renders them. A NULL gives a
        // null pointer and an empty value between the quotes.
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        // The length is taken after sqlite3_column_text, so it is the length of that text.
        if (p) AppendReplyValue(reply, p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
        reply += '"';
      }
      reply += '}';
      ++rows;
    }
    // After the loop rc must be SQLITE_DONE; an error code throws.
    Check(rc, db);
    sqlite3_finalize(st);
    reply += "]}";
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(reply.data());
    // Only the first iteration's text is kept; the goods rows do not change, so later texts are
    // the same.
    if (g_referenceDownload.empty()) g_referenceDownload = std::move(reply);
  }
  sqlite3_close(db);
  g_referenceRowsPerSecond = rows / seconds;
  state.counters["rows_per_s"] = g_referenceRowsPerSecond;
}

void BM_DownloadGoods(benchmark::State& state) {
  Client client;
  double seconds = 0;
  int64_t downloads = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // A plain form body; none of its values need encoding.
    const std::string reply = client.Post("/QVAPI/Zelsync", "DownloadType=2&Linenumber=0&SjSn=S1");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // 28 is the length of the literal, so this checks that the reply starts with its first goods
    // object.
    if (reply.compare(0, 28, "{\"code\":\"1\",\"goodsdetail\":[{") != 0) state.SkipWithError("bad download");
    // Byte equality is checked only when the reference ran first in this process.
    if (!g_referenceDownload.empty() && reply != g_referenceDownload)
      state.SkipWithError("the download differs from the reference's text");
    benchmark::DoNotOptimize(reply.size());
    ++downloads;
  }
  state.counters["downloads_per_s"] = downloads / seconds;
  // Assumes every reply carried all kGoodsRows rows.
  state.counters["rows_per_s"] = downloads * double(kGoodsRows) / seconds;
  if (g_referenceRowsPerSecond > 0)
    state.counters["vs_reference"] = downloads * double(kGoodsRows) / seconds / g_referenceRowsPerSecond;
}

// Benchmarks run in registration order, so each reference runs before the case that reads its
// global rate.
BENCHMARK(BM_ReferencePlainInserts)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UploadStockIn)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceDownloadCApi)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DownloadGoods)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  KeepHeapForLargeReplies();  // as the program does
  QCoreApplication app(argc, argv);
  InitMainThread();
  char tmpl[] = "/tmp/qvbench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the folder's path.
  if (!mkdtemp(tmpl)) return 1;
  g_dir = std::string(tmpl) + "/";
  std::filesystem::create_directories(g_dir + "DB");
  // Both the environment variable and ExeDir point at the temporary folder.
  setenv("QV_EXE_DIR", g_dir.c_str(), 1);
  ExeDir = g_dir;
  ApiRootPath = "/QVAPI";
  CreateDatabase(g_dir + "DB/QvInOut.db");
  // The connection is opened once here and shared by the data module for the whole run.
  g_conn = dac::CreateConnection(TForm_main::LocalConnectionString(g_dir + "DB/QvInOut.db"));
  g_conn->Open();
  DataMdl = new TDataMdl(g_conn.get());
  // The store lives on main's stack and is unregistered with SetScanStore(nullptr) before main
  // returns.
  LocalScanStore store;
  SetScanStore(&store);
  g_server = std::make_unique<QvHttpServer>();
  g_server->SetOnRequest(HttpServerRequest);
  // Port 0 lets the system choose a free port, which is read back below.
  g_server->AddListener(0, false);
  g_server->Clone(7);
  g_port = g_server->Listeners().at(0).port;

  // QV_SCAN_UPLOADS=n (QV_SCAN_DOWNLOADS=n): exactly n uploads (downloads) under the name "profile_upload"
  // ("profile_download"), for instruction counting (bench/scan_callgrind.sh).
  if (const char* n = getenv("QV_SCAN_UPLOADS"))
    benchmark::RegisterBenchmark("profile_upload", BM_UploadStockIn)->Iterations(atoi(n))->UseRealTime();
  // Registered before Initialize with a fixed iteration count, in addition to the four benchmarks
  // above.
  if (const char* n = getenv("QV_SCAN_DOWNLOADS"))
    benchmark::RegisterBenchmark("profile_download", BM_DownloadGoods)->Iterations(atoi(n))->UseRealTime();
  benchmark::Initialize(&argc, argv);
  // The benchmarks are clients; this thread serves the main-thread steps of the handlers.
  std::thread runner([&] {
    // Benchmarks run on this thread; a quit queued to app makes app.exec() return after the last
    // one.
    benchmark::RunSpecifiedBenchmarks();
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  // The main thread runs the event loop that serves the handlers' main-thread steps until the
  // runner queues the quit.
  app.exec();
  runner.join();
  // Teardown runs in reverse order of setup: server, scan store, data module, connection, then the
  // folder.
  g_server->Shutdown(std::chrono::seconds(10), ProcessMainThreadQueue);
  g_server.reset();
  SetScanStore(nullptr);
  delete DataMdl;
  DataMdl = nullptr;
  g_conn.reset();
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
