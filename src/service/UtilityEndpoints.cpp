// The AES key prefix is a deployment secret ([Secrets] AesKeyPrefix); without it nothing is encrypted.
#include "service/UtilityEndpoints.h"

#include <stdexcept>

#include "core/JsonText.h"
#include "core/ServiceSettings.h"
#include "service/AesText.h"
#include "service/ApiReply.h"
#include "service/UGetAID.h"

namespace {

// Leading and trailing blanks and control characters go.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

int HandleAesString(THttpServerRequest& ctx, RequestParams& params) {
  const std::string prefix = CurrentServiceSettings()->AesKeyPrefix;
  if (prefix.empty()) return WriteReplyEnvelope(ctx, -1, "AesKeyPrefix is not set");
  const std::string text = GetRequestParam(params, "str");
  const std::string fullKey = prefix + GetRequestParam(params, "key");
  const std::string type = GetRequestParam(params, "type");
  std::string result;
  if (type == "jiemi")
    result = AesDecryptText(TrimBlanks(text), fullKey);
  else if (type == "jiami" || type.empty())
    result = AesEncryptText(text, fullKey);
  if (!text.empty() && result.empty()) return WriteReplyEnvelope(ctx, -1, "要解密字符串错误或密码错误");
  return WriteReplyEnvelope(ctx, 1, JsonEscape(result));
}

int HandleGetAid(THttpServerRequest& ctx, RequestParams&) {
  std::string text;
  try {
    text = std::to_string(GetSnowID(0, 0));
  } catch (const std::exception&) {
    text.clear();  // the route answers an empty body on failure
  }
  return WriteReplyText(ctx, text);
}
