// "/sql" of 100,000 rows (integers, CJK text, a decimal, a date, NULLs), signed, over loopback HTTP, the
// body read whole without gzip: on SQLite against `sqlite3 -json` of the same query into /dev/null, and on
// a PostgreSQL named connection against `select json_agg(t)::text` of the same rows through libpq, each
// pair in the same run. Targets: rows/s at least the reference's (vs_reference >= 1.0). Peak memory: the
// process's resident peak during each benchmark (reset before it), the sqlite3 child's own peak.
//
// PostgreSQL comes from tests/support/db_servers.sh (a server of its own on a free loopback port, stopped
// at the end, and by the script's watchdog should this process end early).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "service/ApiGate.h"
#include "service/HttpServer.h"
#include "service/ServerRequest.h"
#include "service/SqlHandlers.h"
#include "service/UniConPool.h"

// Passed to posix_spawnp, so each child gets this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Must match the row count in kRowsSql and in the generate_series bound, and the reply's code that
// RunSql checks.
constexpr int kRows = 100000;
const char* const kApp = "qvclient";
// The app key stored in open_api and used by SignedSql to sign every request.
const char* const kKey = "0123456789abcdef0123456789abcdef";
// All four cases run this query, ordered by id.
const char* const kQuery = "select id, big, name, price, made, note from b order by id";

std::string g_dir;
std::string g_dbServers;  // the folder of db_servers.sh, "" when PostgreSQL did not start
// libpq keyword form of the PostgreSQL connection string; empty means the PostgreSQL pair is
// skipped.
std::string g_pgConninfo;
uint16_t g_port = 0;
// Set by the reference benchmarks; 0 means that reference did not run, and no vs_reference is
// reported.
double g_sqliteReference = 0, g_pgReference = 0;

// The parent of this file's folder, found through __FILE__.
std::string SourceDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

