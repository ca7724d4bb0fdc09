// The WebSocket callbacks. They keep no state about their clients.
#include "service/UnitWebSocketsInterface.h"

namespace {

struct QuestionAnswer {
  const char* question;
  const char* answer;
};

// A message matches when its bytes equal the question's UTF-8 bytes exactly.
const QuestionAnswer kAnswers[] = {
    {"你是谁", "我是QvServer的WebSocket服务，收到什么就回什么，也回答三个固定的问题。"},
    {"这是什么", "这是一个momort实现的3层中间件服务端完成的websocket服务器。"},
    {"你为什么做这个", "我喜欢，你管不着，哈哈......"},
};

}  // namespace

bool WebSocketAccept(const THttpServerRequest&, TWebSocketConnection&) {
  return true;
}

void WebSocketConnect(TWebSocketConnection&) {}

void WebSocketDisconnect(TWebSocketConnection&, int, const std::string&) {}

std::string WebSocketAnswer(const std::string& bytes) {
  for (const auto& qa : kAnswers)
    if (bytes == qa.question) return qa.answer;
  return "";
}

void WebSocketMessage(TWebSocketConnection& conn, bool isText, const std::string& bytes) {
  // A connection that closed meanwhile drops what is sent to it; nothing is reported.
  try {
    conn.Send(isText, bytes);
    std::string answer = WebSocketAnswer(bytes);
    if (!answer.empty()) conn.Send(true, answer);
  } catch (...) {
  }
}

QvWebSocketProtocol WebSocketProtocol() {
  QvWebSocketProtocol p;
  p.name = kWebSocketProtocolName;
  p.accept = WebSocketAccept;
  p.message = WebSocketMessage;
  p.connect = WebSocketConnect;
  p.disconnect = WebSocketDisconnect;
  return p;
}
