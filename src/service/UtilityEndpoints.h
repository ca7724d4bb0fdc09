// "/getAES256str" and "/GetAID".
#pragma once

#include "service/HttpRequestContext.h"

int HandleAesString(THttpServerRequest& ctx, RequestParams& params);  // "/getAES256str"
int HandleGetAid(THttpServerRequest& ctx, RequestParams& params);     // "/GetAID"
