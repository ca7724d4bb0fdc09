// The SMS, identity-card and weather routes over loopback against a fake outside service: what each
// request carries, and the replies for answers, refusals and a service that is down; the time-outs of the
// outside calls.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "FakeCloudServer.h"
#include "HttpTestClient.h"
#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "service/IdCardEndpoint.h"
#include "service/OutsideHttp.h"
#include "service/SmsEndpoints.h"
#include "service/WeatherEndpoint.h"

namespace {

// Each test gets a fresh fake outside service, which answers 404 until a test sets a handler, and
// a test server whose three outside hosts point at that fake over loopback.
class OutsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NeedSignature is global state, so TearDown sets it back to true for the suites that follow.
    NeedSignature = false;  // the endpoints, not the gate, are under test here
    // The fake starts first because its port goes into every host below.
    fake_ = std::make_unique<qvtest::FakeHttpServer>([](const qvtest::FakeRequest&) {
      return qvtest::FakeReply{404, ""};
    });
    server_ = std::make_unique<qvtest::TestServer>();
    ApiBaseDir = ExeDir;
    const std::string base = "http://127.0.0.1:" + std::to_string(fake_->port());
    settings_.SmsHost = base;
    settings_.IdCardHost = base;
    settings_.WeatherHost = base;
    settings_.SmsAccessKeyId = "LTAItestkey12345";
    settings_.SmsAccessKeySecret = "testsecret";
    settings_.SmsSignName = "测试";
    settings_.SmsTemplateCode = "SMS_123";
    settings_.IdCardAppCode = "0123456789abcdef0123456789abcdef";
    // The weather tests look names up here after trimming, e.g. "杭州市" trimmed to "杭州" finds
    // 101210101.
    settings_.WeatherCityCodes = {
        {"杭州", "101210101"}, {"北京城区", "101010100"}, {"台北县", "101340101"}, {"南区", "101000001"}};
    // The settings go in before Start; tests that change a host call SetServiceSettings again, and
    // the next request already uses the new value.
    SetServiceSettings(settings_);
    server_->Start();
  }
  // The server goes before the fake it calls, and the settings, clock and nonce hooks are cleared
  // so no test leaks them into the next.
  void TearDown() override {
    NeedSignature = true;
    server_.reset();
    fake_.reset();
    SetServiceSettings({});
    SetSmsClockForTesting({});
    SetSmsNonceForTesting({});
  }
  // Every route sits under /QVAPI and the target goes out as given, so callers percent-encode
  // values with Q.
  qvtest::HttpReply Get(const std::string& target) {
    return qvtest::HttpRequest(server_->port(), "GET", "/QVAPI" + target);
  }
  static std::string Q(const std::string& v) { return qvtest::PercentEncode(v); }
  ServiceSettings settings_;
  std::unique_ptr<qvtest::FakeHttpServer> fake_;
  std::unique_ptr<qvtest::TestServer> server_;
};

TEST(Sms, PercentEncodingAndSignature) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a b*c~", "a%20b%2Ac~"}, {"{\":", "%7B%22%3A"}, {"-_.~AZaz09", "-_.~AZaz09"},
               {"中", "%E4%B8%AD"},      {"+/=", "%2B%2F%3D"},  {"", ""}};
  // A space becomes %20 rather than +, '*' is encoded while '~' stays, a non-ASCII character
  // becomes one escape per UTF-8 byte, and empty stays empty.
  for (const Case& c : cases) EXPECT_EQ(SmsPercentEncode(c.in), c.out) << c.in;
  // The clock hook returns whole seconds; clearing it right after lets later code read the real
  // clock again.
  SetSmsClockForTesting([] { return int64_t{1741327509}; });
  EXPECT_EQ(SmsUtcTimestamp(), "2025-03-07T06:05:09Z");
  SetSmsClockForTesting({});
}

