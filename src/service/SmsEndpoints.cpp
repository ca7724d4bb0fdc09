// The string to sign is "GET&%2F&" + the encoded canonical query; the key is the secret + "&".
#include "service/SmsEndpoints.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "core/PercentEncoding.h"
#include "core/ServiceSettings.h"
#include "platform/Base64.h"
#include "service/ApiReply.h"
#include "service/OutsideHttp.h"

namespace {

// Guards the two test overrides below. Each reader uses them under this lock, so a test can swap
// them while requests run.
std::mutex g_testMutex;
// When set, SmsUtcTimestamp uses this instead of the wall clock. An empty function means the real
// time.
std::function<int64_t()> g_clock;
// When set, NewNonce returns this function's result instead of a random value.
std::function<std::string()> g_nonce;

// Throws when OpenSSL's generator fails, so callers never go on with unfilled output.
void RandomBytes(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("no random bytes");
}

// Writes two digits per byte, high nibble first: the byte 0x3C gives "3C", or "3c" when upper is
// false.
std::string Hex(const unsigned char* p, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// MD5 (lower-case hex) of a new GUID's 38-character text.
std::string NewNonce() {
  {
    std::lock_guard<std::mutex> lock(g_testMutex);
    // A test nonce is returned as it is, without hashing.
    if (g_nonce) return g_nonce();
  }
  unsigned char g[16];
  RandomBytes(g, sizeof g);
  // Sets the version nibble to 4 and the two variant bits to 10, as a random (version 4) GUID has.
  g[6] = static_cast<unsigned char>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<unsigned char>((g[8] & 0x3F) | 0x80);
  const std::string h = Hex(g, sizeof g, true);
  // Upper-case hex in 8-4-4-4-12 groups inside braces: 32 digits, 4 dashes and 2 braces make the
  // 38 characters.
  const std::string guid = "{" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
                           h.substr(16, 4) + "-" + h.substr(20) + "}";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(guid.data(), guid.size(), md, &len, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 failed");
  // len is 16 for MD5, so the nonce is 32 lower-case hex digits.
  return Hex(md, len, false);
}

// Uniform over 100001..999998.
int VerificationCode() {
  constexpr uint32_t kRange = 999998 - 100001 + 1;
  // Rejection sampling. kRange is 899998, and kLimit is the largest multiple of it not above
  // UINT32_MAX. Draws at or above kLimit would favour the low codes, so they are drawn again, and
  // each accepted v maps evenly through v % kRange.
  constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
  for (;;) {
    uint32_t v;
    RandomBytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    if (v < kLimit) return static_cast<int>(100001 + v % kRange);
  }
}

// fromSettings chooses the source of the message. When true, a six-digit code is generated and the
// template comes from the settings. When false, the template and its parameter are taken as the
// client sent them.
int SmsRoute(THttpServerRequest& ctx, RequestParams& params, bool fromSettings) {
  const std::string phone = GetRequestParam(params, "sjh");
  if (phone.empty()) return WriteReplyEnvelope(ctx, -1, "手机号不能为空");
  const auto settings = CurrentServiceSettings();
  std::string code, templateParam, templateCode;
  if (fromSettings) {
    code = std::to_string(VerificationCode());
    // The code becomes the template parameter, e.g. {"code":"483920"}.
    templateParam = "{\"code\":\"" + code + "\"}";
    templateCode = settings->SmsTemplateCode;
  } else {
    templateParam = GetRequestParam(params, "templateparam");
    templateCode = GetRequestParam(params, "templatecode");
  }
  std::string error;
  // The service's message or the failure text is escaped to ASCII JSON before it becomes the
  // reply's message.
  if (!SendAliyunSms(settings->SmsAccessKeyId, settings->SmsAccessKeySecret, phone, error, templateParam,
                     templateCode, settings->SmsSignName))
    return WriteReplyEnvelope(ctx, -1, JsonEscapeAscii(error));
  // On success the first route answers with the code it sent, and the second with a fixed notice.
  return WriteReplyEnvelope(ctx, 1, fromSettings ? code : "短信已发送");
}

}  // namespace

std::string SmsPercentEncode(const std::string& text) {
  return PercentEncode(text, kPercentUnreserved);
}

// SHA-1 gives 20 raw bytes, which Base64 turns into 28 characters. A failure throws, and
// SendAliyunSms turns that into its error text.
std::string SmsSignatureHmac(const std::string& text, const std::string& key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len))
    throw std::runtime_error("HMAC-SHA1 failed");
  return Base64Encode(std::string(reinterpret_cast<const char*>(md), len));
}

