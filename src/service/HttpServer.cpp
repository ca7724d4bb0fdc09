// The Beast server behind QvHttpServer, shaped as Beast's advanced server: a listener per port, a session
// class per kind of connection (plain HTTP, HTTPS, WebSocket) that owns its stream and its lifetime, the
// request callback as a function from a request context to a status, limits as named values
// (QvHttpLimits), and failures reported in one place (ReportFailure).
#include "service/HttpServer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/MainThread.h"
#include "service/StaticFiles.h"
#include "service/UrlCoding.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// zlib levels: replies made per request are compressed fast (as nginx's default level); a static file is
// compressed once and then served from memory, so it gets the better ratio.
constexpr int kGzipLevelDynamic = 1;
constexpr int kGzipLevelStatic = 6;
// Bytes of a body (a static file read from disk, or a long text) per write.
constexpr size_t kStaticFileChunk = 256 * 1024;
// Closing a TLS connection waits this long for the peer's close_notify.
constexpr std::chrono::milliseconds kTlsShutdownTimeout{1000};
// After a successful Shutdown, the threads get this long to run out of work before the loop is stopped.
constexpr std::chrono::milliseconds kThreadExitWait{2000};
// Files from this size on go out by sendfile(2) on plain connections (no copy through the process); smaller
// ones are read and written with their header in one call.
constexpr uint64_t kSendfileMinBytes = 16 * 1024;
// A closing connection reads and drops what its client still sends for this long, so that the last reply is
// not lost to a reset (nginx: lingering_close).
constexpr std::chrono::milliseconds kLingerTimeout{2000};
// Once no request is in progress, a stop gives the replies still going out this long before it cuts them.
constexpr std::chrono::milliseconds kStopDrainWait{1000};
// Accepting again after the process ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

// The one place where the server reports what went wrong. Errors that are part of normal life (a client
// that went away, a timeout, a stop) are not reported.
bool IsRoutine(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe || ec == beast::error::timeout ||
         ec == net::error::not_connected || ec == net::error::bad_descriptor ||
         ec == websocket::error::closed || ec == ssl::error::stream_truncated ||
         ec.category() == net::error::get_ssl_category() || ec == http::error::partial_message ||
         ec == net::error::connection_aborted;
}

void ReportFailure(const char* where, const std::string& what) {
  std::fprintf(stderr, "qv-http: %s: %s\n", where, what.c_str());
}

void ReportFailure(const char* where, const beast::error_code& ec) {
  if (!IsRoutine(ec)) ReportFailure(where, ec.message());
}

// The Date header, made once a second per thread, with English names whatever the locale.
const std::string& DateHeaderNow() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = time(nullptr);
  if (now != last) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = buf;
    last = now;
  }
  return text;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Walks the "Name: value" lines of OutCustomHeaders (CR LF or LF). Lines without a valid name, or with a
// line break inside, are dropped, so that no text a handler writes can add a line of its own to the reply.
template <class F>
void ForEachHeaderLine(std::string_view lines, F&& f) {
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find('\n', pos);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (value.find('\r') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
    f(name, value);
  }
}

std::string HeaderLineValue(std::string_view lines, std::string_view wanted) {
  std::string out;
  bool found = false;
  ForEachHeaderLine(lines, [&](std::string_view name, std::string_view value) {
    if (!found && qvurl::AsciiIEquals(name, wanted)) {
      out.assign(value);
      found = true;
    }
  });
  return out;
}

// One reply on its way out. The header is written by hand, so that the header lines go out exactly in the
// order the callback wrote them (the common block, then the preflight lines); the body is a text, a shared
// text (a cached compressed file) or a file read kStaticFileChunk bytes at a time, never whole.
struct OutReply {
  std::string head;
  std::string body;
  std::shared_ptr<const std::string> sharedBody;
  std::shared_ptr<TStaticFile> file;
  int fd = -1;  // file->fd
  uint64_t fileSize = 0, fileOffset = 0;
  std::unique_ptr<char[]> chunk;
  size_t bodyOffset = 0;
  size_t headOffset = 0;  // of the header, sent by hand before sendfile
  bool headSent = false;
  bool headOnly = false;  // HEAD: the length is told, the body is not sent
  uint64_t BodySize() const { return fd >= 0 ? fileSize : sharedBody ? sharedBody->size() : body.size(); }
};

// The status line, Date, the callback's lines (framing lines of its own are left out), then Content-Type,
// Content-Encoding, Content-Length and Connection as needed.
void BuildHead(OutReply& r, unsigned code, unsigned version, bool keepAlive, std::string_view customLines,
               std::string_view contentType, bool gzipped) {
  std::string& h = r.head;
  h.reserve(512 + customLines.size());
  h += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  h += std::to_string(code);
  h += ' ';
  std::string_view reason = http::obsolete_reason(http::int_to_status(code));
  h.append(reason.empty() || reason.front() == '<' ? std::string_view("Status") : reason);
  h += "\r\nDate: ";
  h += DateHeaderNow();
  h += "\r\n";
  ForEachHeaderLine(customLines, [&](std::string_view name, std::string_view value) {
    if (qvurl::AsciiIEquals(name, "Content-Length") || qvurl::AsciiIEquals(name, "Transfer-Encoding") ||
        qvurl::AsciiIEquals(name, "Connection") || qvurl::AsciiIEquals(name, "Date") ||
        (!contentType.empty() && qvurl::AsciiIEquals(name, "Content-Type")) ||
        (gzipped && qvurl::AsciiIEquals(name, "Content-Encoding")))
      return;
    h.append(name);
    h += ": ";
    h.append(value);
    h += "\r\n";
  });
  if (!contentType.empty()) {
    h += "Content-Type: ";
    h.append(contentType);
    h += "\r\n";
  }
  if (gzipped) h += "Content-Encoding: gzip\r\n";
  h += "Content-Length: ";
  h += std::to_string(r.BodySize());
  h += "\r\n";
  if (!keepAlive && version >= 11) h += "Connection: close\r\n";
  if (keepAlive && version == 10) h += "Connection: keep-alive\r\n";
  h += "\r\n";
}

std::string RemoteAddressText(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

void RaiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  });
}

