// A 64 MiB file fetched over loopback in "/getafilebycontinue" chunks of 1 MiB against the same file as one
// static GET, in the same run; target: the chunked download at least 0.5 of the static one's bytes per
// second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/ProgramState.h"
#include "service/HttpServer.h"
#include "service/ServerRequest.h"

namespace {

// 64 MiB is 67,108,864 bytes, an exact multiple of kChunkBytes, so one download is 64 chunks of 1
// MiB each.
constexpr int64_t kFileBytes = 64 << 20;
constexpr int64_t kChunkBytes = 1 << 20;

// Writes the test file, points the program's folder globals at the temporary directory and starts
// the server on a port the system picks.
struct Service {
  Service() {
    char tmpl[] = "/tmp/qv-file-bench-XXXXXX";
    folder = std::string(mkdtemp(tmpl)) + "/";
    std::filesystem::create_directories(folder + "wwwroot");
    // Each byte is the low 8 bits of i * 131; the 1 MiB block is written 64 times.
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    std::ofstream f(folder + "wwwroot/big.bin", std::ios::binary);
    for (int64_t i = 0; i < kFileBytes / static_cast<int64_t>(block.size()); ++i) f << block;
    f.close();
    // The globals are set before the server starts, so requests resolve paths under the temporary
    // folder.
    ExeDir = folder;
    ApiBaseDir = folder;
    ApiRootPath = "/QVAPI";
    server = std::make_unique<QvHttpServer>(1);
    // Port 0 lets the system choose, and the real port is read back from the first listener.
    server->AddListener(0, false);
    port = server->Listeners().at(0).port;
    server->SetOnRequest(HttpServerRequest);
    server->Clone(2);
  }
  ~Service() {
    server->Shutdown(std::chrono::milliseconds(5000));
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::unique_ptr<QvHttpServer> server;
  uint16_t port = 0;
};

// A function-local static, built by whichever benchmark calls it first and destroyed at exit, when
// shutdown waits up to 5 seconds.
Service& TheService() {
  static Service s;
  return s;
}

// One keep-alive connection; replies framed by Content-Length.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~Client() { close(fd_); }
  // The body's length.
  int64_t Get(const std::string& target) {
    // No "Connection: close" header, so the same connection carries every request.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      throw std::runtime_error("send");
    // Reads until the blank line ends the headers; any bytes after it are the start of the body.
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) Fill();
    const std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    // Matches this exact spelling and capitalization; a reply without it throws.
    const size_t cl = head.find("Content-Length: ");
    if (cl == std::string::npos) throw std::runtime_error("no Content-Length");
    // stoll stops at the \r after the digits.
    const int64_t length = std::stoll(head.substr(cl + 16));
    // Body bytes that are already buffered are counted and dropped; recv is then capped at length
    // - got, so no bytes of a later reply are read. For example 3,000 buffered bytes of a 1 MiB
    // body leave 1,045,576 to read in pieces of at most 64 KiB.
    int64_t got = static_cast<int64_t>(buf_.size());
    buf_.clear();
    char chunk[1 << 16];
    // The body is thrown away; only its length is checked.
    while (got < length) {
      const ssize_t n = recv(fd_, chunk, std::min<int64_t>(sizeof chunk, length - got), 0);
      if (n <= 0) throw std::runtime_error("recv");
      got += n;
    }
    return length;
  }

 private:
  void Fill() {
    char c[4096];
    const ssize_t n = recv(fd_, c, sizeof c, 0);
    if (n <= 0) throw std::runtime_error("recv");
    buf_.append(c, static_cast<size_t>(n));
  }
  int fd_;
  std::string buf_;
};

// One connection is shared by all iterations; SetBytesProcessed makes the library report
// bytes_per_second.
void BM_StaticGet(benchmark::State& state) {
  Client c(TheService().port);
  for (auto _ : state)
    if (c.Get("/big.bin") != kFileBytes) state.SkipWithError("short static reply");
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_StaticGet)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChunkedGet(benchmark::State& state) {
  Client c(TheService().port);
  for (auto _ : state) {
    // havesize runs 0, 1 MiB, …, 63 MiB, so there are 64 requests, each expected to return exactly
    // 1 MiB.
    for (int64_t have = 0; have < kFileBytes; have += kChunkBytes)
      if (c.Get("/QVAPI/getafilebycontinue?path=wwwroot/&filename=big.bin&havesize=" +
                std::to_string(have)) != kChunkBytes)
        state.SkipWithError("short chunk");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ChunkedGet)->UseRealTime()->Unit(benchmark::kMillisecond);

// Saves each run's bytes_per_second counter under its function name, then prints as the console
// reporter normally does.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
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
  if (reporter.rates.count("BM_StaticGet") && reporter.rates.count("BM_ChunkedGet")) {
    // For example 800 MB/s chunked over 1,600 MB/s static gives 0.5, which meets the target.
    const double ratio = reporter.rates["BM_ChunkedGet"] / reporter.rates["BM_StaticGet"];
    std::printf("chunked download / static GET: %.3f (target 0.5: %s)\n", ratio,
                ratio >= 0.5 ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return 0;
}
