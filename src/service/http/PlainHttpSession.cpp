/*
 * Runs an HTTP connection on a plain TCP socket, with all of its work on the socket's lane strand.
 * One timer serves a deadline that moves. File replies send the head with send(2) and then call
 * sendfile(2) on the non-blocking socket, waiting for writability whenever the socket is full.
 * Small replies are gathered into a single sendmsg(2). Closing shuts down the send side and reads
 * and drops the client's bytes until EOF or until kLingerTimeout closes the socket. It calls back
 * into the shared session code through DoRead, OnWritten and CloseNow.
 */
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

PlainHttpSession::PlainHttpSession(std::shared_ptr<ServerCore> core, LaneSocket&& socket,
                                   std::string remoteIP, uint16_t port, AddressSlot slot)
    : HttpSession(std::move(core), std::move(remoteIP), port, std::move(slot)),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()) {
  exec_ = socket_.get_executor();
}

void PlainHttpSession::Run() {
  // The connection is registered before its first read.
  id_ = core_->Register(shared_from_this());
  beast::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // Reading begins on the socket's strand, which is where every later handler runs.
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
}

void PlainHttpSession::ExpiresAt(std::chrono::steady_clock::time_point t) {
  // Example: the timer waits for 10 s and a deadline of 12 s comes in, so it keeps waiting, and at
  // 10 s the handler re-arms for 12 s. A deadline of 5 s instead cancels the 10 s wait and starts
  // a new one.
  deadline_ = t;
  // The timer waits for this deadline or an earlier one already: it looks again when it fires.
  if (timerWaiting_ && timer_.expiry() <= t) return;
  // A later wait, if any, ends as cancelled.
  timer_.expires_at(t);
  WaitForDeadline();
}

void PlainHttpSession::WaitForDeadline() {
  timerWaiting_ = true;
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // Cancelled: the connection closed, or a nearer deadline has a wait of its own.
    if (ec) return;
    self->timerWaiting_ = false;
    // ExpiresNever leaves the deadline at max, so the wait ends without closing anything.
    if (self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() < self->deadline_) {
      self->timer_.expires_at(self->deadline_);
      return self->WaitForDeadline();
    }
    // The operation under way ends as aborted, and its handler closes the connection.
    self->CloseSocket();
  });
}

void PlainHttpSession::CloseSocket() {
  beast::error_code ec;
  socket_.close(ec);
  timer_.cancel();
  timerWaiting_ = false;
}

void PlainHttpSession::UpgradeToWebSocket(http::request<http::string_body>&& req) {
  // The pending wait is cancelled before the socket is moved out, so its handler sees an error and
  // returns.
  timer_.cancel();
  timerWaiting_ = false;
  auto ws = std::make_shared<WebSocketSession>(core_, beast::tcp_stream(tcp::socket(std::move(socket_))),
                                               remoteIP_, std::move(slot_));
  ws->Run(std::move(req));
}

void PlainHttpSession::SendFilePart(std::shared_ptr<OutReply> r) {
  if (state_ == State::Closed) return;
  const int sock = socket_.native_handle();
  // Switched to non-blocking once per connection, and the flag lets later parts skip the switch.
  if (!nonBlocking_) {
    beast::error_code ec;
    socket_.native_non_blocking(true, ec);
    if (ec) return CloseNow();
    nonBlocking_ = true;
  }
  for (;;) {
    if (!r->headSent) {
      ssize_t n = ::send(sock, r->head.data() + r->headOffset, r->head.size() - r->headOffset,
                         MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        // headOffset carries partial sends across calls and waits: with a 300-byte head and send
        // returning 200, the next pass sends the last 100.
        r->headOffset += static_cast<size_t>(n);
        r->headSent = r->headOffset == r->head.size();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitWritable(std::move(r));
      return CloseNow();
    }
    // OnWritten is called only once every file byte has gone out.
    if (r->fileOffset >= r->fileSize) return OnWritten();
    off_t off = static_cast<off_t>(r->fileOffset);
    // Each call asks for at most 1 GiB, so a 3 GiB file takes at least three calls. sendfile
    // advances off, and off is copied back as the new position.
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
    n = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // On an error or zero bytes, bufs stay untouched. Example: with buffers of 100 and 50 bytes and
  // 120 sent, the first buffer empties and the second keeps 30.
  if (n <= 0) return;
  size_t left = static_cast<size_t>(n);
  for (auto& b : bufs) {
    const size_t k = std::min(left, b.size());
    b += k;
    left -= k;
  }
}

void PlainHttpSession::WaitWritable(std::shared_ptr<OutReply> r) {
  // Each wait for writability restarts the write idle deadline, and if it passes, the socket
  // closes and this wait ends with an error.
  ExpiresAfter(core_->limits.writeIdleTimeout);
  socket_.async_wait(net::socket_base::wait_write, [self = shared_from_this(), r](beast::error_code ec) {
    if (ec) return self->CloseNow();
    self->SendFilePart(r);
  });
}

void PlainHttpSession::DoClose() {
  // Closed is also what SendFilePart checks, so a file send stops once closing begins.
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  beast::error_code ec;
  socket_.shutdown(net::socket_base::shutdown_send, ec);
  // If shutdown failed or the server is stopping, there is no lingering and the socket closes at
  // once.
  if (ec || core_->stopping.load()) return CloseSocket();
  buffer_.consume(buffer_.size());
  ExpiresAfter(kLingerTimeout);
  Drain();
}

void PlainHttpSession::Drain() {
  // The bytes are read into prepared space that is never committed, so they are dropped and the
  // buffer does not grow.
  socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t) {
    // Draining ends on EOF or any error, including the abort caused when the linger deadline
    // closes the socket.
    if (ec) return self->CloseSocket();
    self->Drain();
  });
}

}  // namespace qvhttp
