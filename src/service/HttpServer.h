// The request service's HTTP and WebSocket server.
#pragma once

class QvHttpServer {
 public:
  QvHttpServer() = default;
};
