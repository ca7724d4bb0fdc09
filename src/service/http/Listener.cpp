/*
 * Opens one port and accepts its connections. Open tries a dual-stack IPv6 socket first and falls
 * back to IPv4. Start runs the accept loop on the acceptor's strand, and each accepted socket is
 * bound to the next lane's strand and handed to the core. Close is posted to that same strand, so
 * closed_ is read and written only there. Failed accepts wait on a timer before trying again.
 */
#include "service/http/Listener.h"

#include "service/http/Failure.h"
#include "service/http/ServerCore.h"

namespace qvhttp {

namespace {
// Accepting again after the process ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
constexpr std::chrono::seconds kDescriptorReportEvery{60};
}  // namespace

// The acceptor sits on a strand of lane 0, and retry_ shares its executor, so retry handlers and
// accept handlers never run at once.
Listener::Listener(ServerCore& core, bool https)
    : core_(core),
      acceptor_(net::make_strand(core.lanes.AcceptContext())),
      retry_(acceptor_.get_executor()),
      https_(https) {}

bool Listener::Open(uint16_t port, beast::error_code& ec) {
  // ec is cleared on each pass, so a success returns with ec empty, while a failure leaves in ec
  // the error of the last family tried.
  for (bool v6 : {true, false}) {
    ec = {};
    acceptor_.close(ec);
    ec = {};
    tcp::endpoint ep(v6 ? tcp::v6() : tcp::v4(), port);
    acceptor_.open(ep.protocol(), ec);
    if (ec) continue;
    // Only the results of bind and listen decide whether this family is given up.
    if (v6) acceptor_.set_option(net::ip::v6_only(false), ec);
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) {
      // The port is taken: IPv4 alone cannot fare better.
      if (ec == net::error::address_in_use || ec == net::error::access_denied) break;
      continue;
    }
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) continue;
    // Read back from the socket, so asking for port 0 yields the port the system picked.
    port_ = acceptor_.local_endpoint().port();
    return true;
  }
  beast::error_code ignored;
  acceptor_.close(ignored);
  return false;
}

void Listener::Start() {
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->DoAccept(); });
}

void Listener::Close() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->closed_ = true;
    self->acceptor_.close(ec);
    self->retry_.cancel();
  });
}

void Listener::DoAccept() {
  if (closed_) return;
  // The new socket's executor is a strand on the next lane in turn, so the session runs there and
  // not on lane 0.
  acceptor_.async_accept(core_.lanes.NextLaneStrand(),
                         beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
}

void Listener::OnAccept(beast::error_code ec, LaneSocket socket) {
  // operation_aborted follows from Close closing the acceptor or cancelling the timer.
  if (closed_ || ec == net::error::operation_aborted) return;
  if (ec) {
    if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
      // Out of descriptors: said once a minute, not at every retry.
      auto now = std::chrono::steady_clock::now();
      if (!lastDescriptorReport_ || now - *lastDescriptorReport_ >= kDescriptorReportEvery) {
        lastDescriptorReport_ = now;
        ReportFailure("accept", ec.message());
      }
    } else {
      ReportFailure("accept", ec);
    }
    // Out of descriptors or memory: wait a little instead of spinning.
    retry_.expires_after(kAcceptRetryDelay);
    retry_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e) self->DoAccept();
    });
    return;
  }
  // While the core stops, each accepted connection is closed at once, and accepting goes on until
  // Close.
  if (core_.stopping.load()) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    core_.StartSession(std::move(socket), https_, port_);
  }
  DoAccept();
}

}  // namespace qvhttp
