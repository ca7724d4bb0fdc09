#include "service/Kw_ServerFunctions.h"

int DispatchScanRequest(const std::string&, THttpServerRequest&, RequestParams&) { return 0; }
