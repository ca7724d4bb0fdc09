// One WebSocket connection: the upgrade handed over by a plain HTTP session, the messages read on the
// connection's lane and handed in their order to the WebSocket processing thread, where every WebSocket
// callback runs; the output queued and written in the order of the Send calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "service/HttpServer.h"
#include "service/http/Asio.h"
#include "service/http/ServerCore.h"
#include "service/http/StallMark.h"

namespace qvhttp {

// The connection's TCP stream as the WebSocket stream sees it. Beast puts a Server line with its own name
// into the handshake reply when the reply has none; no reply of this server names one, so the line is taken
// out of the handshake's write here. Every other read and write goes straight through.
class WebSocketWire {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit WebSocketWire(beast::tcp_stream&& next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return next_; }
  const beast::tcp_stream& next_layer() const noexcept { return next_; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return next_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBufferSequence, class WriteHandler>
  void async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    if (!handshakeReply_) return next_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    handshakeReply_ = false;
    // The reply's whole head comes in this one write; all of it counts as written.
    const size_t given = beast::buffer_bytes(buffers);
    head_ = beast::buffers_to_string(buffers);
    if (const size_t end = head_.find("\r\n\r\n"); end != std::string::npos) {
      const size_t line = head_.find("\r\nServer:");
      if (line != std::string::npos && line < end) head_.erase(line, head_.find("\r\n", line + 2) - line);
    }
    net::async_write(next_, net::buffer(head_),
                     [h = std::forward<WriteHandler>(handler), given](beast::error_code ec, size_t) mutable {
                       std::move(h)(ec, ec ? 0 : given);
                     });
  }

 private:
  beast::tcp_stream next_;
  bool handshakeReply_ = true;
  std::string head_;
};

template <class TeardownHandler>
void async_teardown(beast::role_type role, WebSocketWire& wire, TeardownHandler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, wire.next_layer(), std::forward<TeardownHandler>(handler));
}

inline void teardown(beast::role_type role, WebSocketWire& wire, beast::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, wire.next_layer(), ec);
}

class WebSocketSession : public SessionBase,
                         public TWebSocketConnection,
                         public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(std::shared_ptr<ServerCore> core, beast::tcp_stream&& stream, std::string remoteIP,
                   AddressSlot slot);
  ~WebSocketSession() override;

  void Run(http::request<http::string_body> req);

  const std::string& RemoteIP() const override { return remoteIP_; }
  void Send(bool isText, std::string bytes) override;
  void Close() override;
  void ServerStopping() override;
  void ForceClose() override;
  // Waits for its client while it is open and nothing is under way: no message of its own waiting for or
  // in its callback, no output going out.
  int64_t StalledSinceNs() const override { return stall_.Since(); }
  bool CloseIfStalled() override;

 private:
  // Waits for its client from now on when nothing is under way; false when it was claimed to make room.
  bool MarkIdle();
  void OnAcceptDecision(bool ok);
  void OnAccept(beast::error_code ec);
  void DoRead();
  void OnRead(beast::error_code ec, size_t);
  // The message being received must be whole by messageDeadline_.
  void WatchMessage();
  void OnMessageTimer(beast::error_code ec);
  // What the message buffer holds is charged: gives back what was charged beyond its storage.
  void TrueUpBuffer();
  // Closes at once, giving back what the message being received held.
  void Abandon();
  // Charges n bytes handed over to be written, on any thread; false, and the connection closed, when its
  // unsent bytes would pass its share (limits.maxWebSocketQueuedBytes) or the in-flight budget.
  bool TakeUnsent(uint64_t n);
  // n bytes written, or dropped: their charge given back.
  void GiveUnsent(uint64_t n);
  void Enqueue(bool isText, std::string bytes);
  void DoWrite();
  void OnWrite(beast::error_code ec, size_t);
  void StartClose(websocket::close_code code);
  // The connection is over: the disconnect callback, once, on the WebSocket thread.
  void End();

  std::shared_ptr<ServerCore> core_;
  websocket::stream<WebSocketWire> ws_;
  std::string remoteIP_;
  AddressSlot slot_;
  uint64_t id_ = 0;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  uint64_t bufferHeld_ = 0;  // of the in-flight budget, for buffer_'s storage
  bool inMessage_ = false;
  std::chrono::steady_clock::time_point messageStart_, messageDeadline_;
  net::steady_timer messageTimer_;
  bool timerWaiting_ = false;
  std::deque<std::pair<bool, std::string>> queue_;
  // Handed over by Send and not yet written (queued, or on the way to the queue), all of it charged.
  std::atomic<uint64_t> unsentBytes_{0};
  std::atomic<bool> overrun_{false};
  bool open_ = false, writing_ = false, closing_ = false, ended_ = false, closeWanted_ = false;
  int messagesPending_ = 0;  // handed to the WebSocket thread, its callback not yet done
  StallMark stall_;
  websocket::close_code closeCode_ = websocket::close_code::normal;
};

}  // namespace qvhttp
