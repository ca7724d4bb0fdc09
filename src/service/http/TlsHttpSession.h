// An HTTP connection on an HTTPS port: the TLS handshake first, every byte through the TLS stream, and no
// WebSocket (it is served on the plain port only).
#pragma once

#include "service/http/HttpSession.h"

namespace qvhttp {

class TlsHttpSession : public HttpSession<TlsHttpSession>,
                       public std::enable_shared_from_this<TlsHttpSession> {
 public:
  TlsHttpSession(std::shared_ptr<ServerCore> core, LaneSocket&& socket, ssl::context& tls,
                 std::string remoteIP, uint16_t port, AddressSlot slot);

  static constexpr bool kGathersWrites = false;
  beast::ssl_stream<beast::tcp_stream>& Stream() { return stream_; }
  void ExpiresAfter(std::chrono::steady_clock::duration d) {
    beast::get_lowest_layer(stream_).expires_after(d);
  }
  void ExpiresAt(std::chrono::steady_clock::time_point t) { beast::get_lowest_layer(stream_).expires_at(t); }
  void ExpiresNever() { beast::get_lowest_layer(stream_).expires_never(); }
  void CloseSocket() { beast::get_lowest_layer(stream_).close(); }

  void Run();
  bool TakesWebSocket(std::string_view) const { return false; }
  void UpgradeToWebSocket(http::request<http::string_body>&&) {}
  bool CanSendFile() const { return false; }
  void SendFilePart(std::shared_ptr<OutReply>) {}
  void WriteNow(std::array<net::const_buffer, 2>&) {}
  void DoClose();

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace qvhttp