// Compressed static files, reused while the file's identity, size and modification time stay the same.
class GzipStaticCache {
 public:
  std::shared_ptr<const std::string> Get(const std::string& path, const struct stat& st) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(path);
    if (it == map_.end() || !Same(it->second, st)) return nullptr;
    return it->second.gz;
  }
  void Put(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> gz,
           size_t cap) {
    std::lock_guard lock(mutex_);
    if (gz->size() > cap) return;
    if (auto it = map_.find(path); it != map_.end()) {
      bytes_ -= it->second.gz->size();
      map_.erase(it);
    }
    if (bytes_ + gz->size() > cap) {
      map_.clear();
      bytes_ = 0;
    }
    bytes_ += gz->size();
    map_[path] = Entry{st.st_dev,         st.st_ino,          static_cast<uint64_t>(st.st_size),
                       st.st_mtim.tv_sec, st.st_mtim.tv_nsec, std::move(gz)};
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    uint64_t size;
    time_t mtimeSec;
    long mtimeNsec;
    std::shared_ptr<const std::string> gz;
  };
  static bool Same(const Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == static_cast<uint64_t>(st.st_size) &&
           e.mtimeSec == st.st_mtim.tv_sec && e.mtimeNsec == st.st_mtim.tv_nsec;
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
  size_t bytes_ = 0;
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // The stop began: close when idle, finish the request in progress and then close.
  virtual void ServerStopping() = 0;
  // The stop is done: close now, whatever is under way.
  virtual void ForceClose() = 0;
};

class Listener;

// The state word of a request thread's slot: 0 outside the request callback, the steady-clock time in
// nanoseconds at which the callback began, or kSlotBlocked once the watchdog counted it as blocked.
constexpr int64_t kSlotBlocked = -1;
// A callback that runs longer than this counts as blocked; its lane then gets a spare thread.
constexpr std::chrono::microseconds kBlockedAfter{2000};
constexpr std::chrono::microseconds kWatchdogPeriod{1000};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ThreadSlot {
  std::atomic<int64_t> state{0};
  std::atomic<int> lane{-1};
};

thread_local ThreadSlot* tl_slot = nullptr;

}  // namespace

// One lane: an io_context with its one thread, plus the spare threads lent to it while callbacks of its
// connections are blocked.
struct Lane {
  std::unique_ptr<net::io_context> ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::atomic<int> threads{0};  // threads running the lane now
  std::atomic<int> blocked{0};  // of them, inside a blocked callback
};

// Everything the threads share. Sessions hold it by shared_ptr, so it outlives every one of them.
struct QvServerCore : std::enable_shared_from_this<QvServerCore> {
  QvHttpLimits limits;
  // Lane 0 exists from the start (it holds the acceptors); the others are made by the first Clone.
  std::vector<std::unique_ptr<Lane>> lanes;
  std::atomic<unsigned> nextLane{0};
  std::unique_ptr<net::io_context> wsIoc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> wsWork;
  std::vector<std::thread> threads, wsThreads;
  std::thread watchdog;
  std::atomic<int> runningThreads{0};
  std::deque<std::unique_ptr<ThreadSlot>> slots;
  // Spare threads wait here for a lane to lend themselves to.
  std::mutex spareMutex;
  std::condition_variable spareCv;
  std::deque<int> spareRequests;
  int idleSpares = 0;
  bool quit = false;

  QvHttpServer::RequestCallback onRequest;
  QvWebSocketProtocol protocol;
  bool hasProtocol = false;
  std::string wsPath;             // lower-case, "/websocket"
  std::vector<uint16_t> wsPorts;  // plain ports that take WebSocket upgrades
  std::atomic<size_t> compressMin{SIZE_MAX};
  std::unique_ptr<ssl::context> tls;
  GzipStaticCache gzipCache;

  std::atomic<size_t> maxConnections{kMaxConnections};
  std::atomic<size_t> connections{0};
  std::atomic<int> activeRequests{0};
  std::atomic<bool> stopping{false};
  bool started = false;
  bool finished = false;

  mutable std::mutex sessionsMutex;
  std::unordered_map<uint64_t, std::weak_ptr<SessionBase>> sessions;
  uint64_t nextSessionId = 1;

  mutable std::mutex listenersMutex;
  std::vector<std::shared_ptr<Listener>> listeners;

  std::mutex waitMutex;
  std::condition_variable waitCv;

  uint64_t Register(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(sessionsMutex);
    uint64_t id = nextSessionId++;
    sessions.emplace(id, s);
    return id;
  }
  void Unregister(uint64_t id) {
    {
      std::lock_guard lock(sessionsMutex);
      sessions.erase(id);
    }
    NotifyIfStopping();
  }
  size_t SessionCount() const {
    std::lock_guard lock(sessionsMutex);
    return sessions.size();
  }
  std::vector<std::shared_ptr<SessionBase>> LiveSessions() const {
    std::vector<std::shared_ptr<SessionBase>> out;
    std::lock_guard lock(sessionsMutex);
    for (auto& [id, w] : sessions)
      if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
  }
  void NotifyIfStopping() {
    if (!stopping.load()) return;
    std::lock_guard lock(waitMutex);
    waitCv.notify_all();
  }
  bool TakesWebSocket(uint16_t port, std::string_view target) const {
    if (!hasProtocol) return false;
    if (std::find(wsPorts.begin(), wsPorts.end(), port) == wsPorts.end()) return false;
    std::string path = qvurl::AsciiLower(target.substr(0, target.find('?')));
    return path == wsPath || path.rfind(wsPath + "/", 0) == 0;
  }

  void StartSession(tcp::socket socket, bool https, uint16_t port);
  bool OpenListener(uint16_t port, bool https);
  void CloseListeners();
  net::io_context& AcceptContext() { return *lanes[0]->ioc; }
  net::strand<net::io_context::executor_type> NextLaneStrand() {
    unsigned i = nextLane.fetch_add(1, std::memory_order_relaxed) % lanes.size();
    return net::make_strand(*lanes[i]->ioc);
  }
  void StartThreads(int count);
  void RunLane(ThreadSlot& slot, int laneIndex, bool primary);
  void SpareLoop(ThreadSlot& slot);
  void WatchdogLoop();
  void StopLanes();
  void EndThreads();
};

namespace {

// Accepts the connections of one port, on every address: IPv6 with IPv4 mapped, else IPv4 alone.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(QvServerCore& core, bool https)
      : core_(core),
        acceptor_(net::make_strand(core.AcceptContext())),
        retry_(acceptor_.get_executor()),
        https_(https) {}

  bool Open(uint16_t port, beast::error_code& ec) {
    for (bool v6 : {true, false}) {
      ec = {};
      acceptor_.close(ec);
      ec = {};
      tcp::endpoint ep(v6 ? tcp::v6() : tcp::v4(), port);
      acceptor_.open(ep.protocol(), ec);
      if (ec) continue;
      if (v6) acceptor_.set_option(net::ip::v6_only(false), ec);
      acceptor_.set_option(net::socket_base::reuse_address(true), ec);
      acceptor_.bind(ep, ec);
      if (ec) {
        // The port is taken: IPv4 alone cannot fare better.
        if (ec == net::error::address_in_use || ec == net::error::access_denied) break;
        continue;
      }
      acceptor_.listen(net::socket_base::max_listen_connections, ec);
      if (ec) continue;
      port_ = acceptor_.local_endpoint().port();
      return true;
    }
    beast::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }

