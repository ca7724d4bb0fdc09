// What the server's threads and sessions share. Sessions hold it by shared_ptr, so it outlives every one of
// them; QvHttpServer is its facade.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/HttpServer.h"
#include "service/http/Asio.h"
#include "service/http/Lanes.h"
#include "service/http/StaticFileReply.h"
#include "service/http/StripedCount.h"

namespace qvhttp {

class Listener;

// A connection as the stop sees it.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // The stop began: close when idle, finish the request in progress and then close.
  virtual void ServerStopping() = 0;
  // The stop is done: close now, whatever is under way.
  virtual void ForceClose() = 0;
  // Since when (steady clock, ns) the connection waits for its client without its request going on: idle
  // between requests, or in the middle of a header or a body; 0 when the server is at work on it.
  virtual int64_t StalledSinceNs() const { return 0; }
  // Closes the connection when it still waits for its client; false when it no longer does.
  virtual bool CloseIfStalled() { return false; }
};

struct ServerCore;

// A connection's place among those of its client address, given back when the connection goes; moves with
// the connection into a WebSocket session.
class AddressSlot {
 public:
  AddressSlot() = default;
  AddressSlot(std::shared_ptr<ServerCore> core, std::string address)
      : core_(std::move(core)), address_(std::move(address)) {}
  AddressSlot(AddressSlot&&) noexcept = default;
  AddressSlot& operator=(AddressSlot&& o) noexcept {
    Release();
    core_ = std::move(o.core_);
    address_ = std::move(o.address_);
    return *this;
  }
  ~AddressSlot() { Release(); }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  void Release();
  std::shared_ptr<ServerCore> core_;
  std::string address_;
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  QvHttpLimits limits;
  LanePool lanes;
  // The WebSocket processing threads, where every WebSocket callback runs.
  std::unique_ptr<net::io_context> wsIoc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> wsWork;
  std::vector<std::thread> wsThreads;

  QvHttpServer::RequestCallback onRequest;
  QvWebSocketProtocol protocol;
  bool hasProtocol = false;
  std::string wsPath;             // lower-case, "/websocket"
  std::vector<uint16_t> wsPorts;  // plain ports that take WebSocket upgrades
  std::unique_ptr<ssl::context> tls;
  GzipStaticCache gzipCache;

  // Read at every request and seldom written: on a cache line apart from the counters below, which the
  // request threads write.
  alignas(kCacheLineBytes) std::atomic<bool> stopping{false};
  std::atomic<size_t> compressMin{SIZE_MAX};
  std::atomic<size_t> maxConnections{kMaxConnections};
  // The process's descriptor limit; SIZE_MAX when there is none.
  std::atomic<size_t> descriptorLimit{SIZE_MAX};
  // Bytes of request bodies and WebSocket messages held now, against limits.inFlightBudgetBytes.
  alignas(kCacheLineBytes) std::atomic<uint64_t> inFlightBytes{0};
  std::atomic<size_t> connections{0};
  StripedCount activeRequests;
  bool started = false;
  bool finished = false;

  mutable std::mutex sessionsMutex;
  std::unordered_map<uint64_t, std::weak_ptr<SessionBase>> sessions;
  uint64_t nextSessionId = 1;

  std::mutex addressesMutex;
  std::unordered_map<std::string, size_t> addressConnections;  // of each client address, for its cap

  mutable std::mutex listenersMutex;
  std::vector<std::shared_ptr<Listener>> listeners;

  // The stop waits here for requests, sessions and threads to end.
  std::mutex waitMutex;
  std::condition_variable waitCv;

  explicit ServerCore(int webSocketThreads, QvHttpLimits limits);

  uint64_t Register(const std::shared_ptr<SessionBase>& s);
  void Unregister(uint64_t id);
  size_t SessionCount() const;
  std::vector<std::shared_ptr<SessionBase>> LiveSessions() const;
  void NotifyIfStopping();
  bool TakesWebSocket(uint16_t port, std::string_view target) const;

  size_t ConnectionCap() const { return std::min(maxConnections.load(), DescriptorCap()); }
  // Connections the descriptor limit leaves room for, now: a connection takes two while it sends a file
  // (its socket and the file), and the program's own and those held outside connections are kept.
  size_t DescriptorCap() const;
  // Room for one more connection: true when under the cap, or when the connection stalled the longest
  // was closed to make it.
  bool MakeRoomForConnection();
  // A place for one more connection of the address; empty when the address has
  // limits.maxConnectionsPerAddress.
  AddressSlot TakeAddressSlot(const std::string& address);
  void GiveAddressSlot(const std::string& address);
  // Takes n bytes of the in-flight budget; false (and nothing taken) when that would pass it.
  bool ReserveInFlight(uint64_t n);
  void ReleaseInFlight(uint64_t n);

  // Closes the socket instead when its address holds its share of the connections, or no room can be made.
  void StartSession(LaneSocket socket, bool https, uint16_t port);
  // False when the port cannot be served; error (when given) says why.
  bool OpenListener(uint16_t port, bool https, beast::error_code* error = nullptr);
  void CloseListeners();
  void StartThreads(int count);
  // After a successful stop: every connection closed, the threads ended, what is still queued destroyed.
  void EndThreads();
  // When the stop gave up: the request threads are left to the process.
  void AbandonThreads();
};

}  // namespace qvhttp
