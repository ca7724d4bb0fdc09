// libcurl easy handles, one per exchange, each run on a multi handle of its own so that the answer's
// time-out can count from the connection; CURLOPT_NOSIGNAL because request threads call it at once.
#include "service/OutsideHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

// curl_global_init runs once, from the first OutsideExchange, before any easy handle is made.
std::once_flag g_curlInit;

// Returning the full byte count accepts all the data; any other value makes libcurl abort the
// transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

using Clock = std::chrono::steady_clock;

// When the answer is due: set once the connection stands (again for each request of a redirect), since
// libcurl's own time-out counts from the start of the connect.
struct AnswerDue {
  std::chrono::milliseconds limit;
  // max means no deadline yet: until the connection stands, only the connect time-out applies.
  Clock::time_point at = Clock::time_point::max();
};

// libcurl calls this after each connection is made and before the request is sent, so every
// redirect restarts the answer deadline.
int OnConnected(void* target, char*, char*, int, int) {
  auto* due = static_cast<AnswerDue*>(target);
  due->at = Clock::now() + due->limit;
  return CURL_PREREQFUNC_OK;
}

// The easy handle is removed before the multi is cleaned up, so the caller's unique_ptr can free
// the easy handle afterwards.
struct MultiCleanup {
  CURLM* multi;
  CURL* easy;
  ~MultiCleanup() {
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
  }
};

// Runs the exchange; an empty text when it completed, else why not.
std::string Perform(CURL* h, const AnswerDue& due, const char* errorBuffer) {
  CURLM* multi = curl_multi_init();
  if (!multi) return "curl_multi_init failed";
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    // The guard is not made yet, and it would remove a handle that was never added, so the multi
    // is freed here.
    curl_multi_cleanup(multi);
    return "curl_multi_add_handle failed";
  }
  const MultiCleanup cleanup{multi, h};
  for (int running = 1;;) {
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return curl_multi_strerror(mc);
    if (!running) break;
    const Clock::time_point now = Clock::now();
    if (now >= due.at)
      return "no answer within " + std::to_string(due.limit.count()) + " ms of the connection";
    // Waits at most 1 s, or until the deadline. E.g. a deadline 300.4 ms away rounds up to a 301
    // ms poll, so the check above fires on the next pass.
    int waitMs = 1000;
    if (due.at != Clock::time_point::max())
      waitMs = static_cast<int>(
          std::min<int64_t>(waitMs, std::chrono::ceil<std::chrono::milliseconds>(due.at - now).count()));
    mc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    if (mc != CURLM_OK) return curl_multi_strerror(mc);
  }
  int left = 0;
  // The finished transfer's result. The error buffer is preferred when libcurl wrote to it;
  // otherwise the generic text for the code is used.
  while (CURLMsg* msg = curl_multi_info_read(multi, &left))
    if (msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK)
      return errorBuffer[0] ? errorBuffer : curl_easy_strerror(msg->data.result);
  return {};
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
    // Zeroed so that a non-empty first byte means libcurl wrote a message. It lives on this frame
    // until Perform returns.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Redirects are held to http and https as well.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Counts from the start of the connect; the answer time-out is enforced by Perform through
    // due.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    AnswerDue due{std::chrono::milliseconds(request.responseTimeoutMs)};
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &due);
    if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl reads the body from request.body without a copy; the request outlives Perform.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    reply.error = Perform(h, due, errorBuffer);
    if (!reply.error.empty()) {
      // A partial body from a failed exchange is dropped.
      reply.body.clear();
      return reply;
    }
    // The status is read only when the exchange completed.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.ok = true;
  } catch (const std::exception& e) {
    // An exception, e.g. from allocating strings, resets the reply to a failure that holds only
    // the error text.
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
  // The time-outs are the request's defaults of 2000/2000 ms.
  request.headers = {"Content-Type: text/html"};
  request.userAgent = kOutsideUserAgent;
  const OutsideReply reply = OutsideExchange(request);
  // A non-200 status gives "", the same as a failure.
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
