// Which request framings the server takes. A Transfer-Encoding other than a lone final "chunked" would let
// a request's bytes be read as another request (request smuggling), so it is refused (RFC 9112 6.3).
#pragma once

#include <string_view>

#include "service/http/Asio.h"

namespace qvhttp {

// True when the Transfer-Encoding values (all its lines, in order) are the one coding "chunked".
bool TransferEncodingAcceptable(std::string_view joinedValues);

// True when the request's framing may be read: no Transfer-Encoding, or exactly "chunked", no
// Content-Length beside it, and HTTP/1.1 or later (an HTTP/1.0 peer may not know the coding, so its body's
// end cannot be trusted, RFC 9112 6.1).
bool FramingAcceptable(const http::request_header<>& req);

}  // namespace qvhttp
