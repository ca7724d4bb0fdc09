// The WebSocket endpoint "websocket" of the HTTP port: every upgrade is accepted, every message
// goes back to its sender as it came (text as text, binary as binary), and three fixed questions get a fixed
// answer after the echo. All four callbacks run on the server's one WebSocket processing thread.
#pragma once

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
