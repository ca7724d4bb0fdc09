// The one place where the server reports what went wrong. Errors that are part of normal life (a client
// that went away, a timeout, a stop) are not reported.
#pragma once

#include <string>

#include "service/http/Asio.h"

namespace qvhttp {

bool IsRoutine(const beast::error_code& ec);
void ReportFailure(const char* where, const std::string& what);
void ReportFailure(const char* where, const beast::error_code& ec);

}  // namespace qvhttp