// With clock and nonce fixed, every signed value, and so the signature, is the same on each run.
TEST_F(OutsideTest, SmsCanonicalOrderAndSignature) {
  SetSmsClockForTesting([] { return int64_t{1741327509}; });
  SetSmsNonceForTesting([] { return std::string("0123456789abcdef0123456789abcdef"); });
  fake_->SetHandler([](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"Message":"OK","RequestId":"r","BizId":"b","Code":"OK"})"};
  });
  EXPECT_EQ(
      Get("/SendSMS_2?sjh=13800138000&templatecode=SMS_123&templateparam=" + Q(R"({"code":"123456"})")).body,
      R"({"code":1,"msg":"短信已发送"})");
  // One send makes one outside request, with no retry.
  ASSERT_EQ(fake_->Requests().size(), 1u);
  const qvtest::FakeRequest r = fake_->Requests()[0];
  EXPECT_EQ(r.PathOnly(), "/");
  // Signature leads; the rest follow in byte order, so "SignName" precedes "SignatureMethod"
  // because 'N' sorts before 'a'.
  EXPECT_EQ(r.QueryKeys(), (std::vector<std::string>{
                               "Signature", "AccessKeyId", "Action", "Format", "OutId", "PhoneNumbers",
                               "RegionId", "SignName", "SignatureMethod", "SignatureNonce",
                               "SignatureVersion", "TemplateCode", "TemplateParam", "Timestamp", "Version"}));
  // printf '%s' "GET&%2F&<encoded canonical query>" | openssl dgst -sha1 -hmac 'testsecret&' -binary | base64
  EXPECT_EQ(r.QueryValue("Signature"), "eWScwv9TvzwaYG7J34BLBxXQF7s=");
  // QueryValue decodes, so the UTF-8 sign name must arrive intact.
  EXPECT_EQ(r.QueryValue("SignName"), "测试");
  EXPECT_EQ(r.QueryValue("Timestamp"), "2025-03-07T06:05:09Z");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(OutsideTest, SmsCodesRefusalsAndMissingNumber) {
  // Both fields say OK here, Code in lowercase, and this still counts as sent.
  fake_->SetHandler([](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"Message":"OK","Code":"ok"})"};
  });
  std::set<std::string> codes;
  for (int i = 0; i < 3; ++i) {
    rapidjson::Document d;
    const std::string body = Get("/SendSMS_1?sjh=13800138000").body;
    d.Parse(body.c_str());
    ASSERT_FALSE(d.HasParseError()) << body;
    EXPECT_EQ(d["code"].GetInt(), 1);
    const std::string code = d["msg"].GetString();
    ASSERT_EQ(code.size(), 6u);
    // The code is six digits drawn from 100001 to 999998, and the same code goes to the SMS
    // template and back to the caller as msg.
    EXPECT_GE(std::stoi(code), 100001);
    EXPECT_LE(std::stoi(code), 999998);
    EXPECT_EQ(fake_->Requests().back().QueryValue("TemplateParam"), "{\"code\":\"" + code + "\"}");
    EXPECT_EQ(fake_->Requests().back().QueryValue("TemplateCode"), "SMS_123");
    codes.insert(code);
  }
  // The codes are random, so requiring more than one distinct code out of three keeps a chance
  // repeat from failing the test.
  EXPECT_GT(codes.size(), 1u);
  std::set<std::string> nonces;
  for (const auto& r : fake_->Requests()) nonces.insert(r.QueryValue("SignatureNonce"));
  // Each of the three requests must carry its own nonce.
  EXPECT_EQ(nonces.size(), 3u);

  fake_->SetHandler([](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"Message":"签名\"不合法","Code":"isv.SMS_SIGNATURE_ILLEGAL"})"};
  });
  const std::string refused = Get("/SendSMS_1?sjh=1").body;
  rapidjson::Document d;
  d.Parse(refused.c_str());
  ASSERT_FALSE(d.HasParseError()) << refused;
  EXPECT_EQ(d["code"].GetInt(), -1);
  // The refusal's Message, embedded quote included, becomes msg in JSON that still parses.
  EXPECT_EQ(std::string(d["msg"].GetString()), "签名\"不合法");
  // A 500 with an HTML body also gives code -1.
  fake_->SetHandler([](const qvtest::FakeRequest&) { return qvtest::FakeReply{500, "<html>down</html>"}; });
  d.Parse(Get("/SendSMS_2?sjh=1").body.c_str());
  EXPECT_EQ(d["code"].GetInt(), -1);

  // A missing or empty sjh is refused before anything goes out, so the request count does not
  // move.
  const size_t before = fake_->Requests().size();
  EXPECT_EQ(Get("/SendSMS_1").body, R"({"code":-1,"msg":"手机号不能为空"})");
  EXPECT_EQ(Get("/SendSMS_2?sjh=").body, R"({"code":-1,"msg":"手机号不能为空"})");
  EXPECT_EQ(fake_->Requests().size(), before);
}

