// A fake outside HTTP service for the tests (the product's cloud service, speech, SMS, recognition,
// weather): plain HTTP/1.1 on 127.0.0.1 at a port of its own, one connection per request. It records every
// request (method, target, headers as sent, body and the form-decoded fields) and answers with what the
// handler for the request's path returns (else the default handler), or, in silent mode, accepts and never
// answers until it is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvtest {

struct FakeRequest {
  std::string method, path;                                  // path: the request target, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // the form body, decoded

  // The operation: the path after "/ZelApi/".
  std::string Operation() const;
  std::string Field(const std::string& name) const;
  bool HasHeader(const std::string& name) const;  // name compared without regard to case
  std::string Header(const std::string& name) const;
  std::vector<std::string> FieldNames() const;
  // The target without its query; the query's keys in order; a query value percent-decoded ("<absent>").
  std::string PathOnly() const;
  std::vector<std::string> QueryKeys() const;
  std::string QueryValue(const std::string& name) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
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
  // The handler for requests whose target without the query is path.
  void Route(const std::string& path, Handler handler);
  // Silent: every request is read and recorded, and never answered.
  void SetSilent(bool silent);
  // Each answer waits this long after its request; a client that hangs up before gets none.
  void SetAnswerDelay(std::chrono::milliseconds delay);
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
  std::vector<std::pair<std::string, Handler>> routes_;
  bool silent_ = false;
  std::chrono::milliseconds answerDelay_{0};
  bool stopping_ = false;
  std::condition_variable stopped_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qvtest

namespace qvtest {
using FakeHttpServer = FakeCloudServer;
}  // namespace qvtest
