// An HTTP connection on a plain port: files go out by sendfile(2), WebSocket upgrades are handed over.
#pragma once

#include "service/http/HttpSession.h"

namespace qvhttp {

class PlainHttpSession : public HttpSession<PlainHttpSession>,
                         public std::enable_shared_from_this<PlainHttpSession> {
 public:
  PlainHttpSession(std::shared_ptr<ServerCore> core, tcp::socket&& socket, std::string remoteIP,
                   uint16_t port);

  static constexpr bool kGathersWrites = true;
  static beast::tcp_stream& Lowest(PlainHttpSession& s) { return s.stream_; }
  beast::tcp_stream& Stream() { return stream_; }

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
  void WaitWritable(std::shared_ptr<OutReply> r);
  // A closing connection reads and drops what its client still sends for a while, so that the last reply
  // is not lost to a reset.
  void Drain();

  beast::tcp_stream stream_;
  std::optional<net::steady_timer> sendTimer_;
  bool nonBlocking_ = false;
};

}  // namespace qvhttp
