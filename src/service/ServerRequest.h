// The request callback of the HTTP server: the common reply headers, the CORS preflight, the
// request's parameter list, the dispatch to the one route table (the API's and the scanning app's), and the
// static files. A function from a request context to a status; it knows nothing of sockets.
#pragma once

#include "service/HttpRequestContext.h"

// Handles one request and returns the HTTP status. 0 means that nothing answered (a method other than GET,
// POST and OPTIONS that no route took, or an empty static file); the HTTP layer decides what goes on the
// wire for it (QvHttpServer: 404 with an empty body). An exception escaping it is the HTTP layer's 500.
int HttpServerRequest(THttpServerRequest& ctx);

// The request's parameter list as HttpServerRequest builds it: the query's entries, then the form body's or
// the JSON body's. What it holds is charged to ctx.Budget; past the budget it throws
// InFlightBudgetExceeded.
RequestParams BuildRequestParams(const THttpServerRequest& ctx);

// The path the dispatchers see: the part of Url before the first "?" (the whole Url when it has none or
// nothing stands before it), percent-decoded by the path rule; not yet lower-cased.
std::string RequestPath(const std::string& url);

// The nine lines of the common reply header block, joined by CR LF, and the six preflight lines for a
// request whose Access-Control-Request-Headers is requestHeaders.
extern const char* const kCommonReplyHeaders;
std::string PreflightLines(const std::string& requestHeaders);

// The plain-text answer to a POST that no route takes.
inline constexpr const char* kNoRouteAnswer = "未知道对应的模块！";
