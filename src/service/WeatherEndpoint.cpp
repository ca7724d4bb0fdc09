// Every failure is swallowed: the client gets whatever reply text stood at that point.
#include "service/WeatherEndpoint.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

#include "core/PercentEncoding.h"
#include "core/ServiceSettings.h"
#include "service/ApiReply.h"
#include "service/OutsideHttp.h"
#include "service/UrlCoding.h"

namespace {

// Start offsets of the UTF-8 code points of s.
std::vector<size_t> CodePointStarts(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "北京市" gives [0, 3, 6].
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

std::string AreaQuery(const std::string& host, const std::string& grade, const std::string& code) {
  // grade chooses between the city list and the town list. The code is percent-encoded, and these
  // area queries use https while the weather query uses http.
  return HttpGetText(OutsideUrl(host, "https",
                                "/sed_api_area_query.php?grade=" + grade + "&app=guideEngine&fmt=json&code=" +
                                    PercentEncode(code, kPercentUnreserved)));
}

std::string WeatherQuery(const std::string& host, const std::string& code) {
  return HttpGetText(OutsideUrl(
      host, "http",
      "/sed_api_weather_info.php?app=guideEngine&fmt=json&code=" + PercentEncode(code, kPercentUnreserved)));
}

// A town element's item as text: strings as they are, numbers and other values as written.
std::string ItemText(const rapidjson::Value& v) {
  // Other values go through the rapidjson writer, so the number 101 becomes "101".
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  v.Accept(w);
  return sb.GetString();
}

bool LookUpCity(const ServiceSettings& s, const std::string& city, std::string& code) {
  // The first name that matches without regard to ASCII case decides. An empty code there counts
  // as not found, even if a later entry would match.
  for (const auto& [name, value] : s.WeatherCityCodes)
    if (qvurl::AsciiIEquals(name, city)) {
      code = value;
      return !value.empty();
    }
  return false;
}

}  // namespace

std::string TrimWeatherName(const std::string& name, bool city) {
  const std::vector<size_t> starts = CodePointStarts(name);
  // Names of fewer than three code points are kept whole, so two-character names ending in 区 are
  // not cut. "上海市" becomes "上海".
  if (starts.size() < 3) return name;
  if (city && (name == "北京城区" || name == "台北县")) return name;
  const std::string last = name.substr(starts.back());
  if (last == "市" || last == "县" || last == "区") return name.substr(0, starts.back());
  return name;
}

int HandleWeather(THttpServerRequest& ctx, RequestParams& params) {
  std::string reply = "[]";
  try {
    const auto settings = CurrentServiceSettings();
    const std::string& host = settings->WeatherHost;
    // Only the first non-empty parameter among getprovince, provincecode, citycode and towncode is
    // served.
    if (!GetRequestParam(params, "getprovince").empty()) {
      reply = kWeatherProvinceList;
    } else if (const std::string p = GetRequestParam(params, "provincecode"); !p.empty()) {
      reply = AreaQuery(host, "city", p);
    } else if (const std::string c = GetRequestParam(params, "citycode"); !c.empty()) {
      reply = AreaQuery(host, "town", c);
    } else if (const std::string t = GetRequestParam(params, "towncode"); !t.empty()) {
      reply = WeatherQuery(host, t);
    }
    const std::string city = GetRequestParam(params, "city");
    // A city replaces whatever the branches above put in reply.
    if (!city.empty()) {
      const std::string town = GetRequestParam(params, "town");
      std::string code;
      if (town.empty()) {
        reply.clear();
        if (LookUpCity(*settings, TrimWeatherName(city, true), code)) reply = WeatherQuery(host, code);
      } else {
        // An unknown city answers an empty body at once, bypassing reply.
        if (!LookUpCity(*settings, TrimWeatherName(city, true), code)) return WriteReplyText(ctx, "");
        const std::vector<size_t> starts = CodePointStarts(code);
        // The town list's code is the city code from its fourth code point on: "ABC123" gives
        // "123", and a shorter code gives "".
        const std::string townListCode = starts.size() > 3 ? code.substr(starts[3]) : std::string();
        const std::string answer = AreaQuery(host, "town", townListCode);
        rapidjson::Document d;
        d.Parse(answer.c_str(), answer.size());
        // Text that does not parse gives an empty reply, while a parsed answer that is not an
        // array is passed through unchanged.
        if (d.HasParseError()) {
          reply.clear();
        } else if (!d.IsArray()) {
          reply = answer;
        } else {
          reply.clear();
          const std::string wanted = TrimWeatherName(town, false);
          for (const auto& e : d.GetArray()) {
            // Each element must be at least [name, code]. The first element whose name matches the
            // trimmed town is used.
            if (!e.IsArray() || e.Size() < 2) continue;
            if (ItemText(e[0]) == wanted) {
              reply = WeatherQuery(host, ItemText(e[1]));
              break;
            }
          }
        }
      }
    }
  } catch (const std::exception&) {
    // swallowed: the reply text stands as it is
  }
  return WriteReplyText(ctx, reply);
}
