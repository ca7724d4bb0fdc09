// One HTTP request as the handlers see it, apart from any socket: what came in, and the reply the
// handlers write. Handling a request is a function from this context to a status.
#pragma once

#include <string>
#include <vector>

struct THttpServerRequest {
  // In.
  std::string Url;            // raw path with its query string
  std::string Method;         // "GET", "POST", ...
  std::string InHeaders;      // "Name: value" lines joined by CR LF
  std::string InContentType;  // value of Content-Type
  std::string InContent;      // body bytes
  std::string RemoteIP;

  // Out.
  std::string OutContent;
  std::string OutContentType;
  std::string OutCustomHeaders;  // extra header lines joined by CR LF

  // Value of a request header, names compared without regard to case; empty when absent.
  std::string InHeader(const std::string& name) const;
};

// The request's ordered "name=value" entries.
using RequestParams = std::vector<std::string>;

// Content type of the API's replies.
inline constexpr const char* kTextHtmlUtf8 = "text/html; charset=UTF-8";