  void Start() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->DoAccept(); });
  }

  void Close() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->closed_ = true;
      self->acceptor_.close(ec);
      self->retry_.cancel();
    });
  }

  uint16_t Port() const { return port_; }
  bool Https() const { return https_; }

 private:
  void DoAccept() {
    if (closed_) return;
    acceptor_.async_accept(core_.NextLaneStrand(),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (closed_ || ec == net::error::operation_aborted) return;
    if (ec) {
      ReportFailure("accept", ec);
      // Out of descriptors or memory: wait a little instead of spinning.
      retry_.expires_after(kAcceptRetryDelay);
      retry_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->DoAccept();
      });
      return;
    }
    if (core_.stopping.load() || core_.connections.load() >= core_.maxConnections.load()) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      core_.StartSession(std::move(socket), https_, port_);
    }
    DoAccept();
  }

  QvServerCore& core_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  bool https_;
  bool closed_ = false;
  uint16_t port_ = 0;
};

THttpServerRequest MakeContext(http::request<http::string_body>& req, const std::string& remoteIP) {
  THttpServerRequest ctx;
  std::string_view target = req.target();
  // An absolute-form target ("http://host/path") is reduced to its path, as http.sys gives it.
  if (target.size() > 7 && (qvurl::AsciiIEquals(target.substr(0, 7), "http://") ||
                            qvurl::AsciiIEquals(target.substr(0, 8), "https://"))) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  ctx.Url.assign(target);
  ctx.Method.assign(req.method_string());
  for (const auto& f : req) {
    if (!ctx.InHeaders.empty()) ctx.InHeaders += "\r\n";
    ctx.InHeaders.append(f.name_string());
    ctx.InHeaders += ": ";
    ctx.InHeaders.append(f.value());
  }
  ctx.InContentType.assign(req[http::field::content_type]);
  ctx.InContent = std::move(req.body());
  ctx.RemoteIP = remoteIP;
  return ctx;
}

// Marks the request thread's slot while the request callback runs, for the watchdog.
class CallbackScope {
 public:
  explicit CallbackScope(QvServerCore& core) : core_(core) {
    if (tl_slot) tl_slot->state.store(SteadyNowNs());
  }
  ~CallbackScope() {
    if (!tl_slot) return;
    if (tl_slot->state.exchange(0) == kSlotBlocked) {
      int lane = tl_slot->lane.load();
      if (lane >= 0) core_.lanes[lane]->blocked.fetch_sub(1);
    }
  }

 private:
  QvServerCore& core_;
};

// --- WebSocket connection.
class WebSocketSession : public SessionBase,
                         public TWebSocketConnection,
                         public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(std::shared_ptr<QvServerCore> core, beast::tcp_stream&& stream, std::string remoteIP)
      : core_(std::move(core)), ws_(std::move(stream)), remoteIP_(std::move(remoteIP)) {
    core_->connections.fetch_add(1);
  }
  ~WebSocketSession() override {
    core_->connections.fetch_sub(1);
    core_->Unregister(id_);
  }

  void Run(http::request<http::string_body> req) {
    id_ = core_->Register(shared_from_this());
    beast::get_lowest_layer(ws_).expires_never();
    // No pings; a dead peer is found by TCP keep-alive.
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().set_option(net::socket_base::keep_alive(true), ec);
    ws_.set_option(websocket::stream_base::timeout{core_->limits.handshakeTimeout,
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(core_->limits.maxWebSocketMessageBytes);
    ws_.auto_fragment(false);
    upgrade_ = std::move(req);
    auto ctx = std::make_shared<THttpServerRequest>(MakeContext(upgrade_, remoteIP_));
    upgrade_.body().clear();
    // The accept callback runs on the WebSocket thread, like every WebSocket callback.
    net::post(*core_->wsIoc, [self = shared_from_this(), ctx] {
      bool ok = true;
      try {
        if (self->core_->protocol.accept) ok = self->core_->protocol.accept(*ctx, *self);
      } catch (const std::exception& e) {
        ReportFailure("websocket accept", e.what());
        ok = false;
      }
      net::post(self->ws_.get_executor(), [self, ok] { self->OnAcceptDecision(ok); });
    });
  }

  uint64_t ConnectionID() const override { return id_; }
  const std::string& RemoteIP() const override { return remoteIP_; }

  void Send(bool isText, std::string bytes) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), isText, b = std::move(bytes)]() mutable {
      self->Enqueue(isText, std::move(b));
    });
  }

  void Close() override {
    net::post(ws_.get_executor(),
              [self = shared_from_this()] { self->StartClose(websocket::close_code::normal); });
  }

  void ServerStopping() override {
    net::post(ws_.get_executor(),
              [self = shared_from_this()] { self->StartClose(websocket::close_code::going_away); });
  }

  void ForceClose() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::get_lowest_layer(self->ws_).close();
      self->End();
    });
  }

 private:
  void OnAcceptDecision(bool ok) {
    if (!ok) {
      auto res =
          std::make_shared<http::response<http::string_body>>(http::status::forbidden, upgrade_.version());
      res->keep_alive(false);
      res->prepare_payload();
      beast::get_lowest_layer(ws_).expires_after(core_->limits.writeIdleTimeout);
      http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, size_t) {
        beast::error_code ec;
        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_send, ec);
      });
      return;
    }
    ws_.async_accept(upgrade_, beast::bind_front_handler(&WebSocketSession::OnAccept, shared_from_this()));
  }

  void OnAccept(beast::error_code ec) {
    if (ec) return ReportFailure("websocket handshake", ec);
    open_ = true;
    net::post(*core_->wsIoc, [self = shared_from_this()] {
      try {
        if (self->core_->protocol.connect) self->core_->protocol.connect(*self);
      } catch (const std::exception& e) {
        ReportFailure("websocket connect", e.what());
      }
    });
    if (closeWanted_) return StartClose(closeCode_);
    DoRead();
  }

  void DoRead() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) {
      if (ec != websocket::error::closed) ReportFailure("websocket read", ec);
      return End();
    }
    bool isText = ws_.got_text();
    std::string bytes = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // One message at a time, in their order, on the WebSocket thread.
    net::post(*core_->wsIoc, [self = shared_from_this(), isText, b = std::move(bytes)] {
      try {
        if (self->core_->protocol.message) self->core_->protocol.message(*self, isText, b);
      } catch (const std::exception& e) {
        ReportFailure("websocket message", e.what());
      }
    });
    DoRead();
  }

  void Enqueue(bool isText, std::string bytes) {
    if (ended_ || closing_ || !open_) return;
    if (queuedBytes_ + bytes.size() > core_->limits.maxWebSocketQueuedBytes) {
      beast::get_lowest_layer(ws_).close();
      return End();
    }
    queuedBytes_ += bytes.size();
    queue_.emplace_back(isText, std::move(bytes));
    if (!writing_) DoWrite();
  }

  void DoWrite() {
    writing_ = true;
    ws_.text(queue_.front().first);
    ws_.async_write(net::buffer(queue_.front().second),
                    beast::bind_front_handler(&WebSocketSession::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, size_t) {
    writing_ = false;
    if (ec) {
      ReportFailure("websocket write", ec);
      return End();
    }
    queuedBytes_ -= queue_.front().second.size();
    queue_.pop_front();
    if (closeWanted_) return StartClose(closeCode_);
    if (!queue_.empty()) DoWrite();
  }

  void StartClose(websocket::close_code code) {
    if (ended_ || closing_) return;
    if (!open_ || writing_) {
      closeWanted_ = true;
      closeCode_ = code;
      return;
    }
    closing_ = true;
    ws_.set_option(websocket::stream_base::timeout{std::chrono::milliseconds(1000),
                                                   websocket::stream_base::none(), false});
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {
      beast::get_lowest_layer(self->ws_).close();
      self->End();
    });
  }

  // The connection is over: the disconnect callback, once, on the WebSocket thread.
  void End() {
    if (ended_) return;
    ended_ = true;
    if (!open_) return;
    int code = ws_.reason().code;
    std::string reason(ws_.reason().reason.c_str());
    net::post(*core_->wsIoc, [self = shared_from_this(), code, reason] {
      try {
        if (self->core_->protocol.disconnect) self->core_->protocol.disconnect(*self, code, reason);
      } catch (const std::exception& e) {
        ReportFailure("websocket disconnect", e.what());
      }
    });
  }

  std::shared_ptr<QvServerCore> core_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string remoteIP_;
  uint64_t id_ = 0;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<bool, std::string>> queue_;
  size_t queuedBytes_ = 0;
  bool open_ = false, writing_ = false, closing_ = false, ended_ = false, closeWanted_ = false;
  websocket::close_code closeCode_ = websocket::close_code::normal;
};

