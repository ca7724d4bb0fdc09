// 100,000 rows (integers, CJK text, a decimal, a date, NULLs) of a SQLite named connection through
// "/poststrzip" against "/poststr" of the same request plus zlib's compress2 of its "data" text in UTF-16LE,
// in the same run, over loopback (bodies read whole, no gzip); target: rows/s at least 0.9 of the reference.
// The service runs in a child process, so that each case reports the server's own peak resident memory.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QString>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/ProgramState.h"
#include "dac/Dac.h"
#include "platform/Base64.h"
#include "service/HttpServer.h"
#include "service/ServerRequest.h"
#include "service/UniConPool.h"

namespace {

// Rows RunService inserts and that each reply's code must equal; the item counters multiply
// iterations by it.
constexpr int kRows = 100000;
// Both cases send this same JSON request; it contains nothing that needs escaping.
const std::string kRequest =
    R"j({"function":"sqlfromstr","sql":"select id, name, price, day, note from goods","needfielddef":"1","needfieldname":"0"})j";

// Keeps only letters, digits, "-", "_" and "."; for example "+", "/" and "=" from Base64 become
// "%2B", "%2F" and "%3D".
std::string PercentEncode(const std::string& v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The QString's UTF-16 units in host byte order, two bytes each; for example, one CJK character of
// 3 UTF-8 bytes becomes 2 bytes.
std::string Utf16Le(const std::string& utf8) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return std::string(reinterpret_cast<const char*>(s.utf16()), static_cast<size_t>(s.size()) * 2);
}

// Allocates compressBound bytes, then shrinks to the size compress2 writes back into n; the output
// is a zlib stream.
std::string Compress(const std::string& bytes) {
  uLongf n = compressBound(bytes.size());
  std::string z(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()),
                bytes.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2");
  z.resize(n);
  return z;
}

// The service in its own process: a program folder with DB/bench.db, the named connection "default" on it.
void RunService(int portPipe, int stopPipe) {
  char tmpl[] = "/tmp/qv-sqlfn-bench-XXXXXX";
  const std::string folder = std::string(mkdtemp(tmpl)) + "/";
  std::filesystem::create_directories(folder + "DB");
  std::filesystem::create_directories(folder + "wwwroot");
  // Creates an empty file so that the connection opens an existing database file.
  std::ofstream(folder + "DB/bench.db").close();
  {
    auto c = dac::CreateConnection("Provider Name=SQLite;Database=" + folder + "DB/bench.db");
    c->Open();
    dac::Params none;
    c->Execute(
        "create table goods(id integer primary key, name varchar(40), price decimal(10,2), day date, note "
        "text)",
        none);
    // One transaction around all kRows inserts.
    c->StartTransaction();
    for (int i = 1; i <= kRows; ++i) {
      dac::Params p;
      p["id"].value = dac::Value::Int(i);
      p["name"].value = dac::Value::Text("商品名称" + std::to_string(i) + "号");
      // The fraction is always two digits from 10 to 99; for example, i = 1234 gives 1234 % 1000 =
      // 234 and 10 + 1234 % 90 = 74, so "234.74".
      p["price"].value = dac::Value::Text(std::to_string(i % 1000) + "." + std::to_string(10 + i % 90));
      // Days run from 2024-03-10 to 2024-03-28.
      p["day"].value = dac::Value::Text("2024-03-" + std::to_string(10 + i % 19));
      // Every third note is NULL.
      p["note"].value = i % 3 == 0 ? dac::Value::Null() : dac::Value::Text("备注 note " + std::to_string(i));
      c->Execute("insert into goods values(:id, :name, :price, :day, :note)", p);
    }
    c->Commit();
  }
  ExeDir = folder;
  ApiBaseDir = folder;
  ApiRootPath = "/QVAPI";
  // No sig parameters are needed, so the clients send unsigned requests.
  NeedSignature = false;
  NamedConnections.Set("default", "Provider Name=SQLite;Database=DB/bench.db");
  ConnectionPool = std::make_unique<TUniConnectionPool>(8, 0);
  auto server = std::make_unique<QvHttpServer>(1);
  server->AddListener(0, false);
  const uint16_t port = server->Listeners().at(0).port;
  server->SetOnRequest(HttpServerRequest);
  server->Clone(2);
  // The port is sent as the raw bytes of a uint16_t, and the parent reads exactly that size.
  if (write(portPipe, &port, sizeof port) != sizeof port) throw std::runtime_error("port pipe");
  char c;
  // The parent never writes, so this blocks until the parent's write end closes and read returns
  // 0.
  while (read(stopPipe, &c, 1) > 0) {
  }
  server->Shutdown(std::chrono::milliseconds(2000));
  server.reset();
  ConnectionPool.reset();
  std::filesystem::remove_all(folder);
}

// The destructor closes the stop pipe before waiting; waiting first would block forever, since the
// child leaves its read loop only on that close.
struct ServiceProcess {
  pid_t pid = -1;
  int stop = -1;
  uint16_t port = 0;
  ~ServiceProcess() {
    if (stop >= 0) close(stop);  // the child stops when the pipe closes
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  // Resets the child's peak resident size to its current one.
  void ResetPeak() const { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
  // Reads the child's VmHWM in kB from /proc and returns MiB, or 0 when no such line exists.
  double PeakMiB() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }
};

// Points at main's ServiceProcess from before the benchmarks run until main returns.
ServiceProcess* g_service = nullptr;

// One keep-alive connection; replies framed by Content-Length.
class Client {
 public:
  // Connects in the constructor and throws if the connection fails.
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~Client() { close(fd_); }
  // Only a POST gets Content-Length, so a GET sends no body.
  std::string Request(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& type = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!type.empty()) req += "Content-Type: " + type + "\r\n";
    if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      throw std::runtime_error("send");
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) Fill();
    const std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    // The header name is matched exactly, with this spelling and case; 16 is the length of
    // "Content-Length: ".
    const size_t cl = head.find("Content-Length: ");
    if (cl == std::string::npos) throw std::runtime_error("no Content-Length");
    const size_t length = std::stoull(head.substr(cl + 16));
    while (buf_.size() < length) Fill();
    std::string out = buf_.substr(0, length);
    buf_.erase(0, length);
    return out;
  }

