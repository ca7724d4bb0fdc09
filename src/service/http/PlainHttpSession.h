// An HTTP connection on a plain port: files go out by sendfile(2), WebSocket upgrades are handed over.
#pragma once

#include "service/http/HttpSession.h"

namespace qvhttp {

class PlainHttpSession : public HttpSession<PlainHttpSession>,
                         public std::enable_shared_from_this<PlainHttpSession> {
 public:
  PlainHttpSession(std::shared_ptr<ServerCore> core, LaneSocket&& socket, std::string remoteIP, uint16_t port,
                   AddressSlot slot);

  static constexpr bool kGathersWrites = true;
  LaneSocket& Stream() { return socket_; }
  // One timer per connection, moved only when a deadline comes nearer than the one it waits for: most
  // requests move the deadline without touching the timer.
  void ExpiresAfter(std::chrono::steady_clock::duration d) {
    ExpiresAt(std::chrono::steady_clock::now() + d);
  }
  void ExpiresAt(std::chrono::steady_clock::time_point t);
  void ExpiresNever() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  void CloseSocket();

  void Run();
  bool TakesWebSocket(std::string_view target) const { return core_->TakesWebSocket(port_, target); }
  void UpgradeToWebSocket(http::request<http::string_body>&& req);
  bool CanSendFile() const { return true; }
  // The head by hand (MSG_MORE, so that it leaves with the file's first bytes), then sendfile(2) until the
  // socket is full; then wait until it can take more, writeIdleTimeout at most.
  void SendFilePart(std::shared_ptr<OutReply> r);
  // Writes what the socket takes of bufs without waiting and leaves the rest in them. A failure is left to
  // the asynchronous write that follows.
  void WriteNow(std::array<net::const_buffer, 2>& bufs);
  void DoClose();

 private:
  void WaitForDeadline();
  void WaitWritable(std::shared_ptr<OutReply> r);
  // A closing connection reads and drops what its client still sends for a while, so that the last reply
  // is not lost to a reset.
  void Drain();

  LaneSocket socket_;
  net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                            LaneExecutor>
      timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timerWaiting_ = false;
  bool nonBlocking_ = false;
};

}  // namespace qvhttp
