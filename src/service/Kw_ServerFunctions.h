// The scanning app's routes: bill and master-data uploads, master-data downloads, the online check.
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

// Offers the lower-cased path to the scanning app's routes; 200 when one handled it, else 0.
int DispatchScanRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params);
