// "/GetaSFZText": an identity-card image read by the outside recognition service.
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

// {"image":"...","configure":"{\"side\":\"...\"}"} as plain ASCII: quotes and backslashes escaped, every
// character below 32 or above 127 as \u and four upper-case hexadecimal digits (UTF-16 units).
std::string IdCardRequestBody(const std::string& image, const std::string& side);

int HandleIdCardOcr(THttpServerRequest& ctx, RequestParams& params);  // "/GetaSFZText"
