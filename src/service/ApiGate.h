// The signature gate of the API routes: a request passes while the signature switch is off, or when it
// names a known appid, a timestamp within 300 s of the server's clock and a sig equal to the Base64 of
// HMAC-SHA1, keyed with the app's key + "&", over method & path & the sorted other parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/HttpRequestContext.h"

// "ok", or the refusal reply {"code":-1,"msg":"..."}; InFlightBudgetExceeded when the text to sign would pass
// the request's budget.
std::string CheckApiSignature(THttpServerRequest& ctx, RequestParams& params);
// The app_key of appid: from AppKeyCache, else from table open_api of the connection "default" (then
// cached); "" when there is none or the lookup fails.
std::string LookupAppKey(const std::string& appid);
// The decoded entries it sorts are charged to budget before they are made (InFlightBudgetExceeded past it)
// and decoded without a copy of any value; the text signed is fed to the HMAC a piece at a time, never made
// whole.
std::string ComputeApiSignature(const RequestParams& params, const std::string& method,
                                const std::string& sigName, const std::string& key, const std::string& path,
                                RequestBudget* budget = nullptr);
std::string SignatureUrlEncode(const std::string& text);
// "" when the text holds a malformed escape.
std::string SignatureUrlDecode(const std::string& text);
std::string HmacSha1Base64(const std::string& data, const std::string& key);

// Tests only: the server's clock in Unix seconds (null puts the real one back).
void SetGateClockForTesting(std::function<int64_t()> clock);

// The gate as the route table applies it: 200 when the request is refused (the refusal is then the reply),
// 1 when it passes; InFlightBudgetExceeded leaves for the request callback, which answers 503.
int ApplyApiGate(THttpServerRequest& ctx, RequestParams& params);
