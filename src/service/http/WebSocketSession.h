// One WebSocket connection: the upgrade handed over by a plain HTTP session, the messages read on the
// connection's lane and handed in their order to the WebSocket processing thread, where every WebSocket
// callback runs; the output queued and written in the order of the Send calls.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "service/HttpServer.h"
#include "service/http/Asio.h"
#include "service/http/ServerCore.h"

namespace qvhttp {

class WebSocketSession : public SessionBase,
                         public TWebSocketConnection,
                         public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(std::shared_ptr<ServerCore> core, beast::tcp_stream&& stream, std::string remoteIP,
                   AddressSlot slot);
  ~WebSocketSession() override;

  void Run(http::request<http::string_body> req);

  uint64_t ConnectionID() const override { return id_; }
  const std::string& RemoteIP() const override { return remoteIP_; }
  void Send(bool isText, std::string bytes) override;
  void Close() override;
  void ServerStopping() override;
  void ForceClose() override;

 private:
  void OnAcceptDecision(bool ok);
  void OnAccept(beast::error_code ec);
  void DoRead();
  void OnRead(beast::error_code ec, size_t);
  void Enqueue(bool isText, std::string bytes);
  void DoWrite();
  void OnWrite(beast::error_code ec, size_t);
  void StartClose(websocket::close_code code);
  // The connection is over: the disconnect callback, once, on the WebSocket thread.
  void End();

  std::shared_ptr<ServerCore> core_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string remoteIP_;
  AddressSlot slot_;
  uint64_t id_ = 0;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<bool, std::string>> queue_;
  size_t queuedBytes_ = 0;
  bool open_ = false, writing_ = false, closing_ = false, ended_ = false, closeWanted_ = false;
  websocket::close_code closeCode_ = websocket::close_code::normal;
};

}  // namespace qvhttp
