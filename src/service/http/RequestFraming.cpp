/*
 * Decides whether a request's Transfer-Encoding framing is taken: all of the header's lines are
 * joined with commas into one list, which must hold exactly one non-empty coding, that one
 * "chunked", beside no Content-Length and on HTTP/1.1 or later.
 */
#include "service/http/RequestFraming.h"

#include <string>

#include "service/UrlCoding.h"

namespace qvhttp {

bool TransferEncodingAcceptable(std::string_view values) {
  int codings = 0;
  bool chunked = false;
  size_t pos = 0;
  // Empty items are skipped, not counted, so "chunked," and " chunked " pass, while "gzip,
  // chunked" gives codings 2 and is refused.
  while (pos <= values.size()) {
    size_t end = values.find(',', pos);
    if (end == std::string_view::npos) end = values.size();
    std::string_view item = values.substr(pos, end - pos);
    pos = end + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) {
      ++codings;
      // Only the latest item is remembered, which is enough because codings must come out as 1.
      chunked = qvurl::AsciiIEquals(item, "chunked");
    }
    if (end == values.size()) break;
  }
  return codings == 1 && chunked;
}

bool FramingAcceptable(const http::request_header<>& req) {
  auto range = req.equal_range(http::field::transfer_encoding);
  if (range.first == range.second) return true;
  std::string joined;
  for (auto it = range.first; it != range.second; ++it) {
    if (!joined.empty()) joined += ',';
    joined.append(it->value());
  }
  return req.version() >= 11 && TransferEncodingAcceptable(joined) &&
         req.count(http::field::content_length) == 0;
}

}  // namespace qvhttp