// Runs argv[0] with argv, stdout to outPath when given; its exit status, and its peak memory in KiB.
int Run(const std::vector<std::string>& args, const std::string& outPath = "", long* peakKiB = nullptr) {
  // argv points into the strings in args, so args must outlive the spawn; posix_spawnp expects the
  // closing null.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Redirects stdout only when a path is given; with no O_CREAT the file must already exist, as
  // /dev/null does.
  if (!outPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0].
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // A failed spawn, a failed wait and an abnormal exit all return -1.
  if (rc != 0) return -1;
  int status = 0;
  rusage ru{};
  // wait4 reports resource use for this child alone; on Linux ru_maxrss is in KiB.
  if (wait4(pid, &status, 0, &ru) < 0) return -1;
  if (peakKiB) *peakKiB = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The resident peak of this process is reset, so that each benchmark reports its own.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
// Reads VmHWM, given in kB; stod skips the leading blanks and stops at " kB". For example, "VmHWM:
// 204800 kB" gives 200.0. It returns 0 when no such line exists.
double PeakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// One GET over a new loopback connection; the whole reply body (no gzip asked for), "" on a failure.
std::string Get(const std::string& target) {
  // A new connection for every call; with "Connection: close" the server's close ends the recv
  // loop, so no Content-Length parsing is needed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send leaves got empty, so the
    // call returns "".
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      // Reserves 16 MiB up front so appending the reply seldom reallocates.
      got.reserve(16 << 20);
      char buf[1 << 16];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t body = got.find("\r\n\r\n");
  // Only a reply whose status line starts "HTTP/1.1 200" and whose headers end counts; the headers
  // are dropped.
  if (got.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return "";
  return got.substr(body + 4);
}

// The same list, in the order sql, cnstr, appid, timestamp, forms both the query string and the
// signature input; sig goes last and is not part of its own input.
std::string SignedSql(const std::string& sql, const std::string& cnstr) {
  // The sql is encoded before signing, so the signature covers the encoded form; cnstr is added as
  // it stands.
  RequestParams entries = {"sql=" + PercentEncode(sql, kPercentUnreserved)};
  if (!cnstr.empty()) entries.push_back("cnstr=" + cnstr);
  entries.push_back(std::string("appid=") + kApp);
  // Each call takes a fresh timestamp, so every iteration is signed anew.
  entries.push_back("timestamp=" + std::to_string(static_cast<long long>(std::time(nullptr))));
  std::string target = "/QVAPI/sql";
  for (size_t i = 0; i < entries.size(); ++i) {
    target += i ? "&" : "?";
    target += entries[i];
  }
  return target + "&sig=" +
         PercentEncode(ComputeApiSignature(entries, "GET", "sig", kKey, "/QVAPI/sql"), kPercentUnreserved);
}

void RunSql(benchmark::State& state, const std::string& cnstr, double reference) {
  // The sql parameter is a JSON array of one statement; kQuery has no quotes, so nothing needs
  // escaping.
  const std::string sql = std::string("[\"") + kQuery + "\"]";
  // A good reply starts with result "1" whose code is the row count, that is {"1":{"code":100000,.
  const std::string head = "{\"1\":{\"code\":" + std::to_string(kRows) + ",";
  // Reset before the loop, so peak_MiB covers this benchmark only, including the in-process
  // server's threads.
  ResetPeak();
  double seconds = 0;
  int64_t rows = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // Signing stays outside the timed span.
    const std::string target = SignedSql(sql, cnstr);
    const auto start = Clock::now();
    const std::string body = Get(target);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // The first unexpected reply ends the benchmark, with at most 200 characters of it as the
    // message.
    if (body.rfind(head, 0) != 0) {
      state.SkipWithError(("unexpected reply: " + body.substr(0, 200)).c_str());
      return;
    }
    // Only the last reply's size is kept.
    bytes = body.size();
    rows += kRows;
  }
  const double rate = rows / seconds;
  state.counters["rows_per_s"] = rate;
  state.counters["reply_MiB"] = bytes / 1048576.0;
  state.counters["peak_MiB"] = PeakMiB();
  if (reference > 0) state.counters["vs_reference"] = rate / reference;
}

void BM_ReferenceSqlite3Json(benchmark::State& state) {
  double seconds = 0;
  int64_t rows = 0;
  long peak = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The sqlite3 shell must be on PATH; its JSON goes to /dev/null, and peak holds the last run's
    // child peak.
    if (Run({"sqlite3", "-json", g_dir + "DB/bench.db", kQuery}, "/dev/null", &peak) != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    rows += kRows;
  }
  g_sqliteReference = rows / seconds;
  state.counters["rows_per_s"] = g_sqliteReference;
  state.counters["peak_MiB"] = peak / 1024.0;
}

void BM_SqlRouteSqlite(benchmark::State& state) {
  RunSql(state, "", g_sqliteReference);
}

void BM_ReferencePgJsonAgg(benchmark::State& state) {
  if (g_pgConninfo.empty()) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  PGconn* pg = PQconnectdb(g_pgConninfo.c_str());
  if (PQstatus(pg) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(pg));
    PQfinish(pg);
    return;
  }
  // json_agg returns all rows as one text value in one row.
  const std::string sql = std::string("select json_agg(t)::text from (") + kQuery + ") t";
  ResetPeak();
  double seconds = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    PGresult* r = PQexec(pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQgetlength(r, 0, 0) > 0;
    std::string text(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
    benchmark::DoNotOptimize(text.data());
    PQclear(r);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("json_agg failed");
      break;
    }
    rows += kRows;
  }
  PQfinish(pg);
  // 0 when no time was measured.
  g_pgReference = seconds > 0 ? rows / seconds : 0;
  state.counters["rows_per_s"] = g_pgReference;
  state.counters["peak_MiB"] = PeakMiB();
}

void BM_SqlRoutePostgres(benchmark::State& state) {
  if (g_pgConninfo.empty()) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  // "pg" is the named connection StartPostgres registered.
  RunSql(state, "pg", g_pgReference);
}

BENCHMARK(BM_ReferenceSqlite3Json)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SqlRouteSqlite)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferencePgJsonAgg)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SqlRoutePostgres)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The rows: every third note and every seventh date NULL.
const char* const kRowsSql =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
    "INSERT INTO b SELECT i, 3000000000 + i, '商品名称 ' || i || ' 可口可乐', (i % 10000) / 100.0 + 0.25, "
    "CASE WHEN i % 7 = 0 THEN NULL ELSE date('2024-01-01', '+' || (i % 365) || ' days') END, "
    "CASE WHEN i % 3 = 0 THEN NULL ELSE 'note ' || i END FROM n";

