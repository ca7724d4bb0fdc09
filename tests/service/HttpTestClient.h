// Helpers for the request service's tests over loopback: a small HTTP client that reads replies byte for
// byte (header lines in their order on the wire, not as a header map regroups them), gzip decoding, a
// WebSocket client, a free port, a held one, and an in-process server on a temporary program folder.
// Header-only, so that every tests/service/*_test.cpp (the scanning app's tests too) can include it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "service/HttpServer.h"
#include "service/ServerRequest.h"
#include "service/UrlCoding.h"
#include "service/http/StaticFileReply.h"

namespace qvtest {

struct HttpReply {
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  bool closed = false;  // the server closed the connection after this reply

  // The first value of a header, names compared without regard to case; "" when absent.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (qvurl::AsciiIEquals(n, name)) return v;
    return "";
  }
  bool Has(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (qvurl::AsciiIEquals(n, name)) return true;
    return false;
  }
  // "Name: value" lines in wire order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) out.push_back(n + ": " + v);
    return out;
  }
};

inline std::string Gunzip(const std::string& gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("not gzip");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// A port that was free a moment ago.
inline uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A port that another program listens on, on every address, until Release.
class HeldPort {
 public:
  HeldPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot hold a port");
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { Release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  uint16_t port() const { return port_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One client connection. Reads replies that carry Content-Length (the server always sends it). From another
// loopback address (sourceAddress, e.g. "127.0.0.2") when given.
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000),
                          const char* sourceAddress = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (sourceAddress) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, sourceAddress, &from.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd_);
        throw std::runtime_error("bind failed");
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
  }
  ~HttpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void SendRaw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(n);
    }
  }
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }

  // Reads one reply; status -1 when the connection ended before a whole one came.
  HttpReply ReadReply(bool headOnly = false) {
    HttpReply r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) {
        r.status = -1;
        r.closed = true;
        return r;
      }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t pos = head.find("\r\n");
    r.statusLine = head.substr(0, pos);
    r.status = std::atoi(r.statusLine.c_str() + r.statusLine.find(' ') + 1);
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), v);
      }
      pos = next;
    }
    size_t length = headOnly ? 0 : static_cast<size_t>(std::atoll(r.Header("Content-Length").c_str()));
    while (buf_.size() < length)
      if (!Fill()) {
        r.status = -1;
        r.closed = true;
        return r;
      }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    r.closed = qvurl::AsciiIEquals(r.Header("Connection"), "close");
    return r;
  }

  HttpReply Request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::vector<std::string>& headerLines = {}) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headerLines) req += h + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT")
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    SendRaw(req);
    return ReadReply(method == "HEAD");
  }

  // True when the server closed the connection (EOF) within the socket's read timeout.
  bool ServerClosed() {
    for (;;) {
      char c[4096];
      ssize_t n = recv(fd_, c, sizeof c, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      buf_.append(c, static_cast<size_t>(n));
    }
  }

  // True when the server has closed the connection by now (EOF or reset); does not wait.
  bool PeerClosedNow() {
    char c[4096];
    for (;;) {
      ssize_t n = recv(fd_, c, sizeof c, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET || errno == EPIPE;
      buf_.append(c, static_cast<size_t>(n));
    }
  }
  // Sends without waiting on a peer that went away; false when the connection is gone.
  bool TrySend(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  int fd() const { return fd_; }

 private:
  bool Fill() {
    char c[65536];
    ssize_t n = recv(fd_, c, sizeof c, 0);
    if (n <= 0) return false;
    buf_.append(c, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
};

inline HttpReply HttpRequest(uint16_t port, const std::string& method, const std::string& target,
                             const std::string& body = "", const std::vector<std::string>& headerLines = {}) {
  HttpConnection c(port);
  return c.Request(method, target, body, headerLines);
}

// A WebSocket client connection (Beast, blocking).
class WsClient {
 public:
  WsClient(uint16_t port, const std::string& path = "/websocket") : ws_(ioc_) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(ep);
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
  }
  void Send(const std::string& bytes, bool text = true) {
    ws_.text(text);
    ws_.write(boost::asio::buffer(bytes));
  }
  // The next message and whether it was text.
  std::pair<std::string, bool> Read() {
    boost::beast::flat_buffer b;
    ws_.read(b);
    return {boost::beast::buffers_to_string(b.data()), ws_.got_text()};
  }
  void Close() { ws_.close(boost::beast::websocket::close_code::normal); }
  // Reads fail after this long without a message instead of waiting for good.
  void SetReadTimeout(std::chrono::milliseconds timeout) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& Stream() { return ws_; }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// Watches the compressions of static files, which the server makes apart from the requests: counts those
// begun and finished, and can hold them at their start. Make it before the server and keep it past it; end
// a Hold before the server goes.
class StaticGzipWatch {
 public:
  StaticGzipWatch() {
    qvhttp::SetStaticGzipHookForTesting([this](bool finished) {
      std::unique_lock lock(mutex_);
      if (finished) {
        ++finished_;
      } else {
        ++started_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !held_; });
      }
      cv_.notify_all();
    });
  }
  ~StaticGzipWatch() { qvhttp::SetStaticGzipHookForTesting(nullptr); }
  StaticGzipWatch(const StaticGzipWatch&) = delete;
  StaticGzipWatch& operator=(const StaticGzipWatch&) = delete;

  // Compressions wait at their start until the returned object ends.
  std::shared_ptr<void> Hold() {
    {
      std::lock_guard lock(mutex_);
      held_ = true;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard lock(mutex_);
      held_ = false;
      cv_.notify_all();
    });
  }
  // Wait until n compressions in all have begun (finished); false when that took longer than 30 s.
  bool WaitStarted(int n) { return WaitFor(started_, n); }
  bool WaitFinished(int n) { return WaitFor(finished_, n); }
  int Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  bool WaitFor(const int& count, int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int started_ = 0, finished_ = 0;
};

// An in-process server on a temporary program folder (ExeDir = the folder, with wwwroot/), on a free
// loopback port, with HttpServerRequest or another callback, gzip at 1024 bytes and the WebSocket endpoint.
class TestServer {
 public:
  explicit TestServer(QvHttpServer::RequestCallback callback = HttpServerRequest, QvHttpLimits limits = {},
                      int extraThreads = 4)
      : server_(std::make_unique<QvHttpServer>(1, limits)) {
    ExeDir = dir_.path();
    ApiRootPath = "/QVAPI";
    std::filesystem::create_directories(dir_.path() + "wwwroot");
    server_->AddListener(0, false);
    port_ = server_->Listeners().at(0).port;
    server_->AddUrlWebSocket("websocket", std::to_string(port_));
    server_->RegisterCompress(kGzipMinimumBytes);
    server_->SetOnRequest(std::move(callback));
    extraThreads_ = extraThreads;
  }
  // Call after RegisterProtocol and the like; starts the threads.
  void Start() { server_->Clone(extraThreads_); }
  ~TestServer() {
    if (server_) server_->Shutdown(std::chrono::milliseconds(5000));
  }
  uint16_t port() const { return port_; }
  QvHttpServer& server() { return *server_; }
  std::unique_ptr<QvHttpServer>& serverPtr() { return server_; }
  const std::string& folder() const { return dir_.path(); }
  void WriteWww(const std::string& rel, const std::string& bytes) {
    WriteFile(dir_.path() + "wwwroot/" + rel, bytes);
  }

 private:
  TempDir dir_;
  std::unique_ptr<QvHttpServer> server_;
  uint16_t port_ = 0;
  int extraThreads_ = 4;
};

}  // namespace qvtest
