#include "service/http/WebSocketSession.h"

#include <algorithm>

#include "service/http/Failure.h"
#include "service/http/RequestFromWire.h"

namespace qvhttp {

namespace {

// Most bytes of a message one read takes.
constexpr size_t kReadPieceBytes = 64 * 1024;
// The least room a read is given; the buffer grows when it has less.
constexpr size_t kLeastReadRoomBytes = 512;
// Largest read buffer kept between messages.
constexpr size_t kKeptBufferBytes = 64 * 1024;

// True when one of the protocols the upgrade offers (Sec-WebSocket-Protocol, a list) is the name.
bool Offers(const http::request<http::string_body>& req, std::string_view name) {
  if (name.empty()) return false;
  for (auto [f, end] = req.equal_range(http::field::sec_websocket_protocol); f != end; ++f) {
    std::string_view list = f->value();
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      std::string_view item = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item == name) return true;
    }
  }
  return false;
}

}  // namespace

WebSocketSession::WebSocketSession(std::shared_ptr<ServerCore> core, beast::tcp_stream&& stream,
                                   std::string remoteIP, AddressSlot slot)
    : core_(std::move(core)),
      ws_(std::move(stream)),
      remoteIP_(std::move(remoteIP)),
      slot_(std::move(slot)),
      messageTimer_(ws_.get_executor()) {
  core_->connections.fetch_add(1);
}

WebSocketSession::~WebSocketSession() {
  core_->ReleaseInFlight(unsentBytes_.load() + bufferHeld_);
  core_->connections.fetch_sub(1);
  core_->Unregister(id_);
}

void WebSocketSession::Run(http::request<http::string_body> req) {
  id_ = core_->Register(shared_from_this());
  beast::get_lowest_layer(ws_).expires_never();
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().set_option(net::socket_base::keep_alive(true), ec);
  // No pings: a peer silent for the idle limit is closed.
  ws_.set_option(websocket::stream_base::timeout{core_->limits.handshakeTimeout,
                                                 core_->limits.webSocketIdleTimeout, false});
  // The handshake reply names the protocol when the client offers it (browsers refuse a reply without it
  // then). Its Server line is taken out on the way (WebSocketWire).
  std::string protocol = Offers(req, core_->protocol.name) ? core_->protocol.name : std::string();
  ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
    if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
  }));
  ws_.read_message_max(core_->limits.maxWebSocketMessageBytes);
  ws_.auto_fragment(false);
  upgrade_ = std::move(req);
  auto ctx = std::make_shared<THttpServerRequest>(MakeContext(upgrade_, remoteIP_));
  upgrade_.body().clear();
  // The accept callback runs on the WebSocket thread, like every WebSocket callback.
  net::post(*core_->wsIoc, [self = shared_from_this(), ctx] {
    bool ok = true;
    try {
      if (self->core_->protocol.accept) ok = self->core_->protocol.accept(*ctx, *self);
    } catch (const std::exception& e) {
      ReportFailure("websocket accept", e.what());
      ok = false;
    }
    net::post(self->ws_.get_executor(), [self, ok] { self->OnAcceptDecision(ok); });
  });
}

void WebSocketSession::Send(bool isText, std::string bytes) {
  // Charged as it is handed over: a strand busy elsewhere must not let output pile up uncounted.
  if (!TakeUnsent(bytes.size())) return;
  net::post(ws_.get_executor(), [self = shared_from_this(), isText, b = std::move(bytes)]() mutable {
    self->Enqueue(isText, std::move(b));
  });
}

void WebSocketSession::Close() {
  net::post(ws_.get_executor(),
            [self = shared_from_this()] { self->StartClose(websocket::close_code::normal); });
}

void WebSocketSession::ServerStopping() {
  net::post(ws_.get_executor(),
            [self = shared_from_this()] { self->StartClose(websocket::close_code::going_away); });
}

void WebSocketSession::ForceClose() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::get_lowest_layer(self->ws_).close();
    self->End();
  });
}

bool WebSocketSession::CloseIfStalled() {
  if (!stall_.Claim()) return false;
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::get_lowest_layer(self->ws_).close();
    self->End();
  });
  return true;
}

bool WebSocketSession::MarkIdle() {
  if (!open_ || ended_ || closing_ || writing_ || messagesPending_ > 0) return true;
  return stall_.Stalled();
}

