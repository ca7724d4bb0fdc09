// The API toolkit: the route table under ApiRootPath and what its handlers share (parameter lookup, JSON
// message escaping, reply writers).
#pragma once

#include <string>
#include <string_view>

#include "core/JsonText.h"
#include "service/HttpRequestContext.h"

// Offers the lower-cased path to the route table; the handler's status, or 0 when no route matches.
int DispatchApiRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params);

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

// --- route table

using ApiRouteHandler = int (*)(THttpServerRequest& ctx, RequestParams& params);

struct ApiRouteInfo {
  const char* route;    // as the clients spell it, e.g. "/getafile"
  const char* handler;  // the handler's name, e.g. "HandleGetFile"
  bool gated;           // passes ApplyApiGate first
};
// The 26 routes in the order of the table.
inline constexpr int kApiRouteCount = 26;
const ApiRouteInfo& ApiRouteAt(int index);

// Tests only: puts handler in place of the handler of route (as written in the table); nullptr puts the
// built-in handler back. Returns false when there is no such route.
bool SetApiRouteHandlerForTesting(std::string_view route, ApiRouteHandler handler);

// The signature gate (ApiGate.cpp): 200 when the request is refused (the refusal is then the reply), 1
// when it passes.
int ApplyApiGate(THttpServerRequest& ctx, RequestParams& params);

// --- handlers. Each takes the request context and the parameters and returns the HTTP status.
int HandleServerTime(THttpServerRequest& ctx, RequestParams& params);  // "/getservernowtime"
// The answer of a route whose handler is not built yet: after the gate, {"code":-1,"msg":"该接口尚未提供"}.
int HandleNotAvailable(THttpServerRequest& ctx, RequestParams& params);
inline constexpr const char* kNotAvailableMessage = "该接口尚未提供";

// The server time as "yyyy-mm-dd hh:mm:ss" (local clock, 24-hour); the text is the calling thread's, valid
// until its next call.
const std::string& ServerNowTimeText();
