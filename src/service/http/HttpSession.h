// One HTTP connection, plain or TLS: Derived gives the stream (Stream(), Lowest()), how the connection is
// closed (DoClose), whether a file can go out by sendfile (CanSendFile, SendFilePart) and the WebSocket
// upgrade (TakesWebSocket, UpgradeToWebSocket). Reads a request, runs the request callback on the lane's
// thread, writes the reply, and reads the next.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "service/HttpServer.h"
#include "service/StaticFiles.h"
#include "service/http/Asio.h"
#include "service/http/CallbackReply.h"
#include "service/http/Failure.h"
#include "service/http/RequestFromWire.h"
#include "service/http/ServerCore.h"
#include "service/http/StaticFileReply.h"

namespace qvhttp {

template <class Derived>
class HttpSession : public SessionBase {
 public:
  HttpSession(std::shared_ptr<ServerCore> core, std::string remoteIP, uint16_t port)
      : core_(std::move(core)), remoteIP_(std::move(remoteIP)), port_(port) {
    core_->connections.fetch_add(1);
  }
  ~HttpSession() override {
    core_->connections.fetch_sub(1);
    core_->Unregister(id_);
  }

  void ServerStopping() override {
    net::post(exec_, [self = derived().shared_from_this()] {
      // Waiting for a request (or in its middle): nothing is owed, close. A reply under way finishes first.
      if (self->state_ == State::Reading) self->CloseNow();
    });
  }

  void ForceClose() override {
    net::post(exec_, [self = derived().shared_from_this()] {
      if (self->upgraded_) return;
      self->state_ = State::Closed;
      Derived::Lowest(*self).close();
    });
  }

 protected:
  enum class State { Starting, Reading, Handling, Writing, Closed };

  Derived& derived() { return static_cast<Derived&>(*this); }
  beast::tcp_stream& Lowest() { return Derived::Lowest(derived()); }

  void CloseNow() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    Lowest().close();
  }

