// What every API endpoint uses to read its parameters and write its reply: parameter lookup, JSON message
// escaping and the reply writers.
#pragma once

#include <string>
#include <string_view>

#include "core/JsonText.h"
#include "service/HttpRequestContext.h"

// The decoded value of the first entry named name (compared without regard to case), or "".
std::string GetRequestParam(const RequestParams& params, const std::string& name);

// Sets the reply body to the text (UTF-8), nothing added.
void WriteResponseText(THttpServerRequest& ctx, const std::string& text);

// --- reply envelope. Texts given as "msg" or "data" are inserted as they stand: pass a text
// that comes from an error or from outside through JsonEscapeAscii (core/JsonText.h) first (WriteFailureReply
// does it).

// {"code":<code>,"msg":"<msg>"}
std::string ReplyEnvelopeText(int code, std::string_view msg);
// {"code":<code>,"msg":"<msg>","data":<dataJson>}; dataJson is a JSON value (a quoted text, an array...).
std::string ReplyEnvelopeText(int code, std::string_view msg, std::string_view dataJson);
// WriteResponseText, then the API's content type "text/html; charset=UTF-8"; returns 200.
int WriteReplyText(THttpServerRequest& ctx, const std::string& text);
// The envelope as the reply; returns 200.
int WriteReplyEnvelope(THttpServerRequest& ctx, int code, std::string_view msg);
// {"code":-1,"msg":"<JsonEscapeAscii(errorText)>"} as the reply; returns 200.
int WriteFailureReply(THttpServerRequest& ctx, const std::string& errorText);

// The answer to a request refused for the in-flight budget: 503 with the reason as its body. A route that
// returns it is the last one asked.
int OverBudgetReply(THttpServerRequest& ctx);

// The server time as "yyyy-mm-dd hh:mm:ss" (local clock, 24-hour); the text is the calling thread's, valid
// until its next call.
const std::string& ServerNowTimeText();