void WebSocketSession::OnAcceptDecision(bool ok) {
  if (!ok) {
    auto res =
        std::make_shared<http::response<http::string_body>>(http::status::forbidden, upgrade_.version());
    res->keep_alive(false);
    res->prepare_payload();
    beast::get_lowest_layer(ws_).expires_after(core_->limits.writeIdleTimeout);
    http::async_write(beast::get_lowest_layer(ws_), *res,
                      [self = shared_from_this(), res](beast::error_code, size_t) {
                        beast::error_code ec;
                        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_send, ec);
                      });
    return;
  }
  ws_.async_accept(upgrade_, beast::bind_front_handler(&WebSocketSession::OnAccept, shared_from_this()));
}

void WebSocketSession::OnAccept(beast::error_code ec) {
  if (ec) return ReportFailure("websocket handshake", ec);
  open_ = true;
  net::post(*core_->wsIoc, [self = shared_from_this()] {
    try {
      if (self->core_->protocol.connect) self->core_->protocol.connect(*self);
    } catch (const std::exception& e) {
      ReportFailure("websocket connect", e.what());
    }
  });
  if (closeWanted_) return StartClose(closeCode_);
  if (!MarkIdle()) return;
  DoRead();
}

void WebSocketSession::DoRead() {
  // The message buffer grows here, never inside a read (a read takes no more than the room there is),
  // and its whole storage is charged before it grows: a flat buffer doubles, so it may hold twice the
  // bytes come so far. Past the budget the connection closes.
  if (buffer_.capacity() - buffer_.size() < kLeastReadRoomBytes) {
    const size_t want = buffer_.size() + kLeastReadRoomBytes;
    const uint64_t most = std::max<uint64_t>(2 * buffer_.size(), want);
    if (most > bufferHeld_ && !core_->ReserveInFlight(most - bufferHeld_)) {
      ReportFailure("websocket read", "in-flight budget used up; connection closed");
      return Abandon();
    }
    bufferHeld_ = std::max<uint64_t>(bufferHeld_, most);
    buffer_.reserve(want);
    TrueUpBuffer();
  }
  ws_.async_read_some(buffer_, std::min(buffer_.capacity() - buffer_.size(), kReadPieceBytes),
                      beast::bind_front_handler(&WebSocketSession::OnRead, shared_from_this()));
}

void WebSocketSession::OnRead(beast::error_code ec, size_t) {
  if (ec) {
    // Ended already: closed on purpose, and said so there if need be.
    if (!ended_ && ec != websocket::error::closed) ReportFailure("websocket read", ec);
    return End();
  }
  if (!inMessage_) {
    inMessage_ = true;
    messageStart_ = std::chrono::steady_clock::now();
  }
  if (!ws_.is_message_done()) {
    WatchMessage();
    // Bytes came: it waits for its client from now on. Claimed to make room: its close is on the way.
    if (!MarkIdle()) return;
    return DoRead();
  }
  inMessage_ = false;
  if (!stall_.Busy()) return;
  // The message's copy for the WebSocket thread keeps its share until that thread is done with it.
  const uint64_t held = buffer_.size();
  if (!core_->ReserveInFlight(held)) {
    ReportFailure("websocket read", "in-flight budget used up; connection closed");
    return Abandon();
  }
  bool isText = ws_.got_text();
  std::string bytes = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
  TrueUpBuffer();
  // One message at a time, in their order, on the WebSocket thread.
  ++messagesPending_;
  net::post(*core_->wsIoc, [self = shared_from_this(), isText, b = std::move(bytes), held] {
    try {
      if (self->core_->protocol.message) self->core_->protocol.message(*self, isText, b);
    } catch (const std::exception& e) {
      ReportFailure("websocket message", e.what());
    }
    self->core_->ReleaseInFlight(held);
    net::post(self->ws_.get_executor(), [self] {
      --self->messagesPending_;
      self->MarkIdle();
    });
  });
  DoRead();
}

void WebSocketSession::WatchMessage() {
  // As for a request body: bodyTimeout, and a second more for every bodyBytesPerSecond bytes come so far
  // (what the buffer holds: it is emptied after each message).
  const uint64_t perSecond = std::max<uint64_t>(1, core_->limits.bodyBytesPerSecond);
  messageDeadline_ = messageStart_ + core_->limits.bodyTimeout +
                     std::chrono::milliseconds(buffer_.size() * 1000 / perSecond);
  // A wait for this deadline or an earlier one looks again when it ends.
  if (timerWaiting_ && messageTimer_.expiry() <= messageDeadline_) return;
  // A later wait, if any, ends as cancelled.
  messageTimer_.expires_at(messageDeadline_);
  timerWaiting_ = true;
  messageTimer_.async_wait(beast::bind_front_handler(&WebSocketSession::OnMessageTimer, shared_from_this()));
}

