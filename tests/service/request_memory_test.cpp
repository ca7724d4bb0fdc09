// What parsing a form body holds, counted by this program's own operator new: a body that splits into
// nothing must not cost memory per delimiter, and ordinary form data must not cost more than twice itself.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "service/ApiGate.h"
#include "service/ApiReply.h"
#include "service/ServerRequest.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void Count(void* p) {
  const int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void* Allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Count(p);
  return p;
}

void Free(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  return Allocate(n);
}
void* operator new[](size_t n) {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, size_t) noexcept {
  Free(p);
}

namespace {

THttpServerRequest FormPost(std::string body) {
  THttpServerRequest ctx;
  ctx.Method = "POST";
  ctx.Url = "/QVAPI/sql?q=1";
  ctx.InContentType = "application/x-www-form-urlencoded";
  ctx.InContent = std::move(body);
  return ctx;
}

// Most bytes above the start that building the parameters held at once.
int64_t PeakWhileParsing(const THttpServerRequest& ctx, RequestParams& out) {
  const int64_t before = g_live.load();
  g_peak.store(before);
  out = BuildRequestParams(ctx);
  return g_peak.load() - before;
}

TEST(FormBodyMemory, ABodyOfDelimitersHoldsNoEntryPerDelimiter) {
  const THttpServerRequest ctx = FormPost(std::string(8u << 20, '&'));
  RequestParams params;
  const int64_t peak = PeakWhileParsing(ctx, params);
  EXPECT_LE(peak, 2 * static_cast<int64_t>(ctx.InContent.size()));
  EXPECT_EQ(GetRequestParam(params, "q"), "1");
  EXPECT_EQ(params.size(), 1u);
}

TEST(FormBodyMemory, OrdinaryFormDataHoldsAtMostTwiceTheBody) {
  // Fields as a form sends them: short names, values with escapes, blanks as "+", a field encoded twice.
  std::string body;
  int fields = 0;
  while (body.size() < (4u << 20)) {
    const std::string i = std::to_string(fields++);
    body += "name" + i + "=%E5%BC%A0%E4%B8%89+" + i + "&memo" + i + "=a%2520b+c" + i + "&";
  }
  const THttpServerRequest ctx = FormPost(body);
  RequestParams params;
  const int64_t peak = PeakWhileParsing(ctx, params);
  EXPECT_LE(peak, 2 * static_cast<int64_t>(body.size()));
  EXPECT_EQ(params.size(), static_cast<size_t>(2 * fields + 1));
  EXPECT_EQ(GetRequestParam(params, "name0"), "张三 0");
  EXPECT_EQ(GetRequestParam(params, "memo" + std::to_string(fields - 1)),
            "a b c" + std::to_string(fields - 1));
  EXPECT_EQ(GetRequestParam(params, "q"), "1");
}

// The signature's text is decoded into one buffer the size of the entries and signed a piece at a time:
// no copy of a large value is made on the way, escapes or not.
TEST(SignatureMemory, TheTextSignedHoldsAboutTheEntriesOnce) {
  std::string value;
  while (value.size() < (8u << 20)) value += "ab%2Ac+d%3D%E4%B8%AD%20";
  const RequestParams params = {"appid=a1", "v=" + value, "timestamp=1"};
  const std::string expected = HmacSha1Base64(
      "POST&%2Fp&" + SignatureUrlEncode("appid=a1&timestamp=1&v=" + SignatureUrlDecode(value)), "k&");
  const int64_t before = g_live.load();
  g_peak.store(before);
  const std::string sig = ComputeApiSignature(params, "POST", "sig", "k", "/p");
  const int64_t peak = g_peak.load() - before;
  EXPECT_EQ(sig, expected);
  EXPECT_LE(peak, static_cast<int64_t>(value.size() + value.size() / 8));
}

}  // namespace
