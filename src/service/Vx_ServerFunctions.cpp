// The API route table and what its handlers share. The table is matched in order against the lower-cased
// path; each row names its handler. Rows whose handler is not built yet point at HandleNotAvailable until
// their handler (with its gate call first) takes the row.
#include "service/Vx_ServerFunctions.h"

#include <atomic>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "service/FileEndpoints.h"
#include "service/IdCardEndpoint.h"
#include "service/ImageEndpoints.h"
#include "service/SmsEndpoints.h"
#include "service/SpeechEndpoints.h"
#include "service/SqlFunctions.h"
#include "service/SqlHandlers.h"
#include "service/UrlCoding.h"
#include "service/UtilityEndpoints.h"
#include "service/WeatherEndpoint.h"

namespace {

struct RouteRow {
  ApiRouteInfo info;
  const char* lowerRoute;
  ApiRouteHandler builtIn;
};

// In the table's fixed order. The comparison is exact: "/getafile" does not take "/getafilebycontinue".
const RouteRow kRoutes[kApiRouteCount] = {
    {{"/sql", "HandleSqlBatch", true}, "/sql", HandleSqlBatch},
    {{"/sqljson", "HandleSqlJson", true}, "/sqljson", HandleSqlJson},
    {{"/poststr", "HandlePostStr", true}, "/poststr", HandlePostStr},
    {{"/poststrzip", "HandlePostStrZip", true}, "/poststrzip", HandlePostStrZip},
    {{"/deleteafile", "HandleDeleteFile", true}, "/deleteafile", HandleDeleteFile},
    {{"/getafilebycontinue", "HandleGetFileByContinue", true},
     "/getafilebycontinue",
     HandleGetFileByContinue},
    {{"/getafile", "HandleGetFile", true}, "/getafile", HandleGetFile},
    {{"/Uploadafilebycontinue", "HandleUploadFileByContinue", true},
     "/uploadafilebycontinue",
     HandleUploadFileByContinue},
    {{"/Uploadafile", "HandleUploadFile", true}, "/uploadafile", HandleUploadFile},
    {{"/getservernowtime", "HandleServerTime", false}, "/getservernowtime", HandleServerTime},
    {{"/getAES256str", "HandleAesString", true}, "/getaes256str", HandleAesString},
    {{"/getweather", "HandleWeather", true}, "/getweather", HandleWeather},
    {{"/TextToMp3", "HandleTextToMp3", true}, "/texttomp3", HandleTextToMp3},
    {{"/TextToMp3Json", "HandleTextToMp3Json", true}, "/texttomp3json", HandleTextToMp3Json},
    {{"/TextToWav", "HandleTextToWav", true}, "/texttowav", HandleTextToWav},
    {{"/TextToWavJson", "HandleTextToWavJson", true}, "/texttowavjson", HandleTextToWavJson},
    {{"/SendSMS_1", "HandleSendSms1", true}, "/sendsms_1", HandleSendSms1},
    {{"/SendSMS_2", "HandleSendSms2", true}, "/sendsms_2", HandleSendSms2},
    {{"/GetYanZhengMaImage", "HandleCaptchaImage", true}, "/getyanzhengmaimage", HandleCaptchaImage},
    {{"/GetErWeiMaImage", "HandleQrImage", true}, "/geterweimaimage", HandleQrImage},
    {{"/GetErWeiMaImageJson", "HandleQrImageJson", true}, "/geterweimaimagejson", HandleQrImageJson},
    {{"/GetYiWeiMaImage", "HandleCode128Image", true}, "/getyiweimaimage", HandleCode128Image},
    {{"/GetYiWeiMaImageJson", "HandleCode128ImageJson", true},
     "/getyiweimaimagejson",
     HandleCode128ImageJson},
    {{"/GetAID", "HandleGetAid", true}, "/getaid", HandleGetAid},
    {{"/GetaSFZText", "HandleIdCardOcr", true}, "/getasfztext", HandleIdCardOcr},
    {{"/UploadMultipartFile", "HandleUploadMultipartFile", true},
     "/uploadmultipartfile",
     HandleUploadMultipartFile},
};

// Test overrides, one per row; null means the built-in handler.
std::atomic<ApiRouteHandler> g_overrides[kApiRouteCount];

}  // namespace

const ApiRouteInfo& ApiRouteAt(int index) {
  return kRoutes[index].info;
}

bool SetApiRouteHandlerForTesting(std::string_view route, ApiRouteHandler handler) {
  for (int i = 0; i < kApiRouteCount; ++i)
    if (route == kRoutes[i].info.route) {
      g_overrides[i].store(handler);
      return true;
    }
  return false;
}

int DispatchApiRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params) {
  // ApiRootPath is written on the main thread before the request threads exist; only read here.
  const std::string& root = ApiRootPath;
  if (lowerPath.size() <= root.size() ||
      !qvurl::AsciiIEquals(std::string_view(lowerPath).substr(0, root.size()), root))
    return 0;
  std::string_view rest = std::string_view(lowerPath).substr(root.size());
  for (int i = 0; i < kApiRouteCount; ++i) {
    if (rest != kRoutes[i].lowerRoute) continue;
    ApiRouteHandler h = g_overrides[i].load(std::memory_order_relaxed);
    return (h ? h : kRoutes[i].builtIn)(ctx, params);
  }
  return 0;
}

std::string GetRequestParam(const RequestParams& params, const std::string& name) {
  const std::string encoded = PercentEncode(name, kPercentParamName);
  for (std::string_view entry : params) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;  // an entry without "=" has no name
    if (!qvurl::AsciiIEquals(entry.substr(0, eq), encoded)) continue;
    return qvurl::DecodeValue(entry.substr(eq + 1));
  }
  return "";
}

void WriteResponseText(THttpServerRequest& ctx, const std::string& text) {
  ctx.OutContent = text;
}

std::string ReplyEnvelopeText(int code, std::string_view msg) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"msg\":\"";
  out.append(msg);
  out += "\"}";
  return out;
}

std::string ReplyEnvelopeText(int code, std::string_view msg, std::string_view dataJson) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"msg\":\"";
  out.append(msg);
  out += "\",\"data\":";
  out.append(dataJson);
  out += '}';
  return out;
}

int WriteReplyText(THttpServerRequest& ctx, const std::string& text) {
  WriteResponseText(ctx, text);
  ctx.OutContentType = kTextHtmlUtf8;
  return 200;
}

int WriteReplyEnvelope(THttpServerRequest& ctx, int code, std::string_view msg) {
  return WriteReplyText(ctx, ReplyEnvelopeText(code, msg));
}

int WriteFailureReply(THttpServerRequest& ctx, const std::string& errorText) {
  return WriteReplyEnvelope(ctx, -1, JsonEscapeAscii(errorText));
}

int HandleNotAvailable(THttpServerRequest& ctx, RequestParams& params) {
  if (ApplyApiGate(ctx, params) == 200) return 200;
  return WriteReplyEnvelope(ctx, -1, kNotAvailableMessage);
}

const std::string& ServerNowTimeText() {
  // The text changes once a second: made once a second per thread (localtime_r takes a process-wide lock).
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    if (!localtime_r(&now, &tm)) throw std::runtime_error("localtime failed");
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    text = buf;
    last = now;
  }
  return text;
}

// "/getservernowtime": not gated; the local time as plain text.
int HandleServerTime(THttpServerRequest& ctx, RequestParams&) {
  try {
    return WriteReplyText(ctx, ServerNowTimeText());
  } catch (const std::exception& e) {
    return WriteFailureReply(ctx, e.what());
  }
}