std::string SmsUtcTimestamp() {
  int64_t seconds;
  {
    std::lock_guard<std::mutex> lock(g_testMutex);
    // The test clock is read under the lock, so a concurrent SetSmsClockForTesting cannot change
    // it during the call.
    seconds = g_clock ? g_clock() : static_cast<int64_t>(std::time(nullptr));
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r fills a local tm rather than gmtime's shared static buffer.
  if (!gmtime_r(&t, &tm)) throw std::runtime_error("gmtime failed");
  char buf[32];
  // The 20-character result fits buf; the trailing Z marks UTC.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string SmsCanonicalQuery(std::vector<std::pair<std::string, std::string>> params) {
  // Sorts by name alone. Names that compare equal keep no guaranteed order, since std::sort is not
  // stable.
  std::sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    // Every pair is kept, even one with an empty value: OutId gives "OutId=".
    out += SmsPercentEncode(name) + "=" + SmsPercentEncode(value);
  }
  return out;
}

bool SendAliyunSms(const std::string& accessKeyId, const std::string& accessKeySecret,
                   const std::string& phoneNumbers, std::string& error, const std::string& templateParam,
                   const std::string& templateCode, const std::string& signName) {
  try {
    // The host comes from the current settings on each call. An empty host fails before any
    // signing or network work.
    const std::string host = CurrentServiceSettings()->SmsHost;
    if (host.empty()) {
      error = "SmsHost is not set";
      return false;
    }
    // Timestamp and SignatureNonce are fresh on each call. The list is sorted inside
    // SmsCanonicalQuery, so the order written here does not matter.
    const std::string query = SmsCanonicalQuery({{"AccessKeyId", accessKeyId},
                                                 {"Timestamp", SmsUtcTimestamp()},
                                                 {"Format", "JSON"},
                                                 {"SignatureMethod", "HMAC-SHA1"},
                                                 {"SignatureNonce", NewNonce()},
                                                 {"SignatureVersion", "1.0"},
                                                 {"Action", "SendSms"},
                                                 {"Version", "2017-05-25"},
                                                 {"RegionId", "cn-hangzhou"},
                                                 {"PhoneNumbers", phoneNumbers},
                                                 {"SignName", signName},
                                                 {"TemplateCode", templateCode},
                                                 {"TemplateParam", templateParam},
                                                 {"OutId", ""}});
    // The whole query is encoded a second time, so each of its "&" and "=" appears as %26 and %3D
    // in the signed text.
    const std::string toSign = "GET&" + SmsPercentEncode("/") + "&" + SmsPercentEncode(query);
    const std::string signature = SmsSignatureHmac(toSign, accessKeySecret + "&");
    OutsideRequest request;
    // The Base64 signature can hold "+", "/" and "=", so it is percent-encoded before it is placed
    // ahead of the already encoded query.
    request.url = OutsideUrl(host, "https", "/?Signature=" + SmsPercentEncode(signature) + "&" + query);
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.connectTimeoutMs = kSmsConnectTimeoutMs;
    request.responseTimeoutMs = kSmsResponseTimeoutMs;
    const OutsideReply reply = OutsideExchange(request);
    // A transport failure gives the exchange's own error text.
    if (!reply.ok) {
      error = reply.error;
      return false;
    }
    rapidjson::Document d;
    d.Parse(reply.body.c_str(), reply.body.size());
    // Message and Code must both be strings; any other answer is reported as unreadable.
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("Message") || !d["Message"].IsString() ||
        !d.HasMember("Code") || !d["Code"].IsString()) {
      error = "the SMS service's answer is not readable";
      return false;
    }
    // error takes Message even on success, where it holds whatever text the service sent alongside
    // Code OK.
    error = d["Message"].GetString();
    std::string code = d["Code"].GetString();
    // ASCII upper-casing makes the comparison case-insensitive, so "ok" and "Ok" also count as
    // accepted.
    for (char& c : code)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return code == "OK";
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// Replaced under the mutex. An empty function restores the wall clock, because SmsUtcTimestamp
// tests g_clock for emptiness.
void SetSmsClockForTesting(std::function<int64_t()> utcSeconds) {
  std::lock_guard<std::mutex> lock(g_testMutex);
  g_clock = std::move(utcSeconds);
}

// An empty function restores random nonces, because NewNonce tests g_nonce before using it.
void SetSmsNonceForTesting(std::function<std::string()> nonce) {
  std::lock_guard<std::mutex> lock(g_testMutex);
  g_nonce = std::move(nonce);
}

int HandleSendSms1(THttpServerRequest& ctx, RequestParams& params) {
  return SmsRoute(ctx, params, true);
}
int HandleSendSms2(THttpServerRequest& ctx, RequestParams& params) {
  return SmsRoute(ctx, params, false);
}
