#include "service/ApiGate.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "platform/Base64.h"
#include "platform/TextCodec.h"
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

namespace {

// One pass of the signature's fix-ups on percent-encoded text: "*" -> "%2A", "+" -> "%20", "%3d" -> "%3D".
// The three never overlap, so one pass gives what the three replacements one after another give, in
// linear time.
void AppendSignatureFixups(std::string& out, std::string_view encoded) {
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '*') {
      out += "%2A";
    } else if (c == '+') {
      out += "%20";
    } else if (c == '%' && encoded.substr(i, 3) == "%3d") {
      out += "%3D";
      i += 2;
    } else {
      out += c;
    }
  }
}

// The decoding's pre-pass on text[from, end) in place: "%2A" -> "*", "%20" -> "+", "%3D" -> "%3d", in one
// pass as above; nothing grows, so the write never overtakes the read.
void SignatureDecodePrepassInPlace(std::string& text, size_t from) {
  char* p = text.data();
  const size_t n = text.size();
  size_t o = from;
  for (size_t i = from; i < n; ++i) {
    if (p[i] == '%' && i + 2 < n) {
      const char a = p[i + 1], b = p[i + 2];
      if (a == '2' && (b == 'A' || b == '0')) {
        p[o++] = b == 'A' ? '*' : '+';
        i += 2;
        continue;
      }
      if (a == '3' && b == 'D') {
        p[o++] = '%';
        p[o++] = '3';
        p[o++] = 'd';
        i += 2;
        continue;
      }
    }
    p[o++] = p[i];
  }
  text.resize(o);
}

// SignatureUrlDecode of text[from, end) in place, but without making it valid UTF-8: whether it is.
bool SignatureDecodeInPlace(std::string& text, size_t from) {
  SignatureDecodePrepassInPlace(text, from);
  if (!qvurl::DecodeValueInPlace(text, from)) return true;  // malformed: empty
  return IsValidUtf8(std::string_view(text).substr(from));
}

// HMAC-SHA1 fed in pieces, so that a large text to sign is never made whole.
class HmacSha1 {
 public:
  explicit HmacSha1(const std::string& key) {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_END};
    if (!ctx_ ||
        !EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params)) {
      Free();
      throw std::runtime_error("HMAC-SHA1 failed");
    }
  }
  ~HmacSha1() { Free(); }
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;

  void Update(std::string_view data) {
    if (!EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size()))
      throw std::runtime_error("HMAC-SHA1 failed");
  }
  std::string Base64() {
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (!EVP_MAC_final(ctx_, mac, &len, sizeof mac)) throw std::runtime_error("HMAC-SHA1 failed");
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
  }

 private:
  void Free() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
    ctx_ = nullptr;
    mac_ = nullptr;
  }
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

// Signs text as SignatureUrlEncode would write it, a piece at a time.
void UpdateEncoded(HmacSha1& mac, std::string_view text, std::string& buffer) {
  constexpr size_t kPiece = 64 * 1024;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    buffer.clear();
    AppendSignatureFixups(buffer, PercentEncode(text.substr(at, kPiece), kPercentParamName));
    mac.Update(buffer);
  }
}

}  // namespace

std::string HmacSha1Base64(const std::string& data, const std::string& key) {
  HmacSha1 mac(key);
  mac.Update(data);
  return mac.Base64();
}

std::string SignatureUrlEncode(const std::string& text) {
  std::string out;
  AppendSignatureFixups(out, PercentEncode(text, kPercentParamName));
  return out;
}

std::string SignatureUrlDecode(const std::string& text) {
  std::string out = text;
  if (SignatureDecodeInPlace(out, 0)) return out;
  return Utf8Clean(out);
}

std::string ComputeApiSignature(const RequestParams& params, const std::string& method,
                                const std::string& sigName, const std::string& key, const std::string& path,
                                RequestBudget* budget) {
  // The decoded "name=value" entries live in one text, each decoded in place where its raw bytes were
  // copied, and are sorted as views of it. Decoding never lengthens, so the text is charged and reserved
  // once for the raw entries and never moves; only an entry that decodes to bytes that are no UTF-8 is
  // made valid in a text of its own, charged too.
  size_t room = 0;
  for (std::string_view entry : params) room += entry.size() + 1;
  BudgetCharge charge(budget);
  if (!charge.Hold(room + params.size() * sizeof(std::string_view))) throw InFlightBudgetExceeded();
  std::string decoded;
  decoded.reserve(room);
  std::vector<std::string_view> kept;
  kept.reserve(params.size());
  std::deque<std::string> cleaned;
  for (std::string_view entry : params) {
    const size_t eq = entry.find('=');
    const size_t at = decoded.size();
    decoded.append(entry.substr(0, eq));
    const bool nameValid = SignatureDecodeInPlace(decoded, at);
    const size_t nameEnd = decoded.size();
    if (qvurl::AsciiIEquals(std::string_view(decoded).substr(at), sigName)) {
      decoded.resize(at);
      continue;
    }
    decoded += '=';
    if (eq != std::string_view::npos) decoded.append(entry.substr(eq + 1));
    const bool valueValid = SignatureDecodeInPlace(decoded, nameEnd + 1);
    const std::string_view whole = std::string_view(decoded).substr(at);
    if (nameValid && valueValid) {
      kept.push_back(whole);
      continue;
    }
    // A byte made U+FFFD takes three, in the cleaned value and again in the text it joins.
    const uint64_t bound = 6 * static_cast<uint64_t>(whole.size());
    if (!charge.Add(bound)) throw InFlightBudgetExceeded();
    std::string text = Utf8Clean(whole.substr(0, nameEnd - at));
    text += '=';
    text += Utf8Clean(whole.substr(nameEnd - at + 1));
    (void)charge.Hold(charge.held() - bound + text.size());
    cleaned.push_back(std::move(text));
    decoded.resize(at);
    kept.push_back(cleaned.back());
  }
  std::sort(kept.begin(), kept.end(), [](std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
      const unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  });
  // method & encoded path & encoded joined entries; "&" between entries encodes as "%26".
  HmacSha1 mac(key + "&");
  mac.Update(method + "&" + SignatureUrlEncode(path) + "&");
  std::string buffer;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) mac.Update("%26");
    UpdateEncoded(mac, kept[i], buffer);
  }
  return mac.Base64();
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
    std::string expected = ComputeApiSignature(params, method, "sig", key, path, ctx.Budget);
    std::string given = sig;
    std::replace(expected.begin(), expected.end(), '+', ' ');
    std::replace(given.begin(), given.end(), '+', ' ');
    if (expected.size() != given.size() || CRYPTO_memcmp(expected.data(), given.data(), given.size()) != 0)
      return Refusal("签名错误");
    return "ok";
  } catch (const InFlightBudgetExceeded&) {
    throw;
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
