// The one route table under ApiRootPath, the API's routes and the scanning app's: which handler answers a
// route, whether the signature gate comes first, and the one failure reply of the handlers that leave
// their failures to it.
#pragma once

#include <string>
#include <string_view>

#include "service/HttpRequestContext.h"

// Offers the lower-cased path to the route table; the handler's status, or 0 when no route matches.
int DispatchApiRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params);

using ApiRouteHandler = int (*)(THttpServerRequest& ctx, RequestParams& params);

struct ApiRouteInfo {
  const char* route;  // as the clients spell it, e.g. "/getafile"
  bool gated;         // passes ApplyApiGate first
  // An exception the handler lets out is answered with WriteFailureReply. Off for the handlers that answer
  // their own failures: what they let out goes on to the HTTP layer.
  bool failureReply;
};
// The 26 routes of the API, then the scanning app's 3, in the order of the table.
inline constexpr int kApiRouteCount = 29;
const ApiRouteInfo& ApiRouteAt(int index);

// Tests only: puts handler in place of route's (as written in the table), gate and failure reply included:
// the override is called as it stands. nullptr puts the built-in handler back. Returns false when there is
// no such route.
bool SetApiRouteHandlerForTesting(std::string_view route, ApiRouteHandler handler);

// "/getservernowtime": the local time as plain text.
int HandleServerTime(THttpServerRequest& ctx, RequestParams& params);
