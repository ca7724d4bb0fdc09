/*
 * Sorts connection errors into everyday ones and real faults, and writes only the faults to
 * stderr, tagged with where they happened.
 */
#include "service/http/Failure.h"

#include <cstdio>

namespace qvhttp {

bool IsRoutine(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe || ec == beast::error::timeout ||
         ec == net::error::not_connected || ec == net::error::bad_descriptor ||
         ec == websocket::error::closed || ec == ssl::error::stream_truncated ||
         ec == http::error::partial_message || ec == net::error::connection_aborted;
}

void ReportFailure(const char* where, const std::string& what) {
  std::fprintf(stderr, "qv-http: %s: %s\n", where, what.c_str());
}

// Routine errors are dropped silently. The text overload always prints.
void ReportFailure(const char* where, const beast::error_code& ec) {
  if (!IsRoutine(ec)) ReportFailure(where, ec.message());
}

}  // namespace qvhttp
