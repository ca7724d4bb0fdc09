// A fake of the product's cloud service for the tests: plain HTTP/1.1 on 127.0.0.1 at a port of its own,
// one connection per request. It records every request (method, path, headers as sent, body and the
// form-decoded fields) and answers with what the test's handler returns.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvtest {

struct FakeRequest {
  std::string method, path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // the form body, decoded

  // The operation: the path after "/ZelApi/".
  std::string Operation() const;
  std::string Field(const std::string& name) const;
  bool HasHeader(const std::string& name) const;  // name compared without regard to case
  std::string Header(const std::string& name) const;
  std::vector<std::string> FieldNames() const;
};

struct FakeReply {
  int status = 200;
  std::string body;
};

// application/x-www-form-urlencoded decoding: "+" is a blank, %XX a byte.
std::string FormDecode(const std::string& text);

class FakeCloudServer {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeCloudServer(Handler handler);
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  int port() const { return port_; }
  void SetHandler(Handler handler);
  std::vector<FakeRequest> Requests() const;
  std::vector<FakeRequest> Requests(const std::string& operation) const;

  // A loopback port on which nothing listens (the service down).
  static int UnusedPort();

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qvtest
