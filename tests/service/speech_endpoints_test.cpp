// Speech over loopback: "/TextToWav" on the real eSpeak NG (header, samples, "Temp" left empty, voices,
// requests at once), and the MP3 routes against a fake token and speech service.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "FakeCloudServer.h"
#include "HttpTestClient.h"
#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "platform/Base64.h"
#include "service/SpeechEndpoints.h"

namespace fs = std::filesystem;

namespace {

// Reads the four bytes at `at` as a little-endian unsigned 32-bit value. Each char goes through
// unsigned char first, so bytes above 0x7F are not sign-extended; for example, bytes 0x40 0x1F
// 0x00 0x00 give 8000. The caller must keep at + 3 inside the string.
uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// The two-byte little-endian counterpart of U32, used for the 16-bit fields of the WAV header.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                       << 8);
}

// Each test gets a fake outside server and a running service whose speech settings point at that
// fake, so the MP3 routes never leave loopback.
class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NeedSignature = false;  // the endpoints, not the gate, are under test here
    // The catch-all handler answers 404 to any path a test has not routed, so an unexpected
    // outside call fails instead of hanging.
    fake_ = std::make_unique<qvtest::FakeHttpServer>([](const qvtest::FakeRequest&) {
      return qvtest::FakeReply{404, ""};
    });
    server_ = std::make_unique<qvtest::TestServer>();
    // Points the API base folder at the executable's folder, which is also where ExpectTempEmpty
    // looks for "Temp".
    ApiBaseDir = ExeDir;
    ServiceSettings s;
    const std::string base = "http://127.0.0.1:" + std::to_string(fake_->port());
    s.SpeechTokenHost = base;
    s.SpeechHost = base;
    s.SpeechClientId = "client";
    s.SpeechClientSecret = "secret";
    // This device id must come back unchanged as the "cuid" query value in
    // Mp3ThroughTheOutsideService.
    s.SpeechDeviceId = "0a-1b-2c-3d-4e-5f";
    SetServiceSettings(s);
    server_->Start();
  }
  // Restores the gate, stops the service before the fake it calls, and installs default settings
  // so later tests start from nothing.
  void TearDown() override {
    NeedSignature = true;
    server_.reset();
    fake_.reset();
    SetServiceSettings({});
  }
  // Adds the "/QVAPI" prefix, so tests pass only the route name and its query.
  qvtest::HttpReply Get(const std::string& target) {
    return qvtest::HttpRequest(server_->port(), "GET", "/QVAPI" + target);
  }
  // "Temp" need not exist. When it does, it must hold no files, which shows that speech work
  // leaves nothing behind.
  void ExpectTempEmpty() {
    const std::string temp = ExeDir + "Temp";
    if (fs::exists(temp)) {
      EXPECT_TRUE(fs::is_empty(temp));
    }
  }
  std::unique_ptr<qvtest::FakeHttpServer> fake_;
  std::unique_ptr<qvtest::TestServer> server_;
};

// Checks the 44-byte header: the RIFF size is the total minus 8 and the fmt chunk is 16 bytes. The
// format is PCM, 2 channels at 8000 Hz, 8 bits, so the byte rate is 8000 × 2 × 1 = 16000 and the
// block align is 2. The data size is the total minus 44. With withSamples false, as for empty
// text, only the header is checked.
void ExpectWav(const std::string& wav, bool withSamples) {
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U32(wav, 16), 16u);
  EXPECT_EQ(U16(wav, 20), 1);  // PCM
  EXPECT_EQ(U16(wav, 22), 2);
  EXPECT_EQ(U32(wav, 24), 8000u);
  EXPECT_EQ(U32(wav, 28), 16000u);
  EXPECT_EQ(U16(wav, 32), 2);
  EXPECT_EQ(U16(wav, 34), 8);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(U32(wav, 40), wav.size() - 44);
  if (!withSamples) return;
  // At 16000 bytes per second, 2000 bytes are one eighth of a second.
  EXPECT_GT(wav.size(), 44u + 2000);  // an eighth of a second at least
  bool varied = false;
  // Walks the stereo pairs: each left byte must equal its right byte, and some sample must differ
  // from the first so the audio is not one flat value. The break stops at the first mismatched
  // pair, so a bad file reports one failure, not thousands.
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    EXPECT_EQ(wav[i], wav[i + 1]);  // the same sample in both channels
    if (wav[i] != wav[44]) varied = true;
    if (wav[i] != wav[i + 1]) break;
  }
  EXPECT_TRUE(varied);
}

