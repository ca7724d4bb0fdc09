// libcurl easy handles, one per exchange; CURLOPT_NOSIGNAL because request threads call it at once.
#include "service/OutsideHttp.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

std::once_flag g_curlInit;

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

OutsideReply OutsideExchange(const OutsideRequest& request) {
  OutsideReply reply;
  try {
    if (request.url.empty()) {
      reply.error = "no host is set";
      return reply;
    }
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      reply.error = "curl_easy_init failed";
      return reply;
    }
    curl_slist* list = nullptr;
    for (const std::string& h : request.headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    CURL* h = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    // The response time-out starts once connected, so the whole exchange gets both.
    curl_easy_setopt(
        h, CURLOPT_TIMEOUT_MS,
        static_cast<long>(request.connectTimeoutMs) + static_cast<long>(request.responseTimeoutMs));
    if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      reply.body.clear();
      reply.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
      return reply;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.ok = true;
  } catch (const std::exception& e) {
    reply = OutsideReply{};
    reply.error = e.what();
  }
  return reply;
}

std::string OutsideUrl(const std::string& host, const std::string& scheme, const std::string& pathAndQuery) {
  if (host.empty()) return "";
  std::string base = host;
  if (!(base.starts_with("http://") || base.starts_with("https://"))) base = scheme + "://" + base;
  while (base.ends_with("/")) base.pop_back();
  return base + pathAndQuery;
}

std::string HttpGetText(const std::string& url) {
  OutsideRequest request;
  request.url = url;
  request.headers = {"Content-Type: text/html"};
  request.userAgent = kOutsideUserAgent;
  const OutsideReply reply = OutsideExchange(request);
  return reply.ok && reply.status == 200 ? reply.body : std::string();
}

OutsideReply HttpPostWithAppCode(const std::string& url, const std::string& body,
                                 const std::string& appCode) {
  OutsideRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  // No content type: libcurl's form type and its "Expect" line are removed.
  request.headers = {"Authorization: APPCODE " + appCode, "Content-Type:", "Expect:"};
  request.connectTimeoutMs = kRecognitionConnectTimeoutMs;
  request.responseTimeoutMs = kRecognitionResponseTimeoutMs;
  return OutsideExchange(request);
}
