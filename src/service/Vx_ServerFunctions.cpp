// The one route table, matched in order against the lower-cased path. The rules every route follows (the
// gate, the failure reply) are applied here, so that a handler cannot forget them.
#include "service/Vx_ServerFunctions.h"

#include <atomic>
#include <exception>

#include "core/ProgramState.h"
#include "service/ApiGate.h"
#include "service/ApiReply.h"
#include "service/FileEndpoints.h"
#include "service/IdCardEndpoint.h"
#include "service/ImageEndpoints.h"
#include "service/Kw_ServerFunctions.h"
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
    {{"/sql", true, false}, "/sql", HandleSqlBatch},
    {{"/sqljson", true, false}, "/sqljson", HandleSqlJson},
    {{"/poststr", true, false}, "/poststr", HandlePostStr},
    {{"/poststrzip", true, false}, "/poststrzip", HandlePostStrZip},
    {{"/deleteafile", true, true}, "/deleteafile", HandleDeleteFile},
    {{"/getafilebycontinue", true, true}, "/getafilebycontinue", HandleGetFileByContinue},
    {{"/getafile", true, true}, "/getafile", HandleGetFile},
    {{"/Uploadafilebycontinue", true, true}, "/uploadafilebycontinue", HandleUploadFileByContinue},
    {{"/Uploadafile", true, true}, "/uploadafile", HandleUploadFile},
    {{"/getservernowtime", false, true}, "/getservernowtime", HandleServerTime},
    {{"/getAES256str", true, true}, "/getaes256str", HandleAesString},
    {{"/getweather", true, false}, "/getweather", HandleWeather},
    {{"/TextToMp3", true, true}, "/texttomp3", HandleTextToMp3},
    {{"/TextToMp3Json", true, true}, "/texttomp3json", HandleTextToMp3Json},
    {{"/TextToWav", true, true}, "/texttowav", HandleTextToWav},
    {{"/TextToWavJson", true, true}, "/texttowavjson", HandleTextToWavJson},
    {{"/SendSMS_1", true, true}, "/sendsms_1", HandleSendSms1},
    {{"/SendSMS_2", true, true}, "/sendsms_2", HandleSendSms2},
    {{"/GetYanZhengMaImage", true, true}, "/getyanzhengmaimage", HandleCaptchaImage},
    {{"/GetErWeiMaImage", true, true}, "/geterweimaimage", HandleQrImage},
    {{"/GetErWeiMaImageJson", true, true}, "/geterweimaimagejson", HandleQrImageJson},
    {{"/GetYiWeiMaImage", true, true}, "/getyiweimaimage", HandleCode128Image},
    {{"/GetYiWeiMaImageJson", true, true}, "/getyiweimaimagejson", HandleCode128ImageJson},
    {{"/GetAID", true, false}, "/getaid", HandleGetAid},
    {{"/GetaSFZText", true, true}, "/getasfztext", HandleIdCardOcr},
    {{"/UploadMultipartFile", true, true}, "/uploadmultipartfile", HandleUploadMultipartFile},
    // The scanning app's routes: no gate; the download writes its failure to the day log before it answers.
    {{"/ZelBillup", false, true}, "/zelbillup", HandleBillUpload},
    {{"/Zelsync", false, false}, "/zelsync", HandleMasterDownload},
    {{"/InOutNet", false, true}, "/inoutnet", HandleOnlineCheck},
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
    if (ApiRouteHandler h = g_overrides[i].load(std::memory_order_relaxed)) return h(ctx, params);
    const RouteRow& row = kRoutes[i];
    // Outside the failure reply: what the gate lets out reaches the HTTP layer.
    if (row.info.gated && ApplyApiGate(ctx, params) == 200) return 200;
    if (!row.info.failureReply) return row.builtIn(ctx, params);
    try {
      return row.builtIn(ctx, params);
    } catch (const std::exception& e) {
      return WriteFailureReply(ctx, e.what());
    }
  }
  return 0;
}

int HandleServerTime(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, ServerNowTimeText());
}
