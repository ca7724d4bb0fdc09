/*
 * Runs a loopback HTTP/1.1 server inside the test process. The constructor binds a kernel-chosen
 * port, listens and starts an acceptor thread, which starts one thread per connection running
 * Serve. Serve reads the head and a Content-Length body, parses them into a FakeRequest, records
 * it, then answers with the last route matching the path (else the default handler) and closes.
 * One mutex guards the handler, routes, silent flag, delay, recorded requests and connection
 * threads. The destructor releases silent waiters, shuts the listening socket so accept fails,
 * then joins every thread.
 */
#include "FakeCloudServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace qvtest {

namespace {

// ASCII-only lowering: bytes outside A–Z stay as they are, so header names match without regard to
// case only in ASCII.
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Loops because send may write only part; MSG_NOSIGNAL makes a closed peer return false instead of
// raising SIGPIPE in the test process.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Port 0 lets the kernel pick a free port, which getsockname reads back into port.
int BindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::string FormDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string FakeRequest::Operation() const {
  const std::string root = "/ZelApi/";
  // rfind at position 0 is a prefix test: "/ZelApi/Login" gives "Login"; any other path comes back
  // whole, query included.
  return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
}

std::string FakeRequest::Field(const std::string& name) const {
  // The first field of that name wins; "<absent>" tells a missing field from an empty one.
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return "<absent>";
}

bool FakeRequest::HasHeader(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (Lower(n) == Lower(name)) return true;
  return false;
}

// Returns "" both for a missing header and an empty one; HasHeader tells them apart.
std::string FakeRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (Lower(n) == Lower(name)) return v;
  return "";
}

std::vector<std::string> FakeRequest::FieldNames() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : fields) names.push_back(n);
  return names;
}

std::string FakeRequest::PathOnly() const {
  // With no '?', find gives npos and substr(0, npos) is the whole path.
  return path.substr(0, path.find('?'));
}

std::vector<std::string> FakeRequest::QueryKeys() const {
  std::vector<std::string> keys;
  const size_t q = path.find('?');
  if (q == std::string::npos) return keys;
  const std::string query = path.substr(q + 1);
  // The "<=" keeps a trailing empty entry, so "?a=1&" gives keys "a" and "", and a bare "?" gives
  // one empty key; pos = size + 1 ends the loop.
  for (size_t pos = 0; pos <= query.size();) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string entry = query.substr(pos, amp - pos);
    keys.push_back(FormDecode(entry.substr(0, entry.find('='))));
    pos = amp + 1;
  }
  return keys;
}

std::string FakeRequest::QueryValue(const std::string& name) const {
  const size_t q = path.find('?');
  if (q == std::string::npos) return "<absent>";
  const std::string query = path.substr(q + 1);
  for (size_t pos = 0; pos <= query.size();) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string entry = query.substr(pos, amp - pos);
    const size_t eq = entry.find('=');
    // First key match wins; a key without '=' ("?flag") has the value "".
    if (FormDecode(entry.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : FormDecode(entry.substr(eq + 1));
    pos = amp + 1;
  }
  return "<absent>";
}

FakeCloudServer::FakeCloudServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = BindLoopback(port_);
  if (::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("listen failed");
  }
  // The acceptor starts last, after the socket is listening and the fields are set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeCloudServer::~FakeCloudServer() {
  {
    // stopping_ is set under the lock so a Serve thread waiting in silent mode sees it once
    // notified.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // shutdown makes the blocked accept fail, ending AcceptLoop; joining it first means no thread is
  // added to connections_ after the swap below.
  acceptor_.join();
  ::close(listenFd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void FakeCloudServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeCloudServer::Route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Routes are only appended; Serve takes the last match, so a later Route for the same path
  // overrides an earlier one.
  routes_.emplace_back(path, std::move(handler));
}

void FakeCloudServer::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void FakeCloudServer::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  answerDelay_ = delay;
}

std::vector<FakeRequest> FakeCloudServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> FakeCloudServer::Requests(const std::string& operation) const {
  std::vector<FakeRequest> out;
  // Copies the whole list under the lock, then filters the copy without it.
  for (auto& r : Requests())
    if (r.Operation() == operation) out.push_back(r);
  return out;
}

int FakeCloudServer::UnusedPort() {
  int port = 0;
  // Binds and closes at once, so nothing listens on the returned port.
  int fd = BindLoopback(port);
  ::close(fd);
  return port;
}

void FakeCloudServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    // Fails once the destructor shuts the socket; threads stay in connections_ until the
    // destructor joins them.
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeCloudServer::Serve(int fd) {
  std::string data;
  char buf[8192];
  size_t headerEnd = std::string::npos;
  // A client that closes before the blank line ending the head is neither recorded nor answered.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  FakeRequest req;
  std::string head = data.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // For "POST /ZelApi/Login HTTP/1.1" the two spaces enclose the target "/ZelApi/Login".
  size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  req.method = requestLine.substr(0, sp1);
  req.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t contentLength = 0;
  for (size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2; pos < head.size();) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (Lower(name) == "content-length") contentLength = std::strtoul(value.c_str(), nullptr, 10);
      req.headers.emplace_back(name, value);
    }
    pos = next + 2;
  }
  req.body = data.substr(headerEnd + 4);
  // Reads until Content-Length bytes arrived or the peer stops; bytes past Content-Length that
  // came with the head stay in the body.
  while (req.body.size() < contentLength) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<size_t>(n));
  }
  // An empty body gives no fields; "a=1&b" gives ("a", "1") and ("b", "").
  for (size_t pos = 0; pos <= req.body.size() && !req.body.empty();) {
    size_t amp = req.body.find('&', pos);
    if (amp == std::string::npos) amp = req.body.size();
    std::string entry = req.body.substr(pos, amp - pos);
    size_t eq = entry.find('=');
    req.fields.emplace_back(FormDecode(entry.substr(0, eq)),
                            eq == std::string::npos ? std::string() : FormDecode(entry.substr(eq + 1)));
    pos = amp + 1;
  }
  Handler handler;
  std::chrono::milliseconds delay{0};
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(req);
    // Recorded before the silent wait, so tests see requests that are never answered.
    if (silent_) {
      stopped_.wait(lock, [this] { return stopping_; });
      lock.unlock();
      ::close(fd);
      return;
    }
    handler = handler_;
    for (const auto& [p, h] : routes_)
      if (p == req.PathOnly()) handler = h;
    delay = answerDelay_;
  }
  if (delay.count() > 0) {
    pollfd p{fd, POLLIN, 0};
    // A readable socket whose peek returns 0 or an error means the client hung up, so it gets no
    // answer; incoming data instead ends the wait early and the answer goes out at once.
    if (::poll(&p, 1, static_cast<int>(delay.count())) > 0 && ::recv(fd, buf, sizeof buf, MSG_PEEK) <= 0) {
      ::close(fd);
      return;
    }
  }
  // An empty handler answers 404 with no body.
  FakeReply reply = handler ? handler(req) : FakeReply{404, ""};
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n" +
                         "Content-Type: " + reply.contentType + "\r\n" +
                         "Content-Length: " + std::to_string(reply.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + reply.body;
  SendAll(fd, response);
  ::shutdown(fd, SHUT_WR);
  // Half-close, then drain until the client closes, so the client reads the whole reply before the
  // socket goes.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace qvtest
