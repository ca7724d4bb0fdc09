// The service's answer is inserted into the reply as it stands when it is one JSON value; anything else (an
// error page, an empty answer) goes in as a JSON string, so the reply stays valid JSON.
#include "service/IdCardEndpoint.h"

#include <rapidjson/document.h>

#include <stdexcept>

#include "core/JsonText.h"
#include "core/ServiceSettings.h"
#include "service/ApiReply.h"
#include "service/OutsideHttp.h"

namespace {

std::string QuoteAndBackslash(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool IsOneJsonValue(const std::string& body) {
  rapidjson::Document d;
  d.Parse(body.c_str(), body.size());
  return !d.HasParseError();
}

}  // namespace

std::string IdCardRequestBody(const std::string& image, const std::string& side) {
  const std::string configure = "{\"side\":\"" + QuoteAndBackslash(side) + "\"}";
  return "{\"image\":\"" + JsonEscapeAscii(image, JsonControls::Unicode) + "\",\"configure\":\"" +
         JsonEscapeAscii(configure, JsonControls::Unicode) + "\"}";
}

int HandleIdCardOcr(THttpServerRequest& ctx, RequestParams& params) {
  const auto settings = CurrentServiceSettings();
  if (settings->IdCardHost.empty()) throw std::runtime_error("IdCardHost is not set");
  const std::string body =
      IdCardRequestBody(GetRequestParam(params, "image"), GetRequestParam(params, "side"));
  const OutsideReply reply =
      HttpPostWithAppCode(OutsideUrl(settings->IdCardHost, "http", "/rest/160601/ocr/ocr_idcard.json"), body,
                          settings->IdCardAppCode);
  if (!reply.ok) throw std::runtime_error(reply.error);
  if (IsOneJsonValue(reply.body)) return WriteReplyText(ctx, "{\"code\":1,\"msg\":" + reply.body + "}");
  return WriteReplyEnvelope(ctx, 1, JsonEscape(reply.body));
}