// --- HTTP connection, plain or TLS (Derived gives Stream() and the close).
template <class Derived>
class HttpSession : public SessionBase {
 public:
  HttpSession(std::shared_ptr<QvServerCore> core, std::string remoteIP, uint16_t port)
      : core_(std::move(core)), remoteIP_(std::move(remoteIP)), port_(port) {
    core_->connections.fetch_add(1);
  }
  ~HttpSession() override {
    core_->connections.fetch_sub(1);
    core_->Unregister(id_);
  }

  void ServerStopping() override {
    net::post(exec_, [self = derived().shared_from_this()] {
      // Waiting for a request (or in its middle): nothing is owed, close. A reply under way finishes first.
      if (self->state_ == State::Reading) self->CloseNow();
    });
  }

  void ForceClose() override {
    net::post(exec_, [self = derived().shared_from_this()] {
      if (self->upgraded_) return;
      self->state_ = State::Closed;
      Derived::Lowest(*self).close();
    });
  }

 protected:
  enum class State { Starting, Reading, Handling, Writing, Closed };

  Derived& derived() { return static_cast<Derived&>(*this); }
  beast::tcp_stream& Lowest() { return Derived::Lowest(derived()); }

  void CloseNow() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    Lowest().close();
  }

  void DoRead() {
    if (core_->stopping.load()) return derived().DoClose();
    state_ = State::Reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.maxHeaderBytes));
    parser_->body_limit(core_->limits.maxBodyBytes);
    Lowest().expires_after(core_->limits.requestHeaderTimeout);
    http::async_read_header(derived().Stream(), buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::OnHeader, derived().shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    if (websocket::is_upgrade(req) && derived().TakesWebSocket(req.target())) {
      Lowest().expires_never();
      state_ = State::Closed;
      upgraded_ = true;
      return derived().UpgradeToWebSocket(parser_->release());
    }
    if (parser_->is_done()) return OnRequest();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      state_ = State::Writing;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      Lowest().expires_after(core_->limits.writeIdleTimeout);
      net::async_write(derived().Stream(), net::buffer(kContinue, sizeof kContinue - 1),
                       [self = derived().shared_from_this()](beast::error_code e, size_t) {
                         if (e) return self->CloseNow();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    state_ = State::Reading;
    Lowest().expires_after(core_->limits.bodyIdleTimeout);
    http::async_read_some(derived().Stream(), buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::OnBody, derived().shared_from_this()));
  }

  void OnBody(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    if (parser_->is_done()) return OnRequest();
    ReadBody();
  }

  void OnReadError(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec == http::error::header_limit) return SendError(http::status::request_header_fields_too_large, "");
    if (ec == http::error::body_limit) return SendError(http::status::payload_too_large, "");
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return SendError(http::status::bad_request, "");
    ReportFailure("read", ec);
    derived().DoClose();
  }

  // A reply of the HTTP layer itself (a refused request); the connection is closed after it.
  void SendError(http::status status, const std::string& text) {
    auto r = std::make_shared<OutReply>();
    r->body = text.empty() ? std::string(http::obsolete_reason(status)) : text;
    BuildHead(*r, static_cast<unsigned>(status), 11, false, {}, "text/plain; charset=UTF-8", false);
    StartWrite(std::move(r), false);
  }

  void OnRequest() {
    state_ = State::Handling;
    Lowest().expires_never();
    // Counted before the stop flag is looked at, so that a stop never misses a request in progress.
    core_->activeRequests.fetch_add(1);
    if (core_->stopping.load()) {
      core_->activeRequests.fetch_sub(1);
      core_->NotifyIfStopping();
      return CloseNow();
    }
    // The callback and the making of its reply (a file compressed, a large text gzipped) may take long:
    // the watchdog lends the lane a spare thread meanwhile.
    CallbackScope scope(*core_);
    http::request<http::string_body> req = parser_->release();
    parser_.reset();
    Reply reply;
    reply.keepAlive = req.keep_alive();
    reply.version = req.version();
    reply.headOnly = req.method() == http::verb::head;
    reply.gzipOk =
        core_->compressMin.load() != SIZE_MAX && AcceptsGzip(std::string(req[http::field::accept_encoding]));
    THttpServerRequest ctx = MakeContext(req, remoteIP_);
    int status = 0;
    std::string failure;
    bool failed = false;
    try {
      status = core_->onRequest ? core_->onRequest(ctx) : 0;
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown error";
    }
    if (failed) {
      // The HTTP layer's error reply: 500 with the error text.
      ReportFailure("request callback", ctx.Method + " " + ctx.Url + ": " + failure);
      auto r = std::make_shared<OutReply>();
      r->body = std::move(failure);
      r->headOnly = reply.headOnly;
      BuildHead(*r, 500, reply.version, reply.keepAlive, {}, "text/plain; charset=UTF-8", false);
      EndRequest();
      return StartWrite(std::move(r), reply.keepAlive);
    }
    if (status == 200 && ctx.OutContentType == kStaticFileContentType) return WriteStaticFile(ctx, reply);
    WriteReply(status, ctx, reply);
  }

  struct Reply {
    bool keepAlive = true;
    unsigned version = 11;
    bool headOnly = false;
    bool gzipOk = false;
  };

  void EndRequest() {
    core_->activeRequests.fetch_sub(1);
    core_->NotifyIfStopping();
  }

  // What the callback wrote. Status 0 (nothing answered) goes out as 404 with the header lines the callback
  // wrote and no body; a status outside 200..999 is the callback's fault and goes out as 500.
  void WriteReply(int status, THttpServerRequest& ctx, const Reply& reply) {
    unsigned code = static_cast<unsigned>(status);
    bool bodyAllowed = true;
    if (status == 0) {
      code = 404;
      bodyAllowed = false;
    } else if (status < 200 || status > 999) {
      code = 500;
      ctx.OutContent = "invalid reply status " + std::to_string(status);
      ctx.OutContentType = "text/plain; charset=UTF-8";
    }
    if (code == 204 || code == 304) bodyAllowed = false;
    auto r = std::make_shared<OutReply>();
    r->headOnly = reply.headOnly;
    if (bodyAllowed) r->body = std::move(ctx.OutContent);
    std::string contentType =
        ctx.OutContentType == kStaticFileContentType ? std::string() : ctx.OutContentType;
    const std::string& effectiveType =
        contentType.empty() ? HeaderLineValue(ctx.OutCustomHeaders, "Content-Type") : contentType;
    bool gzipped = false;
    if (reply.gzipOk && r->body.size() >= core_->compressMin.load() &&
        IsCompressibleContentType(effectiveType) &&
        HeaderLineValue(ctx.OutCustomHeaders, "Content-Encoding").empty()) {
      std::string gz = GzipCompress(r->body, kGzipLevelDynamic);
      if (gz.size() < r->body.size()) {
        r->body = std::move(gz);
        gzipped = true;
      }
    }
    BuildHead(*r, code, reply.version, reply.keepAlive, ctx.OutCustomHeaders, contentType, gzipped);
    EndRequest();
    StartWrite(std::move(r), reply.keepAlive);
  }

  // The static-file reply: the Content-type line alone (with the framing lines of HTTP), the bytes from
  // disk; gzipped from the cache when the client takes gzip and the type is compressible.
  void WriteStaticFile(THttpServerRequest& ctx, const Reply& reply) {
    const std::string& path = ctx.OutContent;
    const std::string typeLine = "Content-type: " + HeaderLineValue(ctx.OutCustomHeaders, "Content-type");
    std::shared_ptr<TStaticFile> file = std::move(ctx.OutStaticFile);
    if (!file) {
      // A callback that named the file without opening it.
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      struct stat st0;
      if (fd >= 0 && fstat(fd, &st0) == 0)
        file = std::make_shared<TStaticFile>(fd, st0);
      else if (fd >= 0)
        ::close(fd);
    }
    if (!file || !S_ISREG(file->st.st_mode) || file->st.st_size == 0) {
      // Gone, or empty: nothing to send.
      THttpServerRequest none;
      return WriteReply(0, none, reply);
    }
    const int fd = file->fd;
    const struct stat& st = file->st;
    auto r = std::make_shared<OutReply>();
    r->headOnly = reply.headOnly;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (reply.gzipOk && size >= core_->compressMin.load() && size <= core_->limits.maxGzipStaticFileBytes &&
        IsCompressibleContentType(typeLine.substr(14))) {
      std::shared_ptr<const std::string> gz = core_->gzipCache.Get(path, st);
      if (!gz) {
        std::string bytes(size, '\0');
        size_t got = 0;
        while (got < size) {
          ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        gz = std::make_shared<const std::string>(GzipCompress(bytes, kGzipLevelStatic));
        if (got == size) core_->gzipCache.Put(path, st, gz, core_->limits.gzipStaticCacheBytes);
      }
      if (gz->size() < size) {
        r->sharedBody = std::move(gz);
        BuildHead(*r, 200, reply.version, reply.keepAlive, typeLine, {}, true);
        EndRequest();
        return StartWrite(std::move(r), reply.keepAlive);
      }
    }
    if (size < kSendfileMinBytes && !reply.headOnly) {
      // A small file goes out with its header in one write.
      r->body.resize(static_cast<size_t>(size));
      size_t got = 0;
      while (got < size) {
        ssize_t n = ::pread(fd, r->body.data() + got, size - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == size) {
        BuildHead(*r, 200, reply.version, reply.keepAlive, typeLine, {}, false);
        EndRequest();
        return StartWrite(std::move(r), reply.keepAlive);
      }
      r->body.clear();
    }
    r->file = std::move(file);
    r->fd = fd;
    r->fileSize = size;
    BuildHead(*r, 200, reply.version, reply.keepAlive, typeLine, {}, false);
    EndRequest();
    StartWrite(std::move(r), reply.keepAlive);
  }

  void StartWrite(std::shared_ptr<OutReply> r, bool keepAlive) {
    state_ = State::Writing;
    closeAfterWrite_ = !keepAlive;
    if (r->fd >= 0 && !r->headOnly && r->fileSize >= kSendfileMinBytes && derived().CanSendFile())
      return derived().SendFilePart(std::move(r));
    WriteNext(std::move(r));
  }

  // The header with the first piece of the body, then piece after piece; each write gets writeIdleTimeout,
  // so that a slow but moving reader of a large reply is served while one that stopped reading is dropped.
  void WriteNext(std::shared_ptr<OutReply> r) {
    std::array<net::const_buffer, 2> bufs;
    size_t n = 0;
    if (!r->headSent) bufs[n++] = net::buffer(r->head);
    if (!r->headOnly) {
      if (r->fd >= 0) {
        if (r->fileOffset < r->fileSize) {
          size_t want =
              static_cast<size_t>(std::min<uint64_t>(r->fileSize - r->fileOffset, kStaticFileChunk));
          if (!r->chunk) r->chunk.reset(new char[want]);
          ssize_t got = ::pread(r->fd, r->chunk.get(), want, static_cast<off_t>(r->fileOffset));
          if (got <= 0) {
            // The file shrank while it was sent: the promised length cannot be kept.
            ReportFailure("static file", std::string("read failed: ") + std::strerror(errno));
            return CloseNow();
          }
          r->fileOffset += static_cast<uint64_t>(got);
          bufs[n++] = net::buffer(r->chunk.get(), static_cast<size_t>(got));
        }
      } else {
        const std::string& body = r->sharedBody ? *r->sharedBody : r->body;
        if (r->bodyOffset < body.size()) {
          size_t take = std::min(body.size() - r->bodyOffset, kStaticFileChunk);
          bufs[n++] = net::buffer(body.data() + r->bodyOffset, take);
          r->bodyOffset += take;
        }
      }
    }
    if (n == 0) return OnWritten();
    r->headSent = true;
    Lowest().expires_after(core_->limits.writeIdleTimeout);
    auto done = [self = derived().shared_from_this(), r](beast::error_code ec, size_t) {
      if (ec) {
        ReportFailure("write", ec);
        return self->CloseNow();
      }
      self->WriteNext(r);
    };
    if (n == 1)
      net::async_write(derived().Stream(), bufs[0], std::move(done));
    else
      net::async_write(derived().Stream(), bufs, std::move(done));
  }

  void OnWritten() {
    if (state_ == State::Closed) return;
    if (closeAfterWrite_ || core_->stopping.load()) return derived().DoClose();
    DoRead();
  }

  std::shared_ptr<QvServerCore> core_;
  std::string remoteIP_;
  uint16_t port_;
  uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::Starting;
  bool closeAfterWrite_ = false;
  bool upgraded_ = false;
  net::any_io_executor exec_;  // the connection's strand, kept apart from the stream (which an upgrade moves)
};

class PlainHttpSession : public HttpSession<PlainHttpSession>,
                         public std::enable_shared_from_this<PlainHttpSession> {
 public:
  PlainHttpSession(std::shared_ptr<QvServerCore> core, tcp::socket&& socket, std::string remoteIP,
                   uint16_t port)
      : HttpSession(std::move(core), std::move(remoteIP), port), stream_(std::move(socket)) {
    exec_ = stream_.get_executor();
  }

  static beast::tcp_stream& Lowest(PlainHttpSession& s) { return s.stream_; }
  beast::tcp_stream& Stream() { return stream_; }

  void Run() {
    id_ = core_->Register(shared_from_this());
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
  }

  bool TakesWebSocket(std::string_view target) const { return core_->TakesWebSocket(port_, target); }

  bool CanSendFile() const { return true; }

  // The header by hand (MSG_MORE, so that it leaves with the file's first bytes), then sendfile(2) until
  // the socket is full; then wait until it can take more, writeIdleTimeout at most.
  void SendFilePart(std::shared_ptr<OutReply> r) {
    if (state_ == State::Closed) return;
    const int sock = stream_.socket().native_handle();
    if (!nonBlocking_) {
      beast::error_code ec;
      stream_.socket().native_non_blocking(true, ec);
      if (ec) return CloseNow();
      nonBlocking_ = true;
    }
    for (;;) {
      if (!r->headSent) {
        ssize_t n = ::send(sock, r->head.data() + r->headOffset, r->head.size() - r->headOffset,
                           MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          r->headOffset += static_cast<size_t>(n);
          r->headSent = r->headOffset == r->head.size();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitWritable(std::move(r));
        return CloseNow();
      }
      if (r->fileOffset >= r->fileSize) return OnWritten();
      off_t off = static_cast<off_t>(r->fileOffset);
      size_t want = static_cast<size_t>(std::min<uint64_t>(r->fileSize - r->fileOffset, 1u << 30));
      ssize_t n = ::sendfile(sock, r->fd, &off, want);
      if (n > 0) {
        r->fileOffset = static_cast<uint64_t>(off);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitWritable(std::move(r));
      // 0: the file shrank while it was sent; the promised length cannot be kept.
      if (n < 0) ReportFailure("sendfile", beast::error_code(errno, beast::system_category()));
      return CloseNow();
    }
  }

  void WaitWritable(std::shared_ptr<OutReply> r) {
    if (!sendTimer_) sendTimer_.emplace(exec_);
    sendTimer_->expires_after(core_->limits.writeIdleTimeout);
    sendTimer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->CloseNow();
    });
    stream_.socket().async_wait(tcp::socket::wait_write,
                                [self = shared_from_this(), r](beast::error_code ec) {
                                  self->sendTimer_->cancel();
                                  if (ec) return self->CloseNow();
                                  self->SendFilePart(r);
                                });
  }

  void UpgradeToWebSocket(http::request<http::string_body>&& req) {
    auto ws = std::make_shared<WebSocketSession>(core_, std::move(stream_), remoteIP_);
    ws->Run(std::move(req));
  }

  void DoClose() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    if (sendTimer_) sendTimer_->cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec || core_->stopping.load()) return stream_.close();
    buffer_.consume(buffer_.size());
    stream_.expires_after(kLingerTimeout);
    Drain();
  }

 private:
  void Drain() {
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->stream_.close();
      self->Drain();
    });
  }

  beast::tcp_stream stream_;
  std::optional<net::steady_timer> sendTimer_;
  bool nonBlocking_ = false;
};