TEST_F(OutsideTest, IdCardBodyHeadersAndAnswers) {
  EXPECT_EQ(IdCardRequestBody("aGk=", "正面"),
            R"({"image":"aGk=","configure":"{\"side\":\"\u6B63\u9762\"}"})");
  // The quote in the image is escaped once, while the one in side is escaped twice and becomes
  // backslash, backslash, backslash, quote.
  EXPECT_EQ(IdCardRequestBody("a\"b", "x\"y"), R"({"image":"a\"b","configure":"{\"side\":\"x\\\"y\"}"})");
  fake_->SetHandler([](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"name":"张三","success":true})"};
  });
  EXPECT_EQ(Get("/GetaSFZText?image=aGk%3D&side=" + Q("正面")).body,
            R"({"code":1,"msg":{"name":"张三","success":true}})");
  const qvtest::FakeRequest r = fake_->Requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/rest/160601/ocr/ocr_idcard.json");
  EXPECT_EQ(r.body, R"({"image":"aGk=","configure":"{\"side\":\"\u6B63\u9762\"}"})");
  EXPECT_EQ(r.Header("Authorization"), "APPCODE 0123456789abcdef0123456789abcdef");
  // The POST body goes out with neither a Content-Type nor an Expect header.
  EXPECT_FALSE(r.HasHeader("Content-Type"));
  EXPECT_FALSE(r.HasHeader("Expect"));

  // Any status that gets an answer still gives code 1: a JSON body is embedded as an object, and
  // other text, even empty, as a string.
  fake_->SetHandler([](const qvtest::FakeRequest&) { return qvtest::FakeReply{403, ""}; });
  EXPECT_EQ(Get("/GetaSFZText?image=x&side=face").body, R"({"code":1,"msg":""})");
  fake_->SetHandler([](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{400, "Invalid \"AppCode\"\n"};
  });
  EXPECT_EQ(Get("/GetaSFZText?image=x&side=face").body, R"({"code":1,"msg":"Invalid \"AppCode\"\n"})");

  // A host given without a scheme, on a port nothing listens on, makes the call itself fail, and
  // only that gives code -1.
  settings_.IdCardHost = "127.0.0.1:" + std::to_string(qvtest::FakeHttpServer::UnusedPort());
  SetServiceSettings(settings_);
  rapidjson::Document d;
  d.Parse(Get("/GetaSFZText?image=x&side=face").body.c_str());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_EQ(d["code"].GetInt(), -1);
}

TEST(Weather, NameTrimming) {
  struct Case {
    const char* name;
    bool city;
    const char* trimmed;
  } cases[] = {{"杭州市", true, "杭州"}, {"北京城区", true, "北京城区"}, {"台北县", true, "台北县"},
               {"南区", true, "南区"},   {"台北县", false, "台北"},      {"西湖区", false, "西湖"},
               {"长沙", true, "长沙"},   {"abc市", true, "abc"}};
  // For a city only a trailing 市 goes, so "北京城区" and "南区" stay whole; for a town a trailing 县 or 区
  // goes as well.
  for (const Case& c : cases) EXPECT_EQ(TrimWeatherName(c.name, c.city), c.trimmed) << c.name;
}

