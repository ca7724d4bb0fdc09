// QvHttpServer: the facade over the server's parts in service/http/.
#include "service/HttpServer.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <mutex>

#include "platform/MainThread.h"
#include "service/UrlCoding.h"
#include "service/http/Failure.h"
#include "service/http/Listener.h"
#include "service/http/ServerCore.h"

using qvhttp::ReportFailure;
namespace beast = qvhttp::beast;
namespace net = qvhttp::net;
namespace ssl = qvhttp::ssl;

namespace {

// 2^20 = 1048576 bytes, the M_MMAP_THRESHOLD given below.
constexpr int kLargeBlockBytes = 1 << 20;

// Raises the soft descriptor limit to the hard one, once; returns the limit, SIZE_MAX when there is none.
size_t RaiseOpenFileLimit() {
  static std::once_flag once;
  // call_once limits the raise to the first construction. A failed setrlimit is ignored, and the
  // limit read afterwards is whatever stands.
  std::call_once(once, [] {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  });
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

constexpr const char* kNotAPortText = "不是有效的端口号";
constexpr const char* kNoCertificateText = "没有可用的 HTTPS 证书";
constexpr const char* kServerEndedText = "服务已停止";

// The common reasons in the operator's words; any other as the system words it.
std::string PortFailureReason(const beast::error_code& ec) {
  // Each case compares against a portable error condition, so the same reason is given whatever
  // the platform's own code.
  if (ec == net::error::address_in_use) return "地址已被占用";
  if (ec == net::error::access_denied || ec == boost::system::errc::operation_not_permitted)
    return "权限不够";
  if (ec == boost::system::errc::address_not_available) return "无法指定被请求的地址";
  if (ec == net::error::no_descriptors) return "打开的文件过多";
  return ec.message();
}

// Blocks of a megabyte and more (bodies, WebSocket messages, replies) are mapped apart and go back to the
// system when freed, once. Left to itself the allocator raises that threshold to the size of the large
// blocks freed and keeps later ones in its arenas: under a WebSocket flood the process held about twice
// the in-flight budget, and kept it.
void ReturnLargeBlocksToTheSystem() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); });
}

}  // namespace

// --- QvHttpServer

QvHttpServer::QvHttpServer(int webSocketThreads, QvHttpLimits limits)
    : core_(std::make_shared<qvhttp::ServerCore>(webSocketThreads, limits)) {
  // descriptorLimit records the soft limit in force after the raise.
  core_->descriptorLimit = RaiseOpenFileLimit();
  ReturnLargeBlocksToTheSystem();
}

QvHttpServer::~QvHttpServer() {
  // A finished server needs nothing more. Otherwise the stop is tried with the standard grace
  // period; on the main thread the main-thread queue is pumped while waiting, so a request that
  // waits on that thread can still finish.
  if (core_->finished) return;
  if (Shutdown(kStopGracePeriod, IsMainThread() ? std::function<void()>(ProcessMainThreadQueue) : nullptr))
    return;
  // Requests that never end: the process is going away; their threads are left to it.
  core_->AbandonThreads();
}

bool QvHttpServer::AddUrl(const std::string& portText, bool https, std::string* reason) {
  // ParsePortText gives 0 for any text outside 1..65535, so 0 serves as the failure value.
  uint16_t port = ParsePortText(portText);
  if (port == 0) {
    ReportFailure(https ? "https port" : "http port", "not a port: \"" + portText + "\"");
    if (reason) *reason = kNotAPortText;
    return false;
  }
  return AddListener(port, https, reason);
}

bool QvHttpServer::AddListener(uint16_t port, bool https, std::string* reason) {
  // A finished server opens no more listeners, and HTTPS needs a successful SetTlsCertificate
  // first.
  if (core_->finished) {
    if (reason) *reason = kServerEndedText;
    return false;
  }
  if (https && !core_->tls) {
    if (reason) *reason = kNoCertificateText;
    return false;
  }
  beast::error_code ec;
  if (core_->OpenListener(port, https, &ec)) return true;
  if (reason) *reason = PortFailureReason(ec);
  return false;
}

bool QvHttpServer::AddUrlWebSocket(const std::string& root, const std::string& portText,
                                   std::string* reason) {
  uint16_t port = ParsePortText(portText);
  if (port == 0) {
    if (reason) *reason = kNotAPortText;
    return false;
  }
  // "/" plus the lower-cased root with its trailing slashes dropped: root "Ws/" gives "/ws", and
  // an empty root gives "/".
  core_->wsPath = "/" + qvurl::AsciiLower(root);
  while (core_->wsPath.size() > 1 && core_->wsPath.back() == '/') core_->wsPath.pop_back();
  // A port is recorded once, however often it is registered.
  if (std::find(core_->wsPorts.begin(), core_->wsPorts.end(), port) == core_->wsPorts.end())
    core_->wsPorts.push_back(port);
  // The WebSocket URL registers its port like any URL when no AddUrl did.
  for (auto& l : Listeners())
    if (l.port == port && !l.https) return true;
  return AddListener(port, false, reason);
}

void QvHttpServer::RegisterProtocol(QvWebSocketProtocol protocol) {
  core_->protocol = std::move(protocol);
  core_->hasProtocol = true;
}

void QvHttpServer::RegisterCompress(size_t minSize) {
  core_->compressMin = minSize;
}