 private:
  // Throws on a closed connection (recv returns 0) as well as on an error.
  void Fill() {
    char c[1 << 16];
    const ssize_t n = recv(fd_, c, sizeof c, 0);
    if (n <= 0) throw std::runtime_error("recv");
    buf_.append(c, static_cast<size_t>(n));
  }
  int fd_;
  std::string buf_;
};

// The prefix every good reply shares, that is {"code":100000,"msg":"ok","data":, followed by a
// quote for /poststrzip or "[" for /poststr.
const std::string kDataHead = "{\"code\":" + std::to_string(kRows) + ",\"msg\":\"ok\",\"data\":";

void BM_PostStrZip(benchmark::State& state) {
  Client c(g_service->port);
  // The request goes through UTF-16, then compress2, then Base64, then percent-encoding, into the
  // query field apoststr.
  const std::string target =
      "/QVAPI/poststrzip?apoststr=" + PercentEncode(Base64Encode(Compress(Utf16Le(kRequest))));
  c.Request("GET", target);  // both cases start with the database's pages in memory
  g_service->ResetPeak();
  for (auto _ : state) {
    const std::string reply = c.Request("GET", target);
    // Here data must be a string; the first unexpected reply ends the run.
    if (reply.rfind(kDataHead + "\"", 0) != 0) {
      state.SkipWithError(reply.substr(0, 200).c_str());
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["server_peak_MiB"] = g_service->PeakMiB();
  // Items per second is iterations times kRows.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PostStrZip)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PostStrPlusCompress2(benchmark::State& state) {
  Client c(g_service->port);
  // The untimed first request warms the database pages as the zip case does, before the peak is
  // reset.
  c.Request("POST", "/QVAPI/poststr", kRequest, "application/json");
  g_service->ResetPeak();
  for (auto _ : state) {
    const std::string reply = c.Request("POST", "/QVAPI/poststr", kRequest, "application/json");
    if (reply.rfind(kDataHead + "[", 0) != 0) {
      state.SkipWithError(reply.substr(0, 200).c_str());
      break;
    }
    // Data is the reply minus the prefix and its final character, the outer closing brace.
    const std::string data = reply.substr(kDataHead.size(), reply.size() - kDataHead.size() - 1);
    // Compressing on the client side is part of every timed reference iteration.
    const std::string z = Compress(Utf16Le(data));
    benchmark::DoNotOptimize(z.data());
  }
  state.counters["server_peak_MiB"] = g_service->PeakMiB();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PostStrPlusCompress2)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by the bare function name, which main looks up as "BM_PostStrZip" and
  // "BM_PostStrPlusCompress2".
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  // The child is made before anything starts a thread.
  int portPipe[2], stopPipe[2];
  // One pipe carries the port to the parent; the other only signals stop, by being closed.
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return 1;
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    // The kernel kills the child if the parent dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    try {
      RunService(portPipe[1], stopPipe[0]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "service: %s\n", e.what());
      // _exit skips atexit handlers and static destructors in the child.
      _exit(1);
    }
    _exit(0);
  }
  // The parent closes its copy of the write end, so if the child dies before writing, the read
  // below sees end of file.
  close(portPipe[1]);
  close(stopPipe[0]);
  ServiceProcess service;
  service.pid = pid;
  service.stop = stopPipe[1];
  // A short read means the child never sent its port.
  if (read(portPipe[0], &service.port, sizeof service.port) != sizeof service.port) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  close(portPipe[0]);
  g_service = &service;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.rates.count("BM_PostStrZip") && reporter.rates.count("BM_PostStrPlusCompress2")) {
    // The ratio of the two items-per-second rates; both cases move kRows rows per iteration.
    const double ratio = reporter.rates["BM_PostStrZip"] / reporter.rates["BM_PostStrPlusCompress2"];
    std::printf("/poststrzip / (/poststr + compress2): %.3f rows/s ratio (target 0.9: %s)\n", ratio,
                ratio >= 0.9 ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return 0;
}
