// The request service's HTTP, HTTPS and WebSocket server, on Boost.Beast and Asio. Its operations are the
// steps of the service start and stop (AddUrl, AddUrlWebSocket, RegisterProtocol, RegisterCompress, the
// request callback, Clone, MaxConnections, Shutdown); the parts behind it are in service/http/.
//
// Threads. There are 101 request threads (the server's own and the 100 cloned ones), and a request is
// handled on one of them from start to end: its reads, the request callback and the start of its reply.
// They are grouped in lanes, one per core (service/http/Lanes.h); a callback that blocks holds only its own
// request. At most 101 callbacks run at once. WebSocket messages are read on the lanes and handed, in their
// order, to the one WebSocket processing thread, where every WebSocket callback runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/HttpRequestContext.h"

namespace qvhttp {
struct ServerCore;
}

// The server's limits. Every one of them is a named value here so that the tests can shorten it.
struct QvHttpLimits {
  // Largest request header (request line and fields). Larger: 431 and the connection is closed.
  size_t maxHeaderBytes = 64 * 1024;
  // Largest request body; the body is held in memory (InContent). Larger: 413 and the connection is closed.
  // Large files go up through the chunked upload route, so this is far above any one request of the API.
  uint64_t maxBodyBytes = 64ull * 1024 * 1024;
  // From the connection's start, or the end of the previous reply, to the end of the next request header:
  // the keep-alive idle time and the slow-header guard at once.
  std::chrono::milliseconds requestHeaderTimeout{120'000};
  // A whole request body, and a whole WebSocket message, must come in within bodyTimeout plus one second
  // per bodyBytesPerSecond bytes of it, however it trickles.
  std::chrono::milliseconds bodyTimeout{60'000};
  uint64_t bodyBytesPerSecond = 64 * 1024;
  // Longest pause while a reply goes out.
  std::chrono::milliseconds writeIdleTimeout{60'000};
  // A WebSocket connection that receives nothing for this long is closed (no pings are sent).
  std::chrono::milliseconds webSocketIdleTimeout{120'000};
  // What requests hold in memory at once, over all connections: bodies and the parameters parsed from
  // them, the text a signature is checked over, WebSocket messages and the output waiting for their
  // clients, images and speech being made, and the SQL routes' rows and replies being built. A request whose
  // body would pass it is answered 503 and closed before its body is read; a WebSocket message takes its
  // share as its bytes arrive, and its connection is closed when they would pass it; a route's charge past
  // it answers 503 or fails its statement. The service's comes from its settings ([Server]
  // InFlightBudgetMiB).
  uint64_t inFlightBudgetBytes = 512ull * 1024 * 1024;
  // Connections from one client address at once; one more is closed as soon as it is accepted. Ample for
  // the scanners and desks of a shop behind one address.
  size_t maxConnectionsPerAddress = 256;
  // Once no request is in progress, a stop gives the replies still going out this long before it cuts them.
  std::chrono::milliseconds stopDrainWait{1000};
  // The WebSocket opening and closing handshakes.
  std::chrono::milliseconds handshakeTimeout{30'000};
  // The TLS handshake of an HTTPS connection; unfinished by then, the connection is closed. Short, as the
  // connection holds a place under the cap meanwhile.
  std::chrono::milliseconds tlsHandshakeTimeout{10'000};
  // Largest WebSocket message, assembled from its fragments; larger closes the connection (1009).
  size_t maxWebSocketMessageBytes = 16 * 1024 * 1024;
  // A WebSocket connection's share of output waiting to be written, from the Send that hands it over until
  // it is written (charged to the in-flight budget all that time); a Send past it, or past the budget,
  // closes the connection.
  size_t maxWebSocketQueuedBytes = 64 * 1024 * 1024;
  // Largest static file that is gzip-compressed (kept compressed in memory, see below); larger files are
  // always streamed from disk as they are.
  uint64_t maxGzipStaticFileBytes = 8ull * 1024 * 1024;
  // Memory for compressed static files, reused while a file's size and modification time stay the same.
  size_t gzipStaticCacheBytes = 64 * 1024 * 1024;
  // Longest text (UTF-8 bytes) that "/TextToWav" and "/TextToWavJson" speak: three to five minutes of
  // speech, 3 to 5 MiB of WAV, a second or two of the one engine, which serves one request at a time.
  // Longer is refused before the engine is asked.
  static constexpr size_t maxSpeechTextBytes = 4096;
};

// Fixed values of the server.
inline constexpr int kClonedRequestThreads = 100;  // 101 request threads with the server's own
inline constexpr size_t kMaxConnections = 1'000'000;
inline constexpr size_t kGzipMinimumBytes = 1024;
// How long Shutdown waits for the requests in progress before it gives up (the stop then fails).
inline constexpr std::chrono::milliseconds kStopGracePeriod{10'000};
// How often a stop past its grace calls its overdue step: what started since the last call is met too.
inline constexpr std::chrono::milliseconds kStopOverdueRepeat{100};

// One WebSocket connection as the WebSocket callbacks see it. Send may be called from any thread; the
// messages go out in the order of the calls. A Send past the connection's share of unsent output
// (QvHttpLimits::maxWebSocketQueuedBytes) closes it, and what is sent to a closed connection is dropped.
class TWebSocketConnection {
 public:
  virtual ~TWebSocketConnection() = default;
  virtual const std::string& RemoteIP() const = 0;
  virtual void Send(bool isText, std::string bytes) = 0;
  virtual void Close() = 0;
};

// A registered WebSocket protocol: the four callbacks; all run on the WebSocket processing
// thread.
struct QvWebSocketProtocol {
  std::string name;
  std::function<bool(const THttpServerRequest& upgrade, TWebSocketConnection& conn)> accept;
  std::function<void(TWebSocketConnection& conn, bool isText, const std::string& bytes)> message;
  std::function<void(TWebSocketConnection& conn)> connect;
  std::function<void(TWebSocketConnection& conn, int closeStatus, const std::string& closeData)> disconnect;
};

class QvHttpServer {
 public:
  using RequestCallback = std::function<int(THttpServerRequest&)>;

  // webSocketThreads: the WebSocket processing threads (started at once). Pings are never sent.
  explicit QvHttpServer(int webSocketThreads = 1, QvHttpLimits limits = {});
  // Stops what still runs: waits kStopGracePeriod for requests in progress, then ends regardless.
  ~QvHttpServer();
  QvHttpServer(const QvHttpServer&) = delete;
  QvHttpServer& operator=(const QvHttpServer&) = delete;

  // Serves the port given as text (decimal 1 to 65535, nothing else), plain or HTTPS, on every address ("+").
  // False when it is not served: a bad port text, a port that another program holds, HTTPS without a
  // certificate; reason (when given) then says why in the operator's words ("地址已被占用").
  bool AddUrl(const std::string& portText, bool https, std::string* reason = nullptr);
  // The same with a port number; 0 picks a free port (tests; see Listeners()).
  bool AddListener(uint16_t port, bool https, std::string* reason = nullptr);
  // WebSocket upgrades to "/" + root (and below it) on the plain port portText go to the protocol.
  bool AddUrlWebSocket(const std::string& root, const std::string& portText, std::string* reason = nullptr);
  void RegisterProtocol(QvWebSocketProtocol protocol);
  // Replies of at least minSize bytes with a compressible content type are gzipped for clients that
  // accept gzip. Off until called.
  void RegisterCompress(size_t minSize);
  // The certificate chain and private key (PEM files) of the HTTPS ports; must come before AddUrl(https).
  // False when one does not load; error (when given) is then the file and the library's reason.
  bool SetTlsCertificate(const std::string& certFile, const std::string& keyFile,
                         std::string* error = nullptr);
  // The request callback (HttpServerRequest in the product).
  void SetOnRequest(RequestCallback callback);
  // Starts the server's own request thread and extraThreads more; connections are served from then on.
  void Clone(int extraThreads);
  // Connections are also capped below the process's descriptor limit (ConnectionLimit). At the cap, the
  // connection that has waited the longest for its client (idle, stalled in a header or a body, in its TLS
  // handshake, or a WebSocket with nothing under way) is closed to admit a new one; with none waiting the
  // new one is closed.
  void SetMaxConnections(size_t maxConnections);
  size_t ConnectionLimit() const;

  // Stops accepting, closes idle and WebSocket connections, lets the requests in progress finish and
  // send their replies, then ends the threads. pump is called on the waiting thread in a loop (the main
  // thread's queue, so that a request waiting in RunOnMainThread can finish). When requests are still in
  // progress after grace, overdue (when given) is called on the waiting thread, again every
  // kStopOverdueRepeat while they last, and they get a second grace. When they still run after that,
  // nothing is ended: the server accepts again and false is returned.
  bool Shutdown(std::chrono::milliseconds grace = kStopGracePeriod, const std::function<void()>& pump = {},
                const std::function<void()>& overdue = {});

  struct ListenerInfo {
    uint16_t port;
    bool https;
  };
  // The ports served now.
  std::vector<ListenerInfo> Listeners() const;
  size_t ConnectionCount() const;
  int ActiveRequestCount() const;
  // Bytes of the in-flight budget held now.
  uint64_t InFlightBytes() const;
  // True from the start of a Shutdown until it gives up (or for good once it succeeded).
  bool Stopping() const;
  int RequestThreadCount() const;
  const QvHttpLimits& Limits() const;

 private:
  std::shared_ptr<qvhttp::ServerCore> core_;
};

// The port of a port text as the service start passes it: decimal digits only, 1 to 65535; 0 otherwise.
uint16_t ParsePortText(const std::string& portText);
// True when the Accept-Encoding value allows gzip.
bool AcceptsGzip(std::string_view acceptEncoding);
// gzip (RFC 1952) of the bytes at the given zlib level.
std::string GzipCompress(const std::string& bytes, int level);
