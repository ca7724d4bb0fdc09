// One HTTP connection, plain or TLS: Derived gives the stream (Stream()), its deadline (ExpiresAfter,
// ExpiresAt, ExpiresNever; a passed deadline closes the socket), how the connection is closed (CloseSocket
// at once, DoClose in good order), whether a file can go out by sendfile (CanSendFile, SendFilePart) and the
// WebSocket upgrade (TakesWebSocket, UpgradeToWebSocket). Reads a request, runs the request callback on the
// lane's thread, writes the reply, and reads the next.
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
#include "service/http/RequestFraming.h"
#include "service/http/RequestFromWire.h"
#include "service/http/ServerCore.h"
#include "service/http/StallMark.h"
#include "service/http/StaticFileReply.h"

namespace qvhttp {

template <class Derived>
class HttpSession : public SessionBase {
 public:
  HttpSession(std::shared_ptr<ServerCore> core, std::string remoteIP, uint16_t port, AddressSlot slot)
      : core_(std::move(core)), remoteIP_(std::move(remoteIP)), port_(port), slot_(std::move(slot)) {
    core_->connections.fetch_add(1);
    // The parser limits the header, not the trailer of a chunked body: the read buffer does, as it never
    // holds more than a header's worth of unparsed bytes.
    buffer_.max_size(core_->limits.maxHeaderBytes + kReadSlackBytes);
  }
  ~HttpSession() override {
    ReleaseBudget();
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
      self->CloseSocket();
    });
  }

  int64_t StalledSinceNs() const override { return stall_.Since(); }

  bool CloseIfStalled() override {
    if (!stall_.Claim()) return false;
    net::post(exec_, [self = derived().shared_from_this()] {
      if (self->upgraded_) return;
      // A connection that lingers after its last reply is cut short too.
      self->state_ = State::Closed;
      self->CloseSocket();
    });
    return true;
  }

 protected:
  enum class State { Starting, Reading, Handling, Writing, Closed };

  Derived& derived() { return static_cast<Derived&>(*this); }
  void CloseSocket() { derived().CloseSocket(); }

  void CloseNow() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    CloseSocket();
  }

  void DoRead() {
    if (core_->stopping.load()) return derived().DoClose();
    state_ = State::Reading;
    ReadHeader();
  }

  void ReadHeader() {
    // A body's large read buffer is not kept while the connection waits.
    if (buffer_.capacity() > kBodyReadBytes / 2) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.maxHeaderBytes));
    parser_->body_limit(core_->limits.maxBodyBytes);
    derived().ExpiresAfter(core_->limits.requestHeaderTimeout);
    if (buffer_.size() == 0) {
      if (!MarkStalled()) return CloseNow();
      return ReadMore<&HttpSession::ParseHeader>();
    }
    // The next request came with the last one: it is served in a handler of its own, so that a client's
    // requests sent in a row do not pile up on the stack.
    if (!MarkBusy()) return CloseNow();
    readSinceMark_ = true;
    net::post(derived().Stream().get_executor(),
              [self = derived().shared_from_this()] { self->ParseHeader(); });
  }

  // Gives the parser what the buffer holds; need_more when it holds nothing.
  beast::error_code ParseBuffered() {
    beast::error_code ec = http::error::need_more;
    if (buffer_.size() > 0) {
      ec = {};
      buffer_.consume(parser_->put(buffer_.data(), ec));
    }
    return ec;
  }

  // Parses what the buffer holds, and reads more until the header is whole.
  void ParseHeader() {
    while (!parser_->is_header_done()) {
      const beast::error_code ec = ParseBuffered();
      if (ec == http::error::need_more) return ReadMore<&HttpSession::ParseHeader>();
      if (ec) return OnHeader(ec);
    }
    OnHeader({});
  }

  // One read into the buffer, then Next. The end of the stream is the parser's to judge: before any byte of
  // a request it is end_of_stream; within one it is partial_message, unless the message may end there.
  template <void (HttpSession::*Next)()>
  void ReadMore() {
    const size_t size = beast::read_size(buffer_, kReadMaxBytes);
    if (size == 0) return OnReadError(http::error::buffer_overflow);
    // Bytes came since the connection was last marked: it waits again from now on.
    if (readSinceMark_ && !MarkStalled()) return CloseNow();
    derived().Stream().async_read_some(buffer_.prepare(size),
                                       [self = derived().shared_from_this()](beast::error_code ec, size_t n) {
                                         self->buffer_.commit(n);
                                         self->readSinceMark_ |= n > 0;
                                         if (ec == net::error::eof) {
                                           if (!self->parser_->got_some())
                                             return self->OnReadError(http::error::end_of_stream);
                                           ec = {};
                                           self->parser_->put_eof(ec);
                                         }
                                         if (ec) return self->OnReadError(ec);
                                         ((*self).*Next)();
                                       });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    if (!FramingAcceptable(req)) return SendError(http::status::bad_request);
    // Later HTTP/1 minor versions are served as 1.1.
    if (req.version() > 11 && req.version() < 20) req.version(11);
    if (websocket::is_upgrade(req) && derived().TakesWebSocket(req.target())) {
      // Closed to make room for a new connection: its request came too late.
      if (!MarkBusy()) return CloseNow();
      derived().ExpiresNever();
      state_ = State::Closed;
      upgraded_ = true;
      return derived().UpgradeToWebSocket(parser_->release());
    }
    if (parser_->is_done()) return OnRequest();
    // The body is held whole until the reply is made: it takes its share of the in-flight budget before a
    // byte of it is read.
    if (auto length = parser_->content_length(); length && !TakeBudget(*length))
      return SendError(http::status::service_unavailable);
    // The whole header is progress: the body's wait starts now.
    if (!MarkStalled()) return CloseNow();
    bodyStart_ = std::chrono::steady_clock::now();
    headerFieldBytes_ = FieldBytes(req);
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      state_ = State::Writing;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      derived().ExpiresAfter(core_->limits.writeIdleTimeout);
      net::async_write(derived().Stream(), net::buffer(kContinue, sizeof kContinue - 1),
                       [self = derived().shared_from_this()](beast::error_code e, size_t) {
                         if (e) return self->CloseNow();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  // Reads the body until it is whole: one loop for every body, whatever its framing. The whole body has one
  // deadline, so that a body trickled in never holds the connection for good.
  void ReadBody() {
    state_ = State::Reading;
    // A read takes at most the buffer's free room: a body read into the few hundred bytes a header needed
    // would cost a system call per few hundred bytes.
    if (buffer_.capacity() < kBodyReadBytes) buffer_.reserve(std::min(kBodyReadBytes, buffer_.max_size()));
    ParseBody();
  }

  void ParseBody() {
    while (!parser_->is_done()) {
      const beast::error_code ec = ParseBuffered();
      if (ec && ec != http::error::need_more) return OnReadError(ec);
      // A chunked body takes its budget as it grows.
      const uint64_t held = parser_->get().body().size();
      if (held > budget_ && !TakeBudget(held - budget_)) return SendError(http::status::service_unavailable);
      if (ec) {
        derived().ExpiresAt(BodyDeadline());
        return ReadMore<&HttpSession::ParseBody>();
      }
    }
    // The trailer's fields join the header's; the trailer has the header's limit.
    if (FieldBytes(parser_->get()) - headerFieldBytes_ > core_->limits.maxHeaderBytes)
      return SendError(http::status::request_header_fields_too_large);
    OnRequest();
  }

  std::chrono::steady_clock::time_point BodyDeadline() const {
    uint64_t expected =
        std::max<uint64_t>(parser_->content_length().value_or(0), parser_->get().body().size());
    const uint64_t perSecond = std::max<uint64_t>(1, core_->limits.bodyBytesPerSecond);
    return bodyStart_ + core_->limits.bodyTimeout + std::chrono::milliseconds(expected * 1000 / perSecond);
  }

  static size_t FieldBytes(const http::fields& fields) {
    size_t n = 0;
    for (const auto& f : fields) n += f.name_string().size() + f.value().size() + 4;
    return n;
  }

  bool TakeBudget(uint64_t n) {
    if (!core_->ReserveInFlight(n)) return false;
    budget_ += n;
    return true;
  }

  // What the callback holds besides the body (its parameters, images, replies being built) joins the
  // body's share, and all of it is given back when the request ends.
  struct CallbackBudget final : RequestBudget {
    explicit CallbackBudget(HttpSession& s) : session(s) {}
    bool Take(uint64_t n) override { return session.TakeBudget(n); }
    void Give(uint64_t n) override {
      n = std::min(n, session.budget_);
      session.core_->ReleaseInFlight(n);
      session.budget_ -= n;
    }
    HttpSession& session;
  };

  void ReleaseBudget() {
    if (budget_ == 0) return;
    core_->ReleaseInFlight(budget_);
    budget_ = 0;
  }

  void OnReadError(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec == http::error::bad_version && ServeLaterMinorVersionAs11()) return ReadHeader();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return SendError(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) return SendError(http::status::payload_too_large);
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return SendError(http::status::bad_request);
    ReportFailure("read", ec);
    derived().DoClose();
  }

  // The parser takes HTTP/1.0 and 1.1 only; a request line of a later HTTP/1 minor version, still unread in
  // the buffer, is made 1.1. False when the line is no such one.
  bool ServeLaterMinorVersionAs11() {
    auto data = buffer_.data();
    char* p = static_cast<char*>(data.data());
    std::string_view bytes(p, data.size());
    size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return false;
    size_t lineEnd = end > 0 && bytes[end - 1] == '\r' ? end - 1 : end;
    std::string_view line = bytes.substr(0, lineEnd);
    if (line.size() < 9 || line.substr(line.size() - 8, 7) != "HTTP/1.") return false;
    char& minor = p[lineEnd - 1];
    if (minor < '2' || minor > '9') return false;
    minor = '1';
    return true;
  }

  // A refused request: the reason as the body, and the connection is closed after it.
  void SendError(http::status status) {
    if (!MarkBusy()) return CloseNow();
    ReplyOptions options;
    options.keepAlive = false;
    StartWrite(
        MakeLayerReply(static_cast<unsigned>(status), std::string(http::obsolete_reason(status)), options),
        false);
  }

  void OnRequest() {
    // Closed to make room for a new connection: its request came too late.
    if (!MarkBusy()) return CloseNow();
    state_ = State::Handling;
    derived().ExpiresNever();
    // Counted before the stop flag is looked at, so that a stop never misses a request in progress.
    requestStripe_ = core_->activeRequests.Take();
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
    options.gzipOk = compressMin != SIZE_MAX && AcceptsGzip(req[http::field::accept_encoding]);
    THttpServerRequest& ctx = ctx_;
    FillContext(req, remoteIP_, ctx);
    ctx.Budget = &requestBudget_;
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
      reply = MakeCallbackReply(status, ctx, options, compressMin, std::move(spareReply_));
    }
    ReleaseContext();
    EndRequest();
    StartWrite(std::move(reply), options.keepAlive);
  }

  // The context is kept for the connection's next request, without the request's body, its file, or texts
  // grown large.
  void ReleaseContext() {
    std::string().swap(ctx_.InContent);
    std::string().swap(ctx_.OutContent);
    ctx_.OutStaticFile.reset();
    for (const std::string* s : {&ctx_.Url, &ctx_.InHeaders, &ctx_.OutCustomHeaders, &ctx_.OutContentType})
      if (s->capacity() > kKeptContextBytes) {
        ctx_ = THttpServerRequest();
        break;
      }
  }

  // The connection waits for its client from now on; false when it was closed meanwhile to make room.
  bool MarkStalled() {
    readSinceMark_ = false;
    return stall_.Stalled();
  }

  // The server is at work on the connection from now on; false when it was closed meanwhile to make room.
  bool MarkBusy() { return stall_.Busy(); }

  void EndRequest() {
    ReleaseBudget();
    core_->activeRequests.Give(requestStripe_);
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
    if (n == 0) {
      KeepForReuse(std::move(r));
      return OnWritten();
    }
    const bool first = !r->headSent;
    r->headSent = true;
    // Most replies fit in the socket at once: the first write goes straight away, without an asynchronous
    // write and its timer. The rest of a large reply takes turns with the lane's other connections.
    if (first) {
      derived().WriteNow(bufs);
      if (bufs[0].size() == 0 && bufs[1].size() == 0) return WriteNext(std::move(r));
    }
    derived().ExpiresAfter(core_->limits.writeIdleTimeout);
    auto done = [self = derived().shared_from_this(), r](beast::error_code ec, size_t) {
      if (ec) {
        ReportFailure("write", ec);
        return self->CloseNow();
      }
      self->WriteNext(r);
    };
    if (n == 1) return net::async_write(derived().Stream(), bufs[0], std::move(done));
    if (Derived::kGathersWrites) return net::async_write(derived().Stream(), bufs, std::move(done));
    // The TLS stream loses the bytes after the first buffer of a sequence: one buffer per write, the head
    // and a small body together in one.
    if (bufs[1].size() <= kCoalesceBytes) {
      r->head.append(static_cast<const char*>(bufs[1].data()), bufs[1].size());
      return net::async_write(derived().Stream(), net::buffer(r->head), std::move(done));
    }
    net::async_write(derived().Stream(), bufs[0],
                     [self = derived().shared_from_this(), piece = bufs[1], done = std::move(done)](
                         beast::error_code ec, size_t) mutable {
                       if (ec) return done(ec, 0);
                       net::async_write(self->Stream(), piece, std::move(done));
                     });
  }

  // Largest body piece that goes out in one write with the head on a stream that takes one buffer a write.
  static constexpr size_t kCoalesceBytes = 16 * 1024;
  // Room in the read buffer beyond the largest header, for the bytes that arrive with it.
  static constexpr size_t kReadSlackBytes = 4 * 1024;
  // Read buffer while a body arrives.
  static constexpr size_t kBodyReadBytes = 64 * 1024;
  // Most bytes one read takes.
  static constexpr size_t kReadMaxBytes = 64 * 1024;
  // Largest text of a request's context kept for the next request.
  static constexpr size_t kKeptContextBytes = 16 * 1024;

  // A reply sent whole and held nowhere else is kept for the connection's next reply, its body's memory in
  // the context that the next callback writes into.
  void KeepForReuse(std::shared_ptr<OutReply> r) {
    if (r.use_count() != 1 || !ctx_.OutContent.empty()) return;
    if (r->Recycle(kKeptContextBytes, ctx_.OutContent)) spareReply_ = std::move(r);
  }

  void OnWritten() {
    if (state_ == State::Closed) return;
    if (closeAfterWrite_ || core_->stopping.load()) {
      // Owed nothing more: the connection may make room for another while it lingers.
      if (!MarkStalled()) return CloseNow();
      return derived().DoClose();
    }
    DoRead();
  }

  std::shared_ptr<ServerCore> core_;
  std::string remoteIP_;
  uint16_t port_;
  AddressSlot slot_;
  uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  THttpServerRequest ctx_;
  State state_ = State::Starting;
  bool closeAfterWrite_ = false;
  bool upgraded_ = false;
  StallMark stall_;
  bool readSinceMark_ = false;            // bytes came since stall_ was last marked
  uint64_t budget_ = 0;                   // of the in-flight budget, held for this request's body
  std::shared_ptr<OutReply> spareReply_;  // see KeepForReuse
  unsigned requestStripe_ = 0;            // of core_->activeRequests, taken by the request in progress
  size_t headerFieldBytes_ = 0;
  std::chrono::steady_clock::time_point bodyStart_;
  net::any_io_executor exec_;  // the connection's strand, kept apart from the stream (which an upgrade moves)

  // The callback's charges, added to budget_.
  CallbackBudget requestBudget_{*this};
};

}  // namespace qvhttp
