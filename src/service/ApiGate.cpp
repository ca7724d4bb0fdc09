#include "service/ApiGate.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "platform/Base64.h"
#include "service/ApiReply.h"
#include "service/NamedConnection.h"
#include "service/UniConPool.h"
#include "service/UrlCoding.h"

namespace {

constexpr int64_t kMaxClockSkewSeconds = 300;

std::mutex g_clockMutex;
std::function<int64_t()> g_clock;

int64_t ServerUnixSeconds() {
  std::lock_guard lock(g_clockMutex);
  return g_clock ? g_clock() : static_cast<int64_t>(std::time(nullptr));
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// A sign and decimal digits within 32 bits; anything else throws.
int64_t ParseTimestamp(const std::string& text) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) throw std::runtime_error("timestamp");
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::runtime_error("timestamp");
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) throw std::runtime_error("timestamp");
  }
  if (neg) v = -v;
  if (v > 2147483647LL) throw std::runtime_error("timestamp");
  return v;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Refusal(const char* message) {
  return ReplyEnvelopeText(-1, message);
}

}  // namespace

void SetGateClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

std::string HmacSha1Base64(const std::string& data, const std::string& key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len))
    throw std::runtime_error("HMAC-SHA1 failed");
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

std::string SignatureUrlEncode(const std::string& text) {
  std::string s = PercentEncode(text, kPercentParamName);
  s = ReplaceAll(std::move(s), "*", "%2A");
  s = ReplaceAll(std::move(s), "+", "%20");
  return ReplaceAll(std::move(s), "%3d", "%3D");
}

std::string SignatureUrlDecode(const std::string& text) {
  std::string s = ReplaceAll(text, "%2A", "*");
  s = ReplaceAll(std::move(s), "%20", "+");
  s = ReplaceAll(std::move(s), "%3D", "%3d");
  bool ok = true;
  std::string out = qvurl::DecodeValue(s, &ok);
  return ok ? out : std::string();
}

std::string ComputeApiSignature(const RequestParams& params, const std::string& method,
                                const std::string& sigName, const std::string& key, const std::string& path) {
  std::vector<std::string> kept;
  kept.reserve(params.size());
  for (std::string_view entry : params) {
    const size_t eq = entry.find('=');
    const std::string name = SignatureUrlDecode(std::string(entry.substr(0, eq)));
    if (qvurl::AsciiIEquals(name, sigName)) continue;
    const std::string value =
        eq == std::string_view::npos ? std::string() : SignatureUrlDecode(std::string(entry.substr(eq + 1)));
    kept.push_back(name + "=" + value);
  }
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
      const unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  });
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '&';
    joined += kept[i];
  }
  const std::string toSign = method + "&" + SignatureUrlEncode(path) + "&" + SignatureUrlEncode(joined);
  return HmacSha1Base64(toSign, key + "&");
}

std::string LookupAppKey(const std::string& appid) {
  const std::string cacheKey = "openapi_" + appid;
  std::string key;
  if (AppKeyCache.Get(cacheKey, key) && !key.empty()) return key;
  key.clear();
  try {
    PooledConnectionGuard connection(ConnectionPool.get());
    if (!connection) return "";
    UseNamedConnection(*connection, "default");
    connection->Connect();
    dac::Params params;
    params["app_id"].value = dac::Value::Text(appid);
    dac::ExecResult r = connection->Execute("select app_key from open_api where app_id=:app_id", params);
    if (r.resultSets.empty() || r.resultSets.front().rows.empty() ||
        r.resultSets.front().rows.front().empty())
      return "";
    key = r.resultSets.front().rows.front().front().AsString();
    if (!key.empty()) AppKeyCache.Add(cacheKey, key);
    return key;
  } catch (...) {
    return "";
  }
}

std::string CheckApiSignature(THttpServerRequest& ctx, RequestParams& params) {
  if (!NeedSignature.load()) return "ok";
  try {
    const std::string appid = GetRequestParam(params, "appid");
    const std::string sig = GetRequestParam(params, "sig");
    const std::string timestamp = GetRequestParam(params, "timestamp");
    if (appid.empty()) return Refusal("请指定appid");
    if (sig.empty()) return Refusal("请指定签名sig");
    if (timestamp.empty()) return Refusal("请指定timestamp(Unix时间戳)");
    const int64_t sent = ParseTimestamp(timestamp);
    const int64_t now = ServerUnixSeconds();
    if ((sent > now ? sent - now : now - sent) > kMaxClockSkewSeconds)
      return Refusal("时间戳与标准时间相差不可超过300秒");
    const std::string key = LookupAppKey(appid);
    if (key.empty()) return Refusal("appid不正确");
    const std::string method = ctx.Method == "GET" ? "GET" : ctx.Method == "POST" ? "POST" : "";
    bool ok = true;
    std::string path = qvurl::DecodeValue(ctx.Url, &ok);
    if (!ok) throw std::runtime_error("malformed escape in the path");
    const size_t q = path.find('?');
    if (q != std::string::npos) path.resize(q);
    std::string expected = ComputeApiSignature(params, method, "sig", key, path);
    std::string given = sig;
    std::replace(expected.begin(), expected.end(), '+', ' ');
    std::replace(given.begin(), given.end(), '+', ' ');
    if (expected.size() != given.size() || CRYPTO_memcmp(expected.data(), given.data(), given.size()) != 0)
      return Refusal("签名错误");
    return "ok";
  } catch (...) {
    return Refusal("签名验证时出错");
  }
}

int ApplyApiGate(THttpServerRequest& ctx, RequestParams& params) {
  const std::string result = CheckApiSignature(ctx, params);
  if (result == "ok") return 1;
  WriteReplyText(ctx, result);
  return 200;
}
