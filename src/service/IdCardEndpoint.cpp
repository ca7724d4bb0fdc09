// The service's answer is inserted into the reply as it stands when it is one JSON value; anything else (an
// error page, an empty answer) goes in as a JSON string, so the reply stays valid JSON.
#include "service/IdCardEndpoint.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <stdexcept>

#include "core/CommonRoutines.h"
#include "core/ServiceSettings.h"
#include "service/OutsideHttp.h"
#include "service/Vx_ServerFunctions.h"

namespace {

// Next code point of UTF-8 text at i (an invalid byte reads as U+FFFD).
char32_t NextCodePoint(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

std::string EscapeAscii(const std::string& text) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 32 && cp <= 127) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    } else {
      const char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(0xD800 + (v >> 10)));
      out += buf;
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      out += buf;
    }
  }
  return out;
}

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
  return "{\"image\":\"" + EscapeAscii(image) + "\",\"configure\":\"" + EscapeAscii(configure) + "\"}";
}

int HandleIdCardOcr(THttpServerRequest& ctx, RequestParams& params) {
  if (ApplyApiGate(ctx, params) == 200) return 200;
  try {
    const auto settings = CurrentServiceSettings();
    if (settings->IdCardHost.empty()) throw std::runtime_error("IdCardHost is not set");
    const std::string body =
        IdCardRequestBody(GetRequestParam(params, "image"), GetRequestParam(params, "side"));
    const OutsideReply reply =
        HttpPostWithAppCode(OutsideUrl(settings->IdCardHost, "http", "/rest/160601/ocr/ocr_idcard.json"),
                            body, settings->IdCardAppCode);
    if (!reply.ok) throw std::runtime_error(reply.error);
    if (IsOneJsonValue(reply.body)) return WriteReplyText(ctx, "{\"code\":1,\"msg\":" + reply.body + "}");
    return WriteReplyEnvelope(ctx, 1, JsonEscape(reply.body));
  } catch (const std::exception& e) {
    return WriteFailureReply(ctx, e.what());
  }
}