// One sqlite3_exec runs the whole script: the open_api row that signed requests are checked
// against, table b, and the single recursive insert of kRows rows.
void MakeSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  const std::string sql = std::string(
                              "create table open_api(app_id text, app_key text);"
                              "insert into open_api values('") +
                          kApp + "','" + kKey +
                          "');"
                          "create table b(id integer primary key, big bigint, name varchar(40), "
                          "price decimal(10,2), made date, note varchar(20));" +
                          kRowsSql;
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// Splits each line at its first "="; lines without one are ignored, and a later duplicate key
// wins.
std::map<std::string, std::string> ReadEnv(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// libpq's keyword form of the fixture's connection string (its values have no blanks or quotes).
std::string Conninfo(const std::string& cs) {
  // Items are split at ";" and then at their first "="; a missing key gives an empty value through
  // operator[]. For example, "Server=h;Port=p;Database=d" gives "host=h port=p dbname=d user=
  // password=".
  std::map<std::string, std::string> items;
  size_t i = 0;
  while (i < cs.size()) {
    size_t semi = cs.find(';', i);
    if (semi == std::string::npos) semi = cs.size();
    const std::string item = cs.substr(i, semi - i);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) items[item.substr(0, eq)] = item.substr(eq + 1);
    i = semi + 1;
  }
  return "host=" + items["Server"] + " port=" + items["Port"] + " dbname=" + items["Database"] +
         " user=" + items["User ID"] + " password=" + items["Password"];
}

bool StartPostgres() {
  g_dbServers = g_dir + "dbservers";
  // The start command writes servers.env into the folder given as its last argument.
  if (Run({"bash", SourceDir() + "/tests/support/db_servers.sh", "start", g_dbServers}) != 0) return false;
  auto env = ReadEnv(g_dbServers + "/servers.env");
  if (env["POSTGRES"].empty()) return false;
  g_pgConninfo = Conninfo(env["POSTGRES"]);
  // The same columns and values as the SQLite table b, using numeric for the decimal and
  // generate_series for the rows; analyze runs last.
  PGconn* pg = PQconnectdb(g_pgConninfo.c_str());
  const std::string sql =
      "create table b(id integer primary key, big bigint, name varchar(40), price numeric(10,2), made date, "
      "note varchar(20));"
      "insert into b select i, 3000000000 + i, '商品名称 ' || i || ' 可口可乐', (i % 10000) / 100.0 + 0.25, "
      "case when i % 7 = 0 then null else date '2024-01-01' + (i % 365) end, "
      "case when i % 3 = 0 then null else 'note ' || i end from generate_series(1, 100000) i;"
      "analyze b";
  PGresult* r = PQexec(pg, sql.c_str());
  // Many statements in one PQexec report the last one's status, here that of analyze.
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) std::fprintf(stderr, "sql_bench: %s\n", PQresultErrorMessage(r));
  PQclear(r);
  PQfinish(pg);
  if (!ok) return false;
  // The named connection keeps the original connection string, not the libpq form.
  NamedConnections.Set("pg", env["POSTGRES"]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KeepHeapForLargeReplies();  // as the program does
  QCoreApplication app(argc, argv);
  char tmpl[] = "/tmp/qvbench-sql-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = std::string(tmpl) + "/";
  {
    ExeDir = g_dir;
    ApiRootPath = "/QVAPI";
    std::filesystem::create_directories(g_dir + "DB");
    std::filesystem::create_directories(g_dir + "wwwroot");
    MakeSqlite(g_dir + "DB/bench.db");
    // Cleared first, so only the names set in this run exist.
    NamedConnections.Clear();
    NamedConnections.Set("default", "Provider Name=SQLite;Database=DB/bench.db");
    if (!StartPostgres()) {
      std::fprintf(stderr, "sql_bench: PostgreSQL did not start; its pair is skipped\n");
      g_pgConninfo.clear();
    }
    ConnectionPool = std::make_unique<TUniConnectionPool>(4, 0);
    // Every /sql request must carry a valid sig, which SignedSql supplies.
    NeedSignature = true;
    QvHttpServer server(1, {});
    server.AddListener(0, false);
    // Port 0 above let the system choose; the benchmarks read it from g_port.
    g_port = server.Listeners().at(0).port;
    server.SetOnRequest(HttpServerRequest);
    server.Clone(3);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The server stops before the pool it draws connections from is released.
    server.Shutdown(std::chrono::milliseconds(5000));
    ConnectionPool.reset();
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }
  // g_dbServers is set as soon as StartPostgres begins, so the stop command runs whenever a start
  // was attempted.
  if (!g_dbServers.empty()) Run({"bash", SourceDir() + "/tests/support/db_servers.sh", "stop", g_dbServers});
  std::filesystem::remove_all(g_dir);
  return 0;
}
