// The WebSocket endpoint "websocket" of the HTTP port: every upgrade is accepted, every message
// goes back to its sender as it came (text as text, binary as binary), and three fixed questions get a fixed
// answer after the echo. All four callbacks run on the server's one WebSocket processing thread.
#pragma once

#include <cstdint>
#include <string>

#include "service/HttpRequestContext.h"
#include "service/HttpServer.h"

// The protocol name and URL root of the endpoint.
inline constexpr const char* kWebSocketProtocolName = "websocket";

bool WebSocketAccept(const THttpServerRequest& upgrade, TWebSocketConnection& conn);
void WebSocketConnect(TWebSocketConnection& conn);
void WebSocketDisconnect(TWebSocketConnection& conn, int closeStatus, const std::string& closeData);
void WebSocketMessage(TWebSocketConnection& conn, bool isText, const std::string& bytes);

// The answer to a message that is exactly one of the three questions, or "" for any other message.
std::string WebSocketAnswer(const std::string& bytes);

// The protocol registration with the four callbacks above.
QvWebSocketProtocol WebSocketProtocol();

// The two service interfaces that the program declares and registers but nothing implements or calls;
// kept so that their names stay in the code.
class IClientCallback {
 public:
  virtual ~IClientCallback() = default;
  virtual void RecieveMessage(const std::string& SendClientID, const std::string& msg) = 0;
};

class IServerService {
 public:
  virtual ~IServerService() = default;
  virtual void JoinToSendOrRecieveMessage(const std::string& ClientID, IClientCallback* ClientCallback) = 0;
  virtual int32_t SendMessage(const std::string& SendClientID, const std::string& msg) = 0;
};