TEST_F(OutsideTest, WeatherBranches) {
  // The area query answers by code: 210101 gets a list mixing a good pair, a pair of numbers, a
  // bare string and a pair with a numeric code; "obj" gets an object; any other code gets one
  // city.
  fake_->Route("/sed_api_area_query.php", [](const qvtest::FakeRequest& r) {
    if (r.QueryValue("code") == "210101")
      return qvtest::FakeReply{200, R"([["西湖","101210102"],[12,34],"x",["上城",101210103]])"};
    if (r.QueryValue("code") == "obj") return qvtest::FakeReply{200, R"({"error":"none"})"};
    return qvtest::FakeReply{200, R"([["杭州","101210101"]])"};
  });
  fake_->Route("/sed_api_weather_info.php", [](const qvtest::FakeRequest& r) {
    return qvtest::FakeReply{200, "weather of " + r.QueryValue("code")};
  });
  // With no parameters the answer is an empty list and nothing goes out.
  EXPECT_EQ(Get("/getweather").body, "[]");
  EXPECT_EQ(Get("/getweather?getprovince=1").body, kWeatherProvinceList);
  EXPECT_EQ(std::string(kWeatherProvinceList),
            R"([["北京","01"],["上海","02"],["天津","03"],["重庆","04"],["黑龙江","05"],["吉林","06"],)"
            R"(["辽宁","07"],["内蒙古","08"],["河北","09"],["山西","10"],["陕西","11"],["山东","12"],)"
            R"(["新疆","13"],["西藏","14"],["青海","15"],["甘肃","16"],["宁夏","17"],["河南","18"],)"
            R"(["江苏","19"],["湖北","20"],["浙江","21"],["安徽","22"],["福建","23"],["江西","24"],)"
            R"(["湖南","25"],["贵州","26"],["四川","27"],["广东","28"],["云南","29"],["广西","30"],)"
            R"(["海南","31"],["香港","32"],["澳门","33"],["台湾","34"]])");
  // provincecode asks for grade=city and citycode for grade=town, with the query parameters in a
  // fixed order.
  EXPECT_EQ(Get("/getweather?provincecode=21").body, R"([["杭州","101210101"]])");
  EXPECT_EQ(fake_->Requests().back().path,
            "/sed_api_area_query.php?grade=city&app=guideEngine&fmt=json&code=21");
  Get("/getweather?citycode=2101");
  EXPECT_EQ(fake_->Requests().back().path,
            "/sed_api_area_query.php?grade=town&app=guideEngine&fmt=json&code=2101");
  // The town code is re-encoded on the way out, with a space as %20 and & as %26, and the answer
  // is passed back verbatim.
  EXPECT_EQ(Get("/getweather?towncode=" + Q("1012 10&1")).body, "weather of 1012 10&1");
  EXPECT_EQ(fake_->Requests().back().path,
            "/sed_api_weather_info.php?app=guideEngine&fmt=json&code=1012%2010%261");

  // City only: the trimmed name's code; a city replaces the first branch's answer.
  EXPECT_EQ(Get("/getweather?getprovince=1&city=" + Q("杭州市")).body, "weather of 101210101");
  EXPECT_EQ(Get("/getweather?city=" + Q("北京城区")).body, "weather of 101010100");
  EXPECT_EQ(Get("/getweather?city=" + Q("台北县")).body, "weather of 101340101");
  EXPECT_EQ(Get("/getweather?city=" + Q("南区")).body, "weather of 101000001");
  // An unknown city gives an empty body, even with getprovince set.
  EXPECT_EQ(Get("/getweather?getprovince=1&city=" + Q("无此市")).body, "");

  // City and town: the towns of the code without its first three characters.
  EXPECT_EQ(Get("/getweather?city=" + Q("杭州") + "&town=" + Q("西湖区")).body, "weather of 101210102");
  // The area query comes just before the weather request, and it carries the city code minus its
  // first three characters: 101210101 becomes 210101.
  EXPECT_EQ(fake_->Requests()[fake_->Requests().size() - 2].QueryValue("code"), "210101");
  EXPECT_EQ(Get("/getweather?city=" + Q("杭州") + "&town=" + Q("上城")).body, "weather of 101210103");
  // The town is matched against the numeric pair [12,34] by its text, and the numeric code 34 is
  // used.
  EXPECT_EQ(Get("/getweather?city=" + Q("杭州") + "&town=12").body, "weather of 34");
  // A town missing from the list gives an empty body, and so does an unknown city.
  EXPECT_EQ(Get("/getweather?city=" + Q("杭州") + "&town=" + Q("滨江")).body, "");
  EXPECT_EQ(Get("/getweather?city=" + Q("无此市") + "&town=x").body, "");

  settings_.WeatherCityCodes = {{"甲", "xyzobj"}, {"乙", "ab"}};
  SetServiceSettings(settings_);
  // "xyzobj" minus three characters is "obj", whose object answer is passed through verbatim.
  EXPECT_EQ(Get("/getweather?city=" + Q("甲") + "&town=x").body, R"({"error":"none"})");
  Get("/getweather?city=" + Q("乙") + "&town=x");
  EXPECT_EQ(fake_->Requests().back().QueryValue("code"), "");  // fewer than three characters

  // An unreachable or empty weather host gives an empty body, but the province list still comes
  // from memory.
  settings_.WeatherHost = "127.0.0.1:" + std::to_string(qvtest::FakeHttpServer::UnusedPort());
  SetServiceSettings(settings_);
  EXPECT_EQ(Get("/getweather?towncode=1").body, "");
  settings_.WeatherHost.clear();
  SetServiceSettings(settings_);
  EXPECT_EQ(Get("/getweather?provincecode=1").body, "");
  EXPECT_EQ(Get("/getweather?getprovince=1").body, kWeatherProvinceList);
}

// The answer has its own limit, counted from the connection: a quick connect does not lend the answer the
// rest of the connect's time.
TEST(OutsideExchange, TheAnswerLimitStartsAtTheConnection) {
  // The fake holds each answer back for 1500 ms.
  qvtest::FakeHttpServer late([](const qvtest::FakeRequest&) { return qvtest::FakeReply{200, "late"}; });
  late.SetAnswerDelay(std::chrono::milliseconds(1500));
  OutsideRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(late.port()) + "/x";
  request.connectTimeoutMs = 30000;
  // The 200 ms answer limit is far below the delay, while 30 s of connect time would cover it if
  // the answer could borrow what the connect left over.
  request.responseTimeoutMs = 200;
  const OutsideReply cut = OutsideExchange(request);
  EXPECT_FALSE(cut.ok) << cut.body;
  EXPECT_NE(cut.error.find("200 ms"), std::string::npos) << cut.error;
  // The request reached the fake, so the cut came while the answer was awaited and not during the
  // connect.
  EXPECT_EQ(late.Requests().size(), 1u);

  // A loopback connect fits well inside 200 ms, and 30 s for the answer covers the 1500 ms delay.
  request.connectTimeoutMs = 200;
  request.responseTimeoutMs = 30000;
  const OutsideReply answered = OutsideExchange(request);
  EXPECT_TRUE(answered.ok) << answered.error;
  EXPECT_EQ(answered.body, "late");
}

}  // namespace
