// A read buffer for a plain connection's reads. A stream read that comes back with less than the buffer's
// room has emptied the socket, so the socket's next read waits for its next edge instead of trying recv(2)
// at once: a keep-alive connection then makes one recv per request, not a second one that finds nothing.
// Asio's own reads take only a read of no bytes as emptying the socket.
#pragma once

#include "service/http/Asio.h"

namespace qvhttp {

struct ShortReadBuffer : net::mutable_buffer {
  explicit ShortReadBuffer(net::mutable_buffer b) : net::mutable_buffer(b) {}
};

}  // namespace qvhttp

namespace boost::asio::detail {

// The reactor's receive operation for that buffer: the same as Asio's, but for what a short read means.
template <>
class reactive_socket_recv_op_base<qvhttp::ShortReadBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const qvhttp::ShortReadBuffer& buffer,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(), o->flags_, stream,
                                        o->ec_, o->bytes_transferred_))
      return not_done;
    // The reactor then leaves the next read to the socket's next readiness event, which new bytes raise.
    return stream && o->bytes_transferred_ < o->buffer_.size() ? done_and_exhausted : done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  qvhttp::ShortReadBuffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
