// HttpServerRequest: the callback's fixed order from a fresh reply to the static files.
#include "service/ServerRequest.h"

#include "platform/TextCodec.h"
#include "service/ApiReply.h"
#include "service/StaticFiles.h"
#include "service/UrlCoding.h"
#include "service/Vx_ServerFunctions.h"

const char* const kCommonReplyHeaders =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Access-Control-Allow-Methods: *\r\n"
    "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "Access-Control-Expose-Headers: Content-Disposition\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-XSS-Protection: 1; mode=block";

std::string PreflightLines(const std::string& requestHeaders) {
  return "Access-Control-Allow-Headers: " + requestHeaders +
         "\r\n"
         "Access-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS\r\n"
         "Access-Control-Max-Age: 1728000\r\n"
         "Access-Control-Expose-Headers: content-length,location,server-internalstate\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Credentials: true";
}

std::string RequestPath(const std::string& url) {
  size_t q = url.find('?');
  std::string_view raw =
      (q == std::string::npos || q == 0) ? std::string_view(url) : std::string_view(url).substr(0, q);
  return qvurl::DecodePath(raw);
}

RequestParams BuildRequestParams(const THttpServerRequest& ctx) {
  RequestParams params;
  params.ChargeTo(ctx.Budget);
  // Query entries first, still encoded; they are decoded when read.
  if (size_t q = ctx.Url.find('?'); q != std::string::npos)
    params.AppendSplit(std::string_view(ctx.Url).substr(q + 1));
  if (ctx.Method == "POST") {
    if (qvurl::AsciiIContains(ctx.InContentType, "application/x-www-form-urlencoded")) {
      // Decoded once here by the path rule and once more when read.
      params.AppendFormBody(ctx.InContent);
    } else if (qvurl::AsciiIContains(ctx.InContentType, "application/json")) {
      std::string entries[5] = {"apoststr=" + Utf8Clean(ctx.InContent)};
      size_t bytes = entries[0].size();
      int i = 1;
      for (const char* name : {"cnstr", "timestamp", "sig", "appid"}) {
        entries[i] = std::string(name) + "=" + ctx.InHeader(name);
        bytes += entries[i++].size();
      }
      // Room for all five at once: the body is not copied twice as the list grows.
      params.reserve(bytes, 5);
      for (const std::string& e : entries) params.push_back(e);
    }
  }
  return params;
}

int HttpServerRequest(THttpServerRequest& ctx) {
  // A fresh body and the common header block.
  ctx.OutContent.clear();
  if (!ctx.OutCustomHeaders.empty()) ctx.OutCustomHeaders += "\r\n";
  ctx.OutCustomHeaders += kCommonReplyHeaders;
  // Preflight: answered here, never routed.
  if (ctx.Method == "OPTIONS") {
    ctx.OutCustomHeaders += "\r\n" + PreflightLines(ctx.InHeader("Access-Control-Request-Headers"));
    return 200;
  }
  // Path and parameters (freed with this frame, also when a route throws).
  std::string lowerPath = RequestPath(ctx.Url);
  for (char& c : lowerPath)  // in place: no second copy of the path
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  RequestParams params;
  try {
    params = BuildRequestParams(ctx);
  } catch (const InFlightBudgetExceeded&) {
    return OverBudgetReply(ctx);
  }
  // The gate's charge past the budget leaves the route table.
  int status = 0;
  try {
    status = DispatchApiRequest(lowerPath, ctx, params);
  } catch (const InFlightBudgetExceeded&) {
    return OverBudgetReply(ctx);
  }
  // A route refused for the budget has answered; nothing else is tried.
  if (status == kOverBudgetStatus) return status;
  // Unrouted: a GET is a static file, a POST the no-route answer, anything else its status.
  if (status == 200) return 200;
  if (ctx.Method == "GET") return ServeStaticFile(ctx, status);
  if (ctx.Method == "POST") {
    ctx.OutContent = kNoRouteAnswer;
    ctx.OutContentType = kTextHtmlUtf8;
    return 200;
  }
  return status;
}