// Needs at least one installed voice. It covers the raw and base64 JSON routes, empty text (header
// only), a voice index that is not a number, and an index one past the last voice.
TEST_F(SpeechTest, WavOnTheLocalEngine) {
  const std::vector<std::string> voices = SpeechVoiceNames();
  ASSERT_FALSE(voices.empty());
  const auto r = Get("/TextToWav?Text=" + qvtest::PercentEncode("你好，世界。Hello world"));
  EXPECT_EQ(r.status, 200);
  ExpectWav(r.body, true);
  ExpectTempEmpty();
  const auto json = Get("/TextToWavJson?Text=hello&shengyinxuhao=1");
  rapidjson::Document d;
  d.Parse(json.body.c_str());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_EQ(d["code"].GetInt(), 1);
  ExpectWav(Base64Decode(d["data"].GetString()).value_or(""), true);
  ExpectWav(Get("/TextToWav?Text=").body, false);
  EXPECT_EQ(Get("/TextToWav?Text=x&shengyinxuhao=x").body,
            R"({"code":-1,"msg":"'x' is not a valid integer value"})");
  // Voice indices run from 0 to size − 1, so the count itself is the first index out of range.
  const std::string n = std::to_string(voices.size());
  EXPECT_EQ(Get("/TextToWav?Text=x&shengyinxuhao=" + n).body,
            "{\"code\":-1,\"msg\":\"List index out of bounds (" + n + ")\"}");
  ExpectTempEmpty();
}

// Four requests with different texts run at once on their own threads; each must come back as a
// full WAV, and "Temp" must be empty after all of them.
TEST_F(SpeechTest, RequestsAtOnceAllAnswered) {
  std::vector<std::future<qvtest::HttpReply>> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back(std::async(std::launch::async, [this, i] {
      return Get("/TextToWav?Text=" + qvtest::PercentEncode("第" + std::to_string(i) + "个请求"));
    }));
  for (auto& f : replies) ExpectWav(f.get().body, true);
  ExpectTempEmpty();
}

// A text longer than one reply speaks is refused before the engine is asked; the speech being made and its
// reply are charged to the budget, past which the request is answered 503.
TEST_F(SpeechTest, SpeechIsChargedAndItsTextIsLimited) {
  // Repeats ASCII words and trims the result, so the text is exactly maxSpeechTextBytes bytes and
  // its byte count equals its character count.
  std::string words;
  while (words.size() < QvHttpLimits::maxSpeechTextBytes) words += "hello world ";
  const std::string longest = words.substr(0, QvHttpLimits::maxSpeechTextBytes);
  const std::string refusal = "{\"code\":-1,\"msg\":\"要朗读的文字太长，一次最多 " +
                              std::to_string(QvHttpLimits::maxSpeechTextBytes) + " 字节，请分段提交\"}";
  for (const char* route : {"/TextToWav", "/TextToWavJson"}) {
    // One byte over the limit. Comparing refusal.size() + 1 characters to the refusal means the
    // body must end right where the refusal ends.
    const auto r = Get(std::string(route) + "?Text=" + qvtest::PercentEncode(longest + "x"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, refusal.size() + 1), refusal) << route;
  }
  ExpectTempEmpty();

  // A second server with a 1 MiB in-flight budget: the longest allowed text passes the length
  // check but not the budget, and a short "hello" on the same server still succeeds after both
  // refusals.
  QvHttpLimits limits;
  limits.inFlightBudgetBytes = 1024 * 1024;
  qvtest::TestServer small(HttpServerRequest, limits);
  small.Start();
  // Some three minutes of speech: several MiB of samples and reply, past the budget.
  for (const char* route : {"/TextToWav", "/TextToWavJson"}) {
    const auto r = qvtest::HttpRequest(
        small.port(), "GET", "/QVAPI" + std::string(route) + "?Text=" + qvtest::PercentEncode(longest));
    EXPECT_EQ(r.status, 503) << route;
    // "Service Unavailable" has 19 characters, so matching the first 20 means the body is exactly
    // that text.
    EXPECT_EQ(r.body.substr(0, 20), "Service Unavailable");
  }
  const auto hello = qvtest::HttpRequest(small.port(), "GET", "/QVAPI/TextToWav?Text=hello");
  EXPECT_EQ(hello.status, 200);
  ExpectWav(hello.body, true);
  ExpectTempEmpty();
}

