// The SMS routes through Aliyun's SMS service (RPC signature version 1.0). The verification code and the
// signature nonce come from RAND_bytes; nothing secret is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/HttpRequestContext.h"

// RFC 3986 percent-encoding of the UTF-8 bytes (a blank is "%20", "*" is "%2A").
std::string SmsPercentEncode(const std::string& text);
// Base64 of the HMAC-SHA1 of text under key.
std::string SmsSignatureHmac(const std::string& text, const std::string& key);
// The current UTC time as 2025-03-07T06:05:09Z.
std::string SmsUtcTimestamp();
// The parameters sorted by name (ordinal), each name and value encoded, joined by "&".
std::string SmsCanonicalQuery(std::vector<std::pair<std::string, std::string>> params);

// True when the service accepted the message; error gets its "Message", or the failure's text.
bool SendAliyunSms(const std::string& accessKeyId, const std::string& accessKeySecret,
                   const std::string& phoneNumbers, std::string& error, const std::string& templateParam,
                   const std::string& templateCode, const std::string& signName);

// Tests: a fixed clock (seconds since 1970 UTC) and a fixed nonce; empty functions put the real ones back.
void SetSmsClockForTesting(std::function<int64_t()> utcSeconds);
void SetSmsNonceForTesting(std::function<std::string()> nonce);

int HandleSendSms1(THttpServerRequest& ctx, RequestParams& params);  // "/SendSMS_1"
int HandleSendSms2(THttpServerRequest& ctx, RequestParams& params);  // "/SendSMS_2"