class TlsHttpSession : public HttpSession<TlsHttpSession>,
                       public std::enable_shared_from_this<TlsHttpSession> {
 public:
  TlsHttpSession(std::shared_ptr<QvServerCore> core, tcp::socket&& socket, ssl::context& tls,
                 std::string remoteIP, uint16_t port)
      : HttpSession(std::move(core), std::move(remoteIP), port), stream_(std::move(socket), tls) {
    exec_ = stream_.get_executor();
  }

  static beast::tcp_stream& Lowest(TlsHttpSession& s) { return beast::get_lowest_layer(s.stream_); }
  beast::ssl_stream<beast::tcp_stream>& Stream() { return stream_; }

  void Run() {
    id_ = core_->Register(shared_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->stream_).socket().set_option(tcp::no_delay(true), ec);
      beast::get_lowest_layer(self->stream_).expires_after(self->core_->limits.handshakeTimeout);
      self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code e) {
        if (e) {
          ReportFailure("tls handshake", e);
          return self->CloseNow();
        }
        self->DoRead();
      });
    });
  }

  bool CanSendFile() const { return false; }
  void SendFilePart(std::shared_ptr<OutReply>) {}

  // WebSocket is served on the plain port only.
  bool TakesWebSocket(std::string_view) const { return false; }
  void UpgradeToWebSocket(http::request<http::string_body>&&) {}

  void DoClose() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    if (core_->stopping.load()) return beast::get_lowest_layer(stream_).close();
    beast::get_lowest_layer(stream_).expires_after(kTlsShutdownTimeout);
    stream_.async_shutdown(
        [self = shared_from_this()](beast::error_code) { beast::get_lowest_layer(self->stream_).close(); });
  }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

