#include "service/http/PlainHttpSession.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "service/http/WebSocketSession.h"

namespace qvhttp {

namespace {
// How long a closing connection drains its client's bytes (nginx: lingering_close).
constexpr std::chrono::milliseconds kLingerTimeout{2000};
}  // namespace

PlainHttpSession::PlainHttpSession(std::shared_ptr<ServerCore> core, tcp::socket&& socket,
                                   std::string remoteIP, uint16_t port)
    : HttpSession(std::move(core), std::move(remoteIP), port), stream_(std::move(socket)) {
  exec_ = stream_.get_executor();
}

void PlainHttpSession::Run() {
  id_ = core_->Register(shared_from_this());
  beast::error_code ec;
  stream_.socket().set_option(tcp::no_delay(true), ec);
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
}

void PlainHttpSession::UpgradeToWebSocket(http::request<http::string_body>&& req) {
  auto ws = std::make_shared<WebSocketSession>(core_, std::move(stream_), remoteIP_);
  ws->Run(std::move(req));
}

void PlainHttpSession::SendFilePart(std::shared_ptr<OutReply> r) {
  if (state_ == State::Closed) return;
  const int sock = stream_.socket().native_handle();
  if (!nonBlocking_) {
    beast::error_code ec;
    stream_.socket().native_non_blocking(true, ec);
    if (ec) return CloseNow();
    nonBlocking_ = true;
  }
  for (;;) {
    if (!r->headSent) {
      ssize_t n = ::send(sock, r->head.data() + r->headOffset, r->head.size() - r->headOffset,
                         MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        r->headOffset += static_cast<size_t>(n);
        r->headSent = r->headOffset == r->head.size();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitWritable(std::move(r));
      return CloseNow();
    }
    if (r->fileOffset >= r->fileSize) return OnWritten();
    off_t off = static_cast<off_t>(r->fileOffset);
    size_t want = static_cast<size_t>(std::min<uint64_t>(r->fileSize - r->fileOffset, 1u << 30));
    ssize_t n = ::sendfile(sock, r->fd, &off, want);
    if (n > 0) {
      r->fileOffset = static_cast<uint64_t>(off);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitWritable(std::move(r));
    // 0: the file shrank while it was sent; the promised length cannot be kept.
    if (n < 0) ReportFailure("sendfile", beast::error_code(errno, beast::system_category()));
    return CloseNow();
  }
}

void PlainHttpSession::WriteNow(std::array<net::const_buffer, 2>& bufs) {
  iovec iov[2];
  size_t count = 0;
  for (const auto& b : bufs)
    if (b.size()) iov[count++] = {const_cast<void*>(b.data()), b.size()};
  if (count == 0) return;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  ssize_t n;
  do {
    n = ::sendmsg(stream_.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  size_t left = static_cast<size_t>(n);
  for (auto& b : bufs) {
    const size_t k = std::min(left, b.size());
    b += k;
    left -= k;
  }
}

void PlainHttpSession::WaitWritable(std::shared_ptr<OutReply> r) {
  if (!sendTimer_) sendTimer_.emplace(exec_);
  sendTimer_->expires_after(core_->limits.writeIdleTimeout);
  sendTimer_->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->CloseNow();
  });
  stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this(), r](beast::error_code ec) {
    self->sendTimer_->cancel();
    if (ec) return self->CloseNow();
    self->SendFilePart(r);
  });
}

void PlainHttpSession::DoClose() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  if (sendTimer_) sendTimer_->cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec || core_->stopping.load()) return stream_.close();
  buffer_.consume(buffer_.size());
  stream_.expires_after(kLingerTimeout);
  Drain();
}

void PlainHttpSession::Drain() {
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->stream_.close();
    self->Drain();
  });
}

}  // namespace qvhttp
