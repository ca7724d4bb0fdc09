// The one libcurl client for the request service's outside calls (speech, SMS, recognition, weather): one
// exchange with a connect and a response time-out (counted from the connection), http and https only, at
// most 5 redirects, certificates verified against the system's store. It reports status, body and an error
// text and never throws.
#pragma once

#include <string>
#include <vector>

inline constexpr int kTextGetConnectTimeoutMs = 2000;  // HttpGetText and the speech audio GET
inline constexpr int kTextGetResponseTimeoutMs = 2000;
inline constexpr int kRecognitionConnectTimeoutMs = 5000;  // HttpPostWithAppCode
inline constexpr int kRecognitionResponseTimeoutMs = 10000;
inline constexpr int kSmsConnectTimeoutMs = 60000;  // "the client's defaults"
inline constexpr int kSmsResponseTimeoutMs = 60000;
inline constexpr const char* kOutsideUserAgent = "QvServer-HttpClient/1.0";

struct OutsideRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes one libcurl would send
  std::string body;                  // of a POST
  std::string userAgent;             // none when empty
  int connectTimeoutMs = kTextGetConnectTimeoutMs;
  int responseTimeoutMs = kTextGetResponseTimeoutMs;
};

struct OutsideReply {
  bool ok = false;  // an HTTP answer came (of any status)
  long status = 0;
  std::string body;
  std::string error;  // why no answer came
};

OutsideReply OutsideExchange(const OutsideRequest& request);

// The URL of path (with its query) on a configured host: a "host[:port]" takes scheme, a value that begins
// "http://" or "https://" is used as it stands. "" for an empty host.
std::string OutsideUrl(const std::string& host, const std::string& scheme, const std::string& pathAndQuery);

// One GET with content type "text/html" and the user agent, 2000/2000 ms: the body when the status is 200,
// else (and on every failure, an empty url included) "". The body is taken as UTF-8.
std::string HttpGetText(const std::string& url);

// POST body to url with "Authorization: APPCODE <appCode>" and no content type, 5000/10000 ms.
OutsideReply HttpPostWithAppCode(const std::string& url, const std::string& body, const std::string& appCode);
