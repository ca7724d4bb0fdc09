#include "service/http/TlsHttpSession.h"

namespace qvhttp {

namespace {
// Closing a TLS connection waits this long for the peer's close_notify.
constexpr std::chrono::milliseconds kTlsShutdownTimeout{1000};
}  // namespace

TlsHttpSession::TlsHttpSession(std::shared_ptr<ServerCore> core, LaneSocket&& socket, ssl::context& tls,
                               std::string remoteIP, uint16_t port, AddressSlot slot)
    : HttpSession(std::move(core), std::move(remoteIP), port, std::move(slot)),
      stream_(tcp::socket(std::move(socket)), tls) {
  exec_ = stream_.get_executor();
}

void TlsHttpSession::Run() {
  id_ = core_->Register(shared_from_this());
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    beast::get_lowest_layer(self->stream_).socket().set_option(tcp::no_delay(true), ec);
    // The handshake waits for the client: at the cap it may make room for a newcomer.
    if (!self->MarkStalled()) return self->CloseNow();
    beast::get_lowest_layer(self->stream_).expires_after(self->core_->limits.tlsHandshakeTimeout);
    self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code e) {
      if (e) {
        // Closed to make room: nothing went wrong.
        if (e != net::error::operation_aborted) ReportFailure("tls handshake", e);
        return self->CloseNow();
      }
      self->DoRead();
    });
  });
}

void TlsHttpSession::DoClose() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  if (core_->stopping.load()) return beast::get_lowest_layer(stream_).close();
  beast::get_lowest_layer(stream_).expires_after(kTlsShutdownTimeout);
  stream_.async_shutdown(
      [self = shared_from_this()](beast::error_code) { beast::get_lowest_layer(self->stream_).close(); });
}

}  // namespace qvhttp