void WebSocketSession::OnMessageTimer(beast::error_code ec) {
  // Cancelled: the connection ended, or a nearer deadline has a wait of its own.
  if (ec) return;
  timerWaiting_ = false;
  if (ended_ || !inMessage_) return;
  if (std::chrono::steady_clock::now() < messageDeadline_) return WatchMessage();
  Abandon();
}

void WebSocketSession::TrueUpBuffer() {
  const uint64_t capacity = buffer_.capacity();
  if (bufferHeld_ > capacity) core_->ReleaseInFlight(bufferHeld_ - capacity);
  bufferHeld_ = std::min(bufferHeld_, capacity);
}

void WebSocketSession::Abandon() {
  // A read may still be under way into the buffer: it goes with the session, which ends soon after.
  core_->ReleaseInFlight(std::exchange(bufferHeld_, 0));
  beast::get_lowest_layer(ws_).close();
  End();
}

bool WebSocketSession::TakeUnsent(uint64_t n) {
  if (overrun_.load()) return false;
  const char* why = nullptr;
  uint64_t now = unsentBytes_.load();
  do {
    if (now + n > core_->limits.maxWebSocketQueuedBytes) {
      why = "unsent output past the connection's share; connection closed";
      break;
    }
  } while (!unsentBytes_.compare_exchange_weak(now, now + n));
  if (!why) {
    if (core_->ReserveInFlight(n)) return true;
    unsentBytes_.fetch_sub(n);
    why = "in-flight budget used up; connection closed";
  }
  if (!overrun_.exchange(true)) {
    ReportFailure("websocket write", why);
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::get_lowest_layer(self->ws_).close();
      self->End();
    });
  }
  return false;
}

void WebSocketSession::GiveUnsent(uint64_t n) {
  unsentBytes_.fetch_sub(n);
  core_->ReleaseInFlight(n);
}

void WebSocketSession::Enqueue(bool isText, std::string bytes) {
  if (ended_ || closing_ || !open_) return GiveUnsent(bytes.size());
  queue_.emplace_back(isText, std::move(bytes));
  if (writing_) return;
  // Claimed to make room: its close is on the way, and what is queued goes with the connection.
  if (!stall_.Busy()) return;
  DoWrite();
}

void WebSocketSession::DoWrite() {
  writing_ = true;
  ws_.text(queue_.front().first);
  ws_.async_write(net::buffer(queue_.front().second),
                  beast::bind_front_handler(&WebSocketSession::OnWrite, shared_from_this()));
}

void WebSocketSession::OnWrite(beast::error_code ec, size_t) {
  writing_ = false;
  if (ec) {
    ReportFailure("websocket write", ec);
    return End();
  }
  GiveUnsent(queue_.front().second.size());
  queue_.pop_front();
  if (closeWanted_) return StartClose(closeCode_);
  if (!queue_.empty()) return DoWrite();
  MarkIdle();
}

void WebSocketSession::StartClose(websocket::close_code code) {
  if (ended_ || closing_) return;
  if (!open_ || writing_) {
    closeWanted_ = true;
    closeCode_ = code;
    return;
  }
  closing_ = true;
  ws_.set_option(websocket::stream_base::timeout{std::chrono::milliseconds(1000),
                                                 websocket::stream_base::none(), false});
  ws_.async_close(code, [self = shared_from_this()](beast::error_code) {
    beast::get_lowest_layer(self->ws_).close();
    self->End();
  });
}

void WebSocketSession::End() {
  if (ended_) return;
  ended_ = true;
  // Going already: it makes no room.
  stall_.Busy();
  messageTimer_.cancel();
  if (!open_) return;
  int code = ws_.reason().code;
  std::string reason(ws_.reason().reason.c_str());
  net::post(*core_->wsIoc, [self = shared_from_this(), code, reason] {
    try {
      if (self->core_->protocol.disconnect) self->core_->protocol.disconnect(*self, code, reason);
    } catch (const std::exception& e) {
      ReportFailure("websocket disconnect", e.what());
    }
  });
}

}  // namespace qvhttp