  void DoRead() {
    if (core_->stopping.load()) return derived().DoClose();
    state_ = State::Reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.maxHeaderBytes));
    parser_->body_limit(core_->limits.maxBodyBytes);
    Lowest().expires_after(core_->limits.requestHeaderTimeout);
    http::async_read_header(derived().Stream(), buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::OnHeader, derived().shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    if (websocket::is_upgrade(req) && derived().TakesWebSocket(req.target())) {
      Lowest().expires_never();
      state_ = State::Closed;
      upgraded_ = true;
      return derived().UpgradeToWebSocket(parser_->release());
    }
    if (parser_->is_done()) return OnRequest();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      state_ = State::Writing;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      Lowest().expires_after(core_->limits.writeIdleTimeout);
      net::async_write(derived().Stream(), net::buffer(kContinue, sizeof kContinue - 1),
                       [self = derived().shared_from_this()](beast::error_code e, size_t) {
                         if (e) return self->CloseNow();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  // Reads the body until it is whole: one loop for every body, whatever its framing.
  void ReadBody() {
    state_ = State::Reading;
    Lowest().expires_after(core_->limits.bodyIdleTimeout);
    http::async_read_some(derived().Stream(), buffer_, *parser_,
                          [self = derived().shared_from_this()](beast::error_code ec, size_t) {
                            if (ec) return self->OnReadError(ec);
                            if (self->parser_->is_done()) return self->OnRequest();
                            self->ReadBody();
                          });
  }

  void OnReadError(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec == http::error::header_limit) return SendError(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) return SendError(http::status::payload_too_large);
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return SendError(http::status::bad_request);
    ReportFailure("read", ec);
    derived().DoClose();
  }

  // A refused request: the reason as the body, and the connection is closed after it.
  void SendError(http::status status) {
    ReplyOptions options;
    options.keepAlive = false;
    StartWrite(
        MakeLayerReply(static_cast<unsigned>(status), std::string(http::obsolete_reason(status)), options),
        false);
  }

  void OnRequest() {
    state_ = State::Handling;
    Lowest().expires_never();
    // Counted before the stop flag is looked at, so that a stop never misses a request in progress.
    core_->activeRequests.fetch_add(1);
    if (core_->stopping.load()) {
      EndRequest();
      return CloseNow();
    }
    // The callback and the making of its reply (a file compressed, a large text gzipped) may take long:
    // the watchdog lends the lane a spare thread meanwhile.
    LanePool::CallbackScope scope(core_->lanes);
    http::request<http::string_body> req = parser_->release();
    parser_.reset();
    ReplyOptions options;
    options.keepAlive = req.keep_alive();
    options.version = req.version();
    options.headOnly = req.method() == http::verb::head;
    const size_t compressMin = core_->compressMin.load();
    options.gzipOk = compressMin != SIZE_MAX && AcceptsGzip(std::string(req[http::field::accept_encoding]));
    THttpServerRequest ctx = MakeContext(req, remoteIP_);
    int status = 0;
    std::string failure;
    bool failed = false;
    try {
      status = core_->onRequest ? core_->onRequest(ctx) : 0;
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown error";
    }
    std::shared_ptr<OutReply> reply;
    if (failed) {
      // The HTTP layer's error reply: 500 with the error text.
      ReportFailure("request callback", ctx.Method + " " + ctx.Url + ": " + failure);
      reply = MakeLayerReply(500, std::move(failure), options);
    } else if (status == 200 && ctx.OutContentType == kStaticFileContentType) {
      reply = MakeStaticFileReply(ctx, options, compressMin, core_->limits, core_->gzipCache);
      if (!reply) {
        // Gone, or empty: nothing to send.
        THttpServerRequest none;
        reply = MakeCallbackReply(0, none, options, compressMin);
      }
    } else {
      reply = MakeCallbackReply(status, ctx, options, compressMin);
    }
    EndRequest();
    StartWrite(std::move(reply), options.keepAlive);
  }

  void EndRequest() {
    core_->activeRequests.fetch_sub(1);
    core_->NotifyIfStopping();
  }

  void StartWrite(std::shared_ptr<OutReply> r, bool keepAlive) {
    state_ = State::Writing;
    closeAfterWrite_ = !keepAlive;
    if (r->fd >= 0 && !r->headOnly && r->fileSize >= kSendfileMinBytes && derived().CanSendFile())
      return derived().SendFilePart(std::move(r));
    WriteNext(std::move(r));
  }

  // The head with the first piece of the body, then piece after piece; each write gets writeIdleTimeout,
  // so that a slow but moving reader of a large reply is served while one that stopped reading is dropped.
  void WriteNext(std::shared_ptr<OutReply> r) {
    std::array<net::const_buffer, 2> bufs;
    size_t n = 0;
    if (!r->headSent) bufs[n++] = net::buffer(r->head);
    if (!r->headOnly) {
      if (r->fd >= 0) {
        if (r->fileOffset < r->fileSize) {
          size_t want =
              static_cast<size_t>(std::min<uint64_t>(r->fileSize - r->fileOffset, kStaticFileChunk));
          if (!r->chunk) r->chunk.reset(new char[want]);
          ssize_t got = ::pread(r->fd, r->chunk.get(), want, static_cast<off_t>(r->fileOffset));
          if (got <= 0) {
            // The file shrank while it was sent: the promised length cannot be kept.
            ReportFailure("static file", std::string("read failed: ") + std::strerror(errno));
            return CloseNow();
          }
          r->fileOffset += static_cast<uint64_t>(got);
          bufs[n++] = net::buffer(r->chunk.get(), static_cast<size_t>(got));
        }
      } else {
        const std::string& body = r->TextBody();
        if (r->bodyOffset < body.size()) {
          size_t take = std::min(body.size() - r->bodyOffset, kStaticFileChunk);
          bufs[n++] = net::buffer(body.data() + r->bodyOffset, take);
          r->bodyOffset += take;
        }
      }
    }
    if (n == 0) return OnWritten();
    r->headSent = true;
    Lowest().expires_after(core_->limits.writeIdleTimeout);
    auto done = [self = derived().shared_from_this(), r](beast::error_code ec, size_t) {
      if (ec) {
        ReportFailure("write", ec);
        return self->CloseNow();
      }
      self->WriteNext(r);
    };
    if (n == 1)
      net::async_write(derived().Stream(), bufs[0], std::move(done));
    else
      net::async_write(derived().Stream(), bufs, std::move(done));
  }

  void OnWritten() {
    if (state_ == State::Closed) return;
    if (closeAfterWrite_ || core_->stopping.load()) return derived().DoClose();
    DoRead();
  }

  std::shared_ptr<ServerCore> core_;
  std::string remoteIP_;
  uint16_t port_;
  uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::Starting;
  bool closeAfterWrite_ = false;
  bool upgraded_ = false;
  net::any_io_executor exec_;  // the connection's strand, kept apart from the stream (which an upgrade moves)
};

}  // namespace qvhttp
