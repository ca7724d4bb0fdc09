// What the server's threads and sessions share. Sessions hold it by shared_ptr, so it outlives every one of
// them; QvHttpServer is its facade.
#pragma once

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

  void StartSession(tcp::socket socket, bool https, uint16_t port);
  bool OpenListener(uint16_t port, bool https);
  void CloseListeners();
  void StartThreads(int count);
  // After a successful stop: every connection closed, the threads ended, what is still queued destroyed.
  void EndThreads();
  // When the stop gave up: the request threads are left to the process.
  void AbandonThreads();
};

}  // namespace qvhttp
