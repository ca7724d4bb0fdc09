// Accepts the connections of one port, on every address: IPv6 with IPv4 mapped, else IPv4 alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "service/http/Asio.h"

namespace qvhttp {

struct ServerCore;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(ServerCore& core, bool https);
  bool Open(uint16_t port, beast::error_code& ec);
  void Start();
  void Close();
  uint16_t Port() const { return port_; }
  bool Https() const { return https_; }

 private:
  void DoAccept();
  void OnAccept(beast::error_code ec, LaneSocket socket);

  ServerCore& core_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  bool https_;
  bool closed_ = false;
  uint16_t port_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastDescriptorReport_;
};

}  // namespace qvhttp