// Request 0 must be the token fetch with the credentials in its query, and request 1 the audio
// fetch with its query keys in this order. The text with "&", "#", a space and a non-ASCII
// character must arrive decoded intact.
TEST_F(SpeechTest, Mp3ThroughTheOutsideService) {
  fake_->Route("/oauth/2.0/token", [](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"access_token":"tok-1","expires_in":2592000})"};
  });
  fake_->Route("/text2audio", [](const qvtest::FakeRequest&) {
    // The reply holds a zero byte, so the length 8 is given explicitly to keep the bytes after it.
    return qvtest::FakeReply{200, std::string("ID3\x03\x00mp3", 8), "audio/mp3"};
  });
  const auto r = Get("/TextToMp3?Text=" + qvtest::PercentEncode("a&b#c 中") + "&shengyinxuhao=4");
  EXPECT_EQ(r.body, std::string("ID3\x03\x00mp3", 8));
  const auto token = fake_->Requests()[0];
  EXPECT_EQ(token.PathOnly(), "/oauth/2.0/token");
  EXPECT_EQ(token.path,
            "/oauth/2.0/token?grant_type=client_credentials&client_id=client&client_secret=secret");
  const auto audio = fake_->Requests()[1];
  EXPECT_EQ(audio.QueryKeys(), (std::vector<std::string>{"tex", "lan", "cuid", "ctp", "tok", "per"}));
  EXPECT_EQ(audio.QueryValue("tex"), "a&b#c 中");
  EXPECT_EQ(audio.QueryValue("tok"), "tok-1");
  EXPECT_EQ(audio.QueryValue("cuid"), "0a-1b-2c-3d-4e-5f");
  EXPECT_EQ(audio.QueryValue("per"), "4");
  EXPECT_EQ(audio.Header("Accept-Encoding"), "65001");
  EXPECT_EQ(audio.Header("Accept-Language"), "zh-CN");
  EXPECT_EQ(audio.Header("Accept-Charset"), "utf-8");
  EXPECT_EQ(audio.Header("User-Agent"), "QvServer-HttpClient/1.0");
  const auto json = Get("/TextToMp3Json?Text=x");
  EXPECT_EQ(json.body,
            R"({"code":1,"msg":"ok","data":")" + Base64Encode(std::string("ID3\x03\x00mp3", 8)) + "\"}");

  // A failing audio fetch still answers 200, but with an empty body rather than a JSON error.
  fake_->Route("/text2audio", [](const qvtest::FakeRequest&) { return qvtest::FakeReply{500, "oops"}; });
  const auto failed = Get("/TextToMp3?Text=x");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "");

  // A token reply with no access_token gives the authorization-failure JSON.
  fake_->Route("/oauth/2.0/token", [](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"error":1})"};
  });
  EXPECT_EQ(Get("/TextToMp3?Text=x").body, R"({"code":-1,"msg":"服务端获取授权失败，请在百度重新申请"})");
}

// With the fake silent, the token request is made once, not retried, and the answer comes in under
// 8 seconds, so the service's own time-outs must be shorter than that.
TEST_F(SpeechTest, SilentOrMissingServicesAnswerWithinTheTimeOuts) {
  fake_->SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("/TextToMp3Json?Text=x").body, R"({"code":-1,"msg":"服务端获取授权失败，请在百度重新申请"})");
  EXPECT_EQ(fake_->Requests().size(), 1u);  // the token request, once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  fake_->SetSilent(false);

  fake_->Route("/oauth/2.0/token", [](const qvtest::FakeRequest&) {
    return qvtest::FakeReply{200, R"({"access_token":"t"})"};
  });
  ServiceSettings s = *CurrentServiceSettings();
  // A speech host with no scheme on an unused port: the token succeeds, then the audio connection
  // fails and gives the audio-failure message.
  s.SpeechHost = "127.0.0.1:" + std::to_string(qvtest::FakeHttpServer::UnusedPort());
  SetServiceSettings(s);
  EXPECT_EQ(Get("/TextToMp3?Text=x").body, R"({"code":-1,"msg":"服务端获取声音文件失败，请稍后重试"})");
  s.SpeechTokenHost.clear();
  SetServiceSettings(s);
  // With no token host, the refusal comes without any request reaching the fake, which the
  // unchanged request count shows.
  const size_t before = fake_->Requests().size();
  EXPECT_EQ(Get("/TextToMp3?Text=x").body, R"({"code":-1,"msg":"服务端获取授权失败，请在百度重新申请"})");
  EXPECT_EQ(fake_->Requests().size(), before);
}

}  // namespace
