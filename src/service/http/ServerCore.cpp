/*
 * Holds what the connections and threads share: a registry of sessions for the stop, the overall
 * and per-address connection caps, the in-flight byte budget, the listeners and the thread pools.
 * A new socket goes through StartSession, which takes an address slot, then room under the cap,
 * evicting the connection stalled the longest if needed, and then runs a plain or TLS session.
 * Sessions are registered by weak_ptr, so the registry never keeps one alive. After a stop,
 * EndThreads runs when the stop succeeded, and AbandonThreads when it gave up.
 */
#include "service/http/ServerCore.h"

#include <algorithm>

#include "service/HeldDescriptors.h"
#include "service/UrlCoding.h"
#include "service/http/Failure.h"
#include "service/http/Listener.h"
#include "service/http/PlainHttpSession.h"
#include "service/http/RequestFromWire.h"
#include "service/http/TlsHttpSession.h"

namespace qvhttp {

namespace {
// After a successful stop, the threads get this long to run out of work before the loops are stopped.
constexpr std::chrono::milliseconds kThreadExitWait{2000};
}  // namespace

// The work guard keeps run() from returning while no handler is queued. A thrown exception is
// reported and run() is entered again, so a thread ends only when run() returns.
ServerCore::ServerCore(int webSocketThreads, QvHttpLimits l) : limits(l) {
  wsIoc = std::make_unique<net::io_context>(1);
  wsWork.emplace(wsIoc->get_executor());
  for (int i = 0; i < std::max(1, webSocketThreads); ++i)
    wsThreads.emplace_back([ws = wsIoc.get()] {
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

uint64_t ServerCore::Register(const std::shared_ptr<SessionBase>& s) {
  std::lock_guard lock(sessionsMutex);
  // Ids start at 1 and are not reused, so a late Unregister cannot remove a newer session.
  uint64_t id = nextSessionId++;
  sessions.emplace(id, s);
  return id;
}

void ServerCore::Unregister(uint64_t id) {
  {
    std::lock_guard lock(sessionsMutex);
    sessions.erase(id);
  }
  // The notify is sent after sessionsMutex is released, so a stop waiting on waitCv sees the
  // smaller count.
  NotifyIfStopping();
}

size_t ServerCore::SessionCount() const {
  std::lock_guard lock(sessionsMutex);
  return sessions.size();
}

std::vector<std::shared_ptr<SessionBase>> ServerCore::LiveSessions() const {
  std::vector<std::shared_ptr<SessionBase>> out;
  std::lock_guard lock(sessionsMutex);
  for (auto& [id, w] : sessions)
    if (auto s = w.lock()) out.push_back(std::move(s));
  return out;
}

void ServerCore::NotifyIfStopping() {
  if (!stopping.load()) return;
  std::lock_guard lock(waitMutex);
  waitCv.notify_all();
}

bool ServerCore::TakesWebSocket(uint16_t port, std::string_view target) const {
  if (!hasProtocol) return false;
  if (std::find(wsPorts.begin(), wsPorts.end(), port) == wsPorts.end()) return false;
  // The query is cut off and the path lowered. "/WebSocket/chat?x" matches "/websocket" by its
  // "/websocket/" prefix, while "/websocketx" does not.
  std::string path = qvurl::AsciiLower(target.substr(0, target.find('?')));
  return path == wsPath || path.rfind(wsPath + "/", 0) == 0;
}

size_t ServerCore::DescriptorCap() const {
  const size_t limit = descriptorLimit.load();
  if (limit == SIZE_MAX) return SIZE_MAX;
  // The program's own: databases, logs, event loops.
  const size_t own = std::max<size_t>(64, limit / 8);
  const size_t kept = own + static_cast<size_t>(std::max<int64_t>(0, HeldDescriptor::Count()));
  return limit > kept + 2 ? (limit - kept) / 2 : 1;
}

bool ServerCore::MakeRoomForConnection() {
  if (connections.load() < ConnectionCap()) return true;
  // Copied out first: a session whose last owner is dropped under the lock would unregister under it.
  std::vector<std::pair<int64_t, std::shared_ptr<SessionBase>>> stalled;
  for (auto& s : LiveSessions())
    if (int64_t since = s->StalledSinceNs(); since != 0) stalled.emplace_back(since, std::move(s));
  // Oldest stall first. Only one connection is closed per new connection: the first whose
  // CloseIfStalled succeeds.
  std::sort(stalled.begin(), stalled.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [since, s] : stalled)
    if (s->CloseIfStalled()) return true;
  return false;
}

AddressSlot ServerCore::TakeAddressSlot(const std::string& address) {
  {
    std::lock_guard lock(addressesMutex);
    size_t& n = addressConnections[address];
    // operator[] inserts a zero count for a new address. If that address is refused at 0, which
    // only a cap of 0 does, the entry is erased again.
    if (n >= limits.maxConnectionsPerAddress) {
      if (n == 0) addressConnections.erase(address);
      return {};
    }
    ++n;
  }
  return AddressSlot(shared_from_this(), address);
}

void ServerCore::GiveAddressSlot(const std::string& address) {
  std::lock_guard lock(addressesMutex);
  auto it = addressConnections.find(address);
  // An unknown address is ignored. The entry goes at zero, so the map holds only addresses with
  // live connections.
  if (it != addressConnections.end() && --it->second == 0) addressConnections.erase(it);
}

void AddressSlot::Release() {
  // A moved-from or already released slot has a null core_, so the count is given back once.
  if (!core_) return;
  core_->GiveAddressSlot(address_);
  core_.reset();
}

bool ServerCore::ReserveInFlight(uint64_t n) {
  uint64_t now = inFlightBytes.load();
  // When the exchange fails, compare_exchange_weak reloads now, so the budget test is repeated
  // against the current total and concurrent reservations cannot together pass the budget.
  do {
    if (now + n > limits.inFlightBudgetBytes) return false;
  } while (!inFlightBytes.compare_exchange_weak(now, now + n));
  return true;
}

void ServerCore::ReleaseInFlight(uint64_t n) {
  inFlightBytes.fetch_sub(n);
}

void ServerCore::StartSession(LaneSocket socket, bool https, uint16_t port) {
  std::string remote = RemoteAddressText(socket);
  // The address's own cap first: no other connection is closed for one that is refused anyway.
  AddressSlot slot = TakeAddressSlot(remote);
  // When refused, the socket is closed and the slot's destructor gives the address count back.
  if (!slot || !MakeRoomForConnection() || (https && !tls)) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (https) {
    std::make_shared<TlsHttpSession>(shared_from_this(), std::move(socket), *tls, std::move(remote), port,
                                     std::move(slot))
        ->Run();
  } else {
    std::make_shared<PlainHttpSession>(shared_from_this(), std::move(socket), std::move(remote), port,
                                       std::move(slot))
        ->Run();
  }
}

bool ServerCore::OpenListener(uint16_t port, bool https, beast::error_code* error) {
  if (https && !tls) return false;
  auto l = std::make_shared<Listener>(*this, https);
  beast::error_code ec;
  if (!l->Open(port, ec)) {
    ReportFailure(https ? "https port" : "http port", std::to_string(port) + ": " + ec.message());
    if (error) *error = ec;
    return false;
  }
  {
    std::lock_guard lock(listenersMutex);
    listeners.push_back(l);
  }
  // Before the server has started, the listener is only kept; afterwards it starts listening at
  // once.
  if (started) l->Start();
  return true;
}

void ServerCore::CloseListeners() {
  std::lock_guard lock(listenersMutex);
  for (auto& l : listeners) l->Close();
}

void ServerCore::StartThreads(int count) {
  lanes.Start(count, shared_from_this(), [this] {
    std::lock_guard lock(waitMutex);
    waitCv.notify_all();
  });
}

void ServerCore::EndThreads() {
  // The order is: sessions force-closed, lane work released, a wait of up to kThreadExitWait,
  // lanes stopped and joined, then the WebSocket threads, and last the listeners and queued
  // handlers.
  for (auto& s : LiveSessions()) s->ForceClose();
  lanes.ReleaseWork();
  {
    std::unique_lock lock(waitMutex);
    // The spares never run out of work by themselves; the primaries do once every connection is gone.
    waitCv.wait_for(lock, kThreadExitWait, [&] { return lanes.OnlyIdleSparesLeft(); });
  }
  lanes.Stop();
  lanes.Join();
  wsWork.reset();
  wsIoc->stop();
  for (auto& t : wsThreads)
    if (t.joinable()) t.join();
  wsThreads.clear();
  {
    std::lock_guard lock(listenersMutex);
    listeners.clear();
  }
  // Destroys the handlers that never ran, and with them the last sessions. The WebSocket handlers go
  // first: a session they hold has its stream on a lane, whose io_context must still exist when it goes.
  wsIoc.reset();
  lanes.Destroy();
  finished = true;
}

void ServerCore::AbandonThreads() {
  // The lanes are detached, not joined, and nothing is destroyed here. Only the WebSocket threads
  // are joined, once their io_context is stopped.
  stopping = true;
  lanes.Stop();
  wsIoc->stop();
  lanes.Detach();
  for (auto& t : wsThreads)
    if (t.joinable()) t.join();
  wsThreads.clear();
}

}  // namespace qvhttp