void QvServerCore::StartSession(tcp::socket socket, bool https, uint16_t port) {
  std::string remote = RemoteAddressText(socket);
  if (https) {
    if (!tls) return;
    std::make_shared<TlsHttpSession>(shared_from_this(), std::move(socket), *tls, std::move(remote), port)
        ->Run();
  } else {
    std::make_shared<PlainHttpSession>(shared_from_this(), std::move(socket), std::move(remote), port)->Run();
  }
}

bool QvServerCore::OpenListener(uint16_t port, bool https) {
  if (https && !tls) return false;
  auto l = std::make_shared<Listener>(*this, https);
  beast::error_code ec;
  if (!l->Open(port, ec)) {
    ReportFailure(https ? "https port" : "http port", std::to_string(port) + ": " + ec.message());
    return false;
  }
  {
    std::lock_guard lock(listenersMutex);
    listeners.push_back(l);
  }
  if (started) l->Start();
  return true;
}

void QvServerCore::CloseListeners() {
  std::lock_guard lock(listenersMutex);
  for (auto& l : listeners) l->Close();
}

// Threads. Each lane's io_context is run by one thread, so that a reply, a read and the callback of a
// connection follow each other on that thread without waking any other (thread switches cost more than the
// work of a small request). A callback that blocks (RunOnMainThread, a database) would hold up the other
// connections of its lane, so the watchdog lends the lane a spare thread as soon as a callback has run for
// kBlockedAfter: the blocked request keeps its thread to its end, and the lane goes on. The threads are
// count in all (101: the server's own and the 100 cloned ones); at most that many callbacks run at once.
void QvServerCore::StartThreads(int count) {
  int laneCount = static_cast<int>(lanes.size());
  if (threads.empty()) {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // One lane per core, but never more than half the threads: the rest are the spares.
    laneCount = std::max(1, std::min<int>(count / 2, static_cast<int>(hw)));
    for (int i = static_cast<int>(lanes.size()); i < laneCount; ++i) {
      auto lane = std::make_unique<Lane>();
      // Not the one-thread hint: a spare thread may run the lane beside its own.
      lane->ioc = std::make_unique<net::io_context>();
      lane->work.emplace(lane->ioc->get_executor());
      lanes.push_back(std::move(lane));
    }
  }
  for (int i = 0; i < count; ++i) {
    slots.push_back(std::make_unique<ThreadSlot>());
    ThreadSlot* slot = slots.back().get();
    const bool primary = static_cast<int>(threads.size()) < laneCount;
    const int laneIndex = static_cast<int>(threads.size());
    runningThreads.fetch_add(1);
    threads.emplace_back([core = shared_from_this(), slot, primary, laneIndex] {
      tl_slot = slot;
      if (primary)
        core->RunLane(*slot, laneIndex, true);
      else
        core->SpareLoop(*slot);
      core->runningThreads.fetch_sub(1);
      std::lock_guard lock(core->waitMutex);
      core->waitCv.notify_all();
    });
  }
  if (!watchdog.joinable()) watchdog = std::thread([core = shared_from_this()] { core->WatchdogLoop(); });
}

