/*
 * Reads request parameters and writes replies. JSON envelopes are built by plain concatenation,
 * with msg and dataJson inserted as given, so callers escape them, as WriteFailureReply does
 * through JsonEscapeAscii. Every reply path except OverBudgetReply ends in WriteReplyText, which
 * sets the content and the HTML UTF-8 type and returns 200.
 */
#include "service/ApiReply.h"

#include <ctime>
#include <stdexcept>

#include "core/PercentEncoding.h"
#include "service/UrlCoding.h"

// The name is percent-encoded like raw entries and compared ignoring ASCII case. The first match
// wins, and a missing name gives "", the same as an empty value.
std::string GetRequestParam(const RequestParams& params, const std::string& name) {
  const std::string encoded = PercentEncode(name, kPercentParamName);
  for (std::string_view entry : params) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;  // an entry without "=" has no name
    if (!qvurl::AsciiIEquals(entry.substr(0, eq), encoded)) continue;
    return qvurl::DecodeValue(entry.substr(eq + 1));
  }
  return "";
}

void WriteResponseText(THttpServerRequest& ctx, const std::string& text) {
  ctx.OutContent = text;
}

std::string ReplyEnvelopeText(int code, std::string_view msg) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"msg\":\"";
  out.append(msg);
  out += "\"}";
  return out;
}

std::string ReplyEnvelopeText(int code, std::string_view msg, std::string_view dataJson) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"msg\":\"";
  out.append(msg);
  out += "\",\"data\":";
  out.append(dataJson);
  out += '}';
  return out;
}

int WriteReplyText(THttpServerRequest& ctx, const std::string& text) {
  WriteResponseText(ctx, text);
  ctx.OutContentType = kTextHtmlUtf8;
  return 200;
}

int WriteReplyEnvelope(THttpServerRequest& ctx, int code, std::string_view msg) {
  return WriteReplyText(ctx, ReplyEnvelopeText(code, msg));
}

int WriteFailureReply(THttpServerRequest& ctx, const std::string& errorText) {
  return WriteReplyEnvelope(ctx, -1, JsonEscapeAscii(errorText));
}

int OverBudgetReply(THttpServerRequest& ctx) {
  ctx.OutContent = kOverBudgetText;
  ctx.OutContentType = kTextHtmlUtf8;
  // Unlike the other writers, returns kOverBudgetStatus instead of 200.
  return kOverBudgetStatus;
}

const std::string& ServerNowTimeText() {
  // The text changes once a second: made once a second per thread (localtime_r takes a process-wide lock).
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    if (!localtime_r(&now, &tm)) throw std::runtime_error("localtime failed");
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    text = buf;
    last = now;
  }
  return text;
}