bool QvHttpServer::SetTlsCertificate(const std::string& certFile, const std::string& keyFile,
                                     std::string* error) {
  // file tracks which of the two files is being loaded, so the error names the certificate or the
  // key.
  const std::string* file = &certFile;
  try {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    ctx->use_certificate_chain_file(certFile);
    file = &keyFile;
    ctx->use_private_key_file(keyFile, ssl::context::pem);
    // The new context replaces the server's only when both files have loaded; a failure leaves any
    // earlier one in place.
    core_->tls = std::move(ctx);
    return true;
  } catch (const boost::system::system_error& e) {
    // The library's reason without the name of the call.
    if (error) *error = *file + ": " + e.code().message();
    ReportFailure("tls certificate", e.what());
    return false;
  } catch (const std::exception& e) {
    if (error) *error = *file + ": " + e.what();
    ReportFailure("tls certificate", e.what());
    return false;
  }
}

void QvHttpServer::SetOnRequest(RequestCallback callback) {
  core_->onRequest = std::move(callback);
}

void QvHttpServer::Clone(int extraThreads) {
  if (core_->finished) return;
  // The first call starts the listeners and one thread plus extraThreads; later calls only add
  // extraThreads. A negative count counts as 0.
  if (!core_->started) {
    core_->started = true;
    std::lock_guard lock(core_->listenersMutex);
    for (auto& l : core_->listeners) l->Start();
    core_->StartThreads(1 + std::max(0, extraThreads));
    return;
  }
  core_->StartThreads(std::max(0, extraThreads));
}

void QvHttpServer::SetMaxConnections(size_t maxConnections) {
  core_->maxConnections = maxConnections;
}

// Stops accepting, tells each live session the server is stopping, then waits in rounds and calls
// pump in each one. The wait ends when no request is active and either no session is left or the
// quiet has lasted stopDrainWait. When grace runs out with requests still active, a given overdue
// callback earns one more grace period and is called every kStopOverdueRepeat; otherwise the wait
// ends.
bool QvHttpServer::Shutdown(std::chrono::milliseconds grace, const std::function<void()>& pump,
                            const std::function<void()>& overdue) {
  qvhttp::ServerCore& c = *core_;
  if (c.finished) return true;
  std::vector<ListenerInfo> served = Listeners();
  c.stopping = true;
  c.CloseListeners();
  for (auto& s : c.LiveSessions()) s->ServerStopping();
  auto deadline = std::chrono::steady_clock::now() + grace;
  // Reset whenever a request is active, so stopDrainWait counts an unbroken quiet spell.
  std::optional<std::chrono::steady_clock::time_point> idleSince;
  bool overdueBegun = false;
  std::chrono::steady_clock::time_point nextOverdue;
  for (;;) {
    if (pump) pump();
    auto now = std::chrono::steady_clock::now();
    if (c.activeRequests.Load() == 0) {
      if (!idleSince) idleSince = now;
      if (c.SessionCount() == 0 || now - *idleSince >= c.limits.stopDrainWait) break;
    } else {
      idleSince.reset();
      if (now >= deadline) {
        if (!overdue || overdueBegun) break;
        overdueBegun = true;
        deadline = now + grace;
      }
      if (overdueBegun && now >= nextOverdue) {
        overdue();
        nextOverdue = std::chrono::steady_clock::now() + kStopOverdueRepeat;
      }
    }
    std::unique_lock lock(c.waitMutex);
    // The 2 ms bound makes each round end even without a notification, so pump runs and the clock
    // is checked.
    c.waitCv.wait_for(lock, std::chrono::milliseconds(2));
  }
  // served was taken before the listeners closed, so the same ports are reopened with the same
  // schemes.
  if (c.activeRequests.Load() > 0) {
    // Clients are still being served: the stop fails and the server goes on as it was.
    c.stopping = false;
    {
      std::lock_guard lock(c.listenersMutex);
      c.listeners.clear();
    }
    for (const auto& l : served) c.OpenListener(l.port, l.https);
    return false;
  }
  // Threads are ended only once no request is active, so no handler is cut off part-way.
  c.EndThreads();
  return true;
}

std::vector<QvHttpServer::ListenerInfo> QvHttpServer::Listeners() const {
  std::vector<ListenerInfo> out;
  std::lock_guard lock(core_->listenersMutex);
  for (auto& l : core_->listeners) out.push_back({l->Port(), l->Https()});
  return out;
}

size_t QvHttpServer::ConnectionCount() const {
  return core_->connections.load();
}
size_t QvHttpServer::ConnectionLimit() const {
  return core_->ConnectionCap();
}
int QvHttpServer::ActiveRequestCount() const {
  return static_cast<int>(core_->activeRequests.Load());
}
uint64_t QvHttpServer::InFlightBytes() const {
  return core_->inFlightBytes.load();
}
bool QvHttpServer::Stopping() const {
  return core_->stopping.load();
}
int QvHttpServer::RequestThreadCount() const {
  return core_->lanes.ThreadCount();
}
const QvHttpLimits& QvHttpServer::Limits() const {
  return core_->limits;
}

// Digits only and at most five of them, so v stays at or below 99999 and cannot overflow. "0",
// "+80", " 80" and "65536" all give 0.
uint16_t ParsePortText(const std::string& portText) {
  if (portText.empty() || portText.size() > 5) return 0;
  unsigned v = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}