void QvServerCore::RunLane(ThreadSlot& slot, int laneIndex, bool primary) {
  Lane& lane = *lanes[laneIndex];
  slot.lane.store(laneIndex);
  lane.threads.fetch_add(1);
  for (;;) {
    try {
      if (primary) {
        lane.ioc->run();
        break;
      }
      // A spare leaves as soon as the lane has one thread more than its blocked callbacks.
      if (lane.ioc->run_one() == 0) break;
      if (lane.threads.load() > 1 + lane.blocked.load()) break;
    } catch (const std::exception& e) {
      ReportFailure("request thread", e.what());
    }
  }
  lane.threads.fetch_sub(1);
  slot.lane.store(-1);
}

void QvServerCore::SpareLoop(ThreadSlot& slot) {
  for (;;) {
    int laneIndex;
    {
      std::unique_lock lock(spareMutex);
      ++idleSpares;
      spareCv.wait(lock, [&] { return quit || !spareRequests.empty(); });
      --idleSpares;
      if (quit) return;
      laneIndex = spareRequests.front();
      spareRequests.pop_front();
    }
    RunLane(slot, laneIndex, false);
  }
}

void QvServerCore::WatchdogLoop() {
  for (;;) {
    {
      std::unique_lock lock(spareMutex);
      if (spareCv.wait_for(lock, kWatchdogPeriod, [&] { return quit; })) return;
    }
    const int64_t limit =
        SteadyNowNs() - std::chrono::duration_cast<std::chrono::nanoseconds>(kBlockedAfter).count();
    for (auto& slot : slots) {
      int64_t st = slot->state.load();
      if (st <= 0 || st > limit) continue;
      int laneIndex = slot->lane.load();
      if (laneIndex < 0 || !slot->state.compare_exchange_strong(st, kSlotBlocked)) continue;
      Lane& lane = *lanes[laneIndex];
      lane.blocked.fetch_add(1);
      // The lane has no free thread left: lend it a spare, when one is idle.
      if (lane.threads.load() <= lane.blocked.load()) {
        std::lock_guard lock(spareMutex);
        if (idleSpares > static_cast<int>(spareRequests.size())) {
          spareRequests.push_back(laneIndex);
          spareCv.notify_all();
        }
      }
    }
  }
}

void QvServerCore::StopLanes() {
  for (auto& lane : lanes) lane->ioc->stop();
  std::lock_guard lock(spareMutex);
  quit = true;
  spareCv.notify_all();
}

// After a successful stop: every connection closed, the loops left to run out of work (or stopped), the
// threads joined, and what is still queued destroyed.
void QvServerCore::EndThreads() {
  for (auto& s : LiveSessions()) s->ForceClose();
  for (auto& lane : lanes) lane->work.reset();
  {
    std::unique_lock lock(waitMutex);
    // The spares never run out of work by themselves; the primaries do once every connection is gone.
    waitCv.wait_for(lock, kThreadExitWait, [&] {
      int spares = 0;
      {
        std::lock_guard l2(spareMutex);
        spares = idleSpares;
      }
      return runningThreads.load() <= spares;
    });
  }
  StopLanes();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
  if (watchdog.joinable()) watchdog.join();
  wsWork.reset();
  wsIoc->stop();
  for (auto& t : wsThreads)
    if (t.joinable()) t.join();
  wsThreads.clear();
  {
    std::lock_guard lock(listenersMutex);
    listeners.clear();
  }
  // Destroys the handlers that never ran, and with them the last sessions.
  for (auto& lane : lanes) lane->ioc.reset();
  lanes.clear();
  wsIoc.reset();
  finished = true;
}

