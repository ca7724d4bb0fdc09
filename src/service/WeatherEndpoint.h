// "/getweather": the province list, and area and weather queries passed on to the outside weather service.
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

inline constexpr const char* kWeatherProvinceList =
    R"([["北京","01"],["上海","02"],["天津","03"],["重庆","04"],["黑龙江","05"],["吉林","06"],["辽宁","07"],)"
    R"(["内蒙古","08"],["河北","09"],["山西","10"],["陕西","11"],["山东","12"],["新疆","13"],["西藏","14"],)"
    R"(["青海","15"],["甘肃","16"],["宁夏","17"],["河南","18"],["江苏","19"],["湖北","20"],["浙江","21"],)"
    R"(["安徽","22"],["福建","23"],["江西","24"],["湖南","25"],["贵州","26"],["四川","27"],["广东","28"],)"
    R"(["云南","29"],["广西","30"],["海南","31"],["香港","32"],["澳门","33"],["台湾","34"]])";

// A name of at least 3 characters (code points) ending in 市, 县 or 区 loses that character; for a city,
// "北京城区" and "台北县" stay whole.
std::string TrimWeatherName(const std::string& name, bool city);

int HandleWeather(THttpServerRequest& ctx, RequestParams& params);  // "/getweather"
