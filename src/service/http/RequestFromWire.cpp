/*
 * Turns a parsed request into the context the callback sees. The target is cut to its path, the
 * method and every header line are copied as text, the body is moved out of the request, and the
 * peer's address is written as text. MakeContext is FillContext into a fresh context.
 */
#include "service/http/RequestFromWire.h"

#include "service/UrlCoding.h"

namespace qvhttp {

THttpServerRequest MakeContext(http::request<http::string_body>& req, const std::string& remoteIP) {
  THttpServerRequest ctx;
  FillContext(req, remoteIP, ctx);
  return ctx;
}

void FillContext(http::request<http::string_body>& req, const std::string& remoteIP,
                 THttpServerRequest& ctx) {
  // Clearing first keeps nothing of a previous request in a reused context.
  ctx.Clear();
  std::string_view target = req.target();
  // An absolute-form target ("http://host/path") is reduced to its path.
  if (target.size() > 7 && (qvurl::AsciiIEquals(target.substr(0, 7), "http://") ||
                            qvurl::AsciiIEquals(target.substr(0, 8), "https://"))) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  ctx.Url.assign(target);
  ctx.Method.assign(req.method_string());
  for (const auto& f : req) {
    // The lines are joined by CR LF, with none after the last.
    if (!ctx.InHeaders.empty()) ctx.InHeaders += "\r\n";
    ctx.InHeaders.append(f.name_string());
    ctx.InHeaders += ": ";
    ctx.InHeaders.append(f.value());
  }
  ctx.InContentType.assign(req[http::field::content_type]);
  ctx.InContent = std::move(req.body());
  ctx.RemoteIP = remoteIP;
}

std::string RemoteAddressText(const LaneSocket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  // A dual-stack socket reports an IPv4 client as ::ffff:a.b.c.d; this writes it in dotted IPv4
  // form instead.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

}  // namespace qvhttp