// --- QvHttpServer

QvHttpServer::QvHttpServer(int webSocketThreads, QvHttpLimits limits)
    : core_(std::make_shared<QvServerCore>()) {
  RaiseOpenFileLimit();
  core_->limits = limits;
  auto lane0 = std::make_unique<Lane>();
  lane0->ioc = std::make_unique<net::io_context>();
  lane0->work.emplace(lane0->ioc->get_executor());
  core_->lanes.push_back(std::move(lane0));
  core_->wsIoc = std::make_unique<net::io_context>(1);
  core_->wsWork.emplace(core_->wsIoc->get_executor());
  for (int i = 0; i < std::max(1, webSocketThreads); ++i)
    core_->wsThreads.emplace_back([ws = core_->wsIoc.get()] {
      for (;;) {
        try {
          ws->run();
          break;
        } catch (const std::exception& e) {
          ReportFailure("websocket thread", e.what());
        }
      }
    });
}

QvHttpServer::~QvHttpServer() {
  if (core_->finished) return;
  if (Shutdown(kStopGracePeriod, IsMainThread() ? std::function<void()>(ProcessMainThreadQueue) : nullptr))
    return;
  // Requests that never end: the process is going away; their threads are left to it.
  core_->stopping = true;
  core_->StopLanes();
  core_->wsIoc->stop();
  for (auto& t : core_->threads) t.detach();
  core_->threads.clear();
  if (core_->watchdog.joinable()) core_->watchdog.join();
  for (auto& t : core_->wsThreads)
    if (t.joinable()) t.join();
  core_->wsThreads.clear();
}

bool QvHttpServer::AddUrl(const std::string& portText, bool https) {
  uint16_t port = ParsePortText(portText);
  if (port == 0) {
    ReportFailure(https ? "https port" : "http port", "not a port: \"" + portText + "\"");
    return false;
  }
  return AddListener(port, https);
}

bool QvHttpServer::AddListener(uint16_t port, bool https) {
  if (core_->finished) return false;
  return core_->OpenListener(port, https);
}

bool QvHttpServer::AddUrlWebSocket(const std::string& root, const std::string& portText) {
  uint16_t port = ParsePortText(portText);
  if (port == 0) return false;
  core_->wsPath = "/" + qvurl::AsciiLower(root);
  while (core_->wsPath.size() > 1 && core_->wsPath.back() == '/') core_->wsPath.pop_back();
  if (std::find(core_->wsPorts.begin(), core_->wsPorts.end(), port) == core_->wsPorts.end())
    core_->wsPorts.push_back(port);
  // The WebSocket URL registers its port like any URL when no AddUrl did.
  for (auto& l : Listeners())
    if (l.port == port && !l.https) return true;
  return AddListener(port, false);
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
  try {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    ctx->use_certificate_chain_file(certFile);
    ctx->use_private_key_file(keyFile, ssl::context::pem);
    core_->tls = std::move(ctx);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    ReportFailure("tls certificate", e.what());
    return false;
  }
}

void QvHttpServer::SetOnRequest(RequestCallback callback) {
  core_->onRequest = std::move(callback);
}

void QvHttpServer::Clone(int extraThreads) {
  if (core_->finished) return;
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

bool QvHttpServer::Shutdown(std::chrono::milliseconds grace, const std::function<void()>& pump) {
  QvServerCore& c = *core_;
  if (c.finished) return true;
  std::vector<ListenerInfo> served = Listeners();
  c.stopping = true;
  c.CloseListeners();
  for (auto& s : c.LiveSessions()) s->ServerStopping();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::optional<std::chrono::steady_clock::time_point> idleSince;
  for (;;) {
    if (pump) pump();
    auto now = std::chrono::steady_clock::now();
    if (c.activeRequests.load() == 0) {
      if (!idleSince) idleSince = now;
      if (c.SessionCount() == 0 || now - *idleSince >= kStopDrainWait) break;
    } else {
      idleSince.reset();
      if (now >= deadline) break;
    }
    std::unique_lock lock(c.waitMutex);
    c.waitCv.wait_for(lock, std::chrono::milliseconds(2));
  }
  if (c.activeRequests.load() > 0) {
    // Clients are still being served: the stop fails and the server goes on as it was.
    c.stopping = false;
    {
      std::lock_guard lock(c.listenersMutex);
      c.listeners.clear();
    }
    for (const auto& l : served) c.OpenListener(l.port, l.https);
    return false;
  }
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
int QvHttpServer::ActiveRequestCount() const {
  return core_->activeRequests.load();
}
int QvHttpServer::RequestThreadCount() const {
  return static_cast<int>(core_->threads.size());
}
const QvHttpLimits& QvHttpServer::Limits() const {
  return core_->limits;
}

// --- helpers

uint16_t ParsePortText(const std::string& portText) {
  if (portText.empty() || portText.size() > 5) return 0;
  unsigned v = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

bool AcceptsGzip(const std::string& acceptEncoding) {
  std::optional<double> gzipQ, starQ;
  size_t pos = 0;
  while (pos <= acceptEncoding.size()) {
    size_t end = acceptEncoding.find(',', pos);
    if (end == std::string::npos) end = acceptEncoding.size();
    std::string item = acceptEncoding.substr(pos, end - pos);
    pos = end + 1;
    size_t semi = item.find(';');
    std::string coding = qvurl::AsciiLower(item.substr(0, semi));
    coding.erase(0, coding.find_first_not_of(" \t"));
    coding.erase(coding.find_last_not_of(" \t") + 1);
    double q = 1.0;
    if (semi != std::string::npos) {
      std::string params = qvurl::AsciiLower(item.substr(semi + 1));
      size_t qp = params.find("q=");
      if (qp != std::string::npos) q = std::atof(params.c_str() + qp + 2);
    }
    if (coding == "gzip" || coding == "x-gzip")
      gzipQ = q;
    else if (coding == "*")
      starQ = q;
    if (end == acceptEncoding.size()) break;
  }
  if (gzipQ) return *gzipQ > 0;
  return starQ && *starQ > 0;
}

std::string GzipCompress(const std::string& bytes, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  out.resize(deflateBound(&zs, bytes.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  out.resize(n);
  return out;
}
