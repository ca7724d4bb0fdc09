// The request context that the request callback sees, made from a parsed request.
#pragma once

#include <string>

#include "service/HttpRequestContext.h"
#include "service/http/Asio.h"

namespace qvhttp {

// Moves the body out of req.
THttpServerRequest MakeContext(http::request<http::string_body>& req, const std::string& remoteIP);
// The same into ctx, which keeps the room of its texts.
void FillContext(http::request<http::string_body>& req, const std::string& remoteIP, THttpServerRequest& ctx);

// The peer's address, an IPv4-mapped IPv6 address as IPv4; "" when the socket has none.
std::string RemoteAddressText(const LaneSocket& socket);

}  // namespace qvhttp
