// The cloud service client: form encoding, the wire form over loopback, replies of any status, failed
// exchanges, reply envelopes and the host setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "FakeCloudServer.h"
#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "shell/CloudClient.h"
#include "shell/login.h"

namespace {

using qvtest::FakeCloudServer;
using qvtest::FakeReply;
using qvtest::FakeRequest;

// Each test sets no_proxy and NO_PROXY to * so that loopback requests never go through a proxy
// taken from the environment.
class CloudClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
  }
};

// Each field is split at its first equals sign, and both name and value are percent-encoded with a
// space as plus. A field with no equals sign is dropped, as the fourth case shows. Field trims its
// value, while ConstField keeps the spaces.
TEST_F(CloudClientTest, FormBodyEncodesNamesAndValues) {
  struct Case {
    std::vector<std::string> fields;
    std::string body;
  } cases[] = {
      {{"username=a b&c"}, "username=a+b%26c"},
      {{"username=张三"}, "username=%E5%BC%A0%E4%B8%89"},
      {{"Linenumber=", "ID=2"}, "Linenumber=&ID=2"},
      {{"no equals sign", "Js={\"a\":\"1=2%\"}"}, "Js=%7B%22a%22%3A%221%3D2%25%22%7D"},
      {{cloud::Field("usercode", " 123\t"), cloud::ConstField("code", " 0 ")}, "usercode=123&code=+0+"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::FormBody(c.fields), c.body);
}

TEST_F(CloudClientTest, PostsTheWireFormAndHandsBackTheBody) {
  FakeCloudServer server([](const FakeRequest&) {
    return FakeReply{200, "{\"code\":\"1\",\"msg\":\"ok\"}"};
  });
  // A body above 1 KB is where an HTTP client would start asking "Expect: 100-continue".
  std::string big(3000, 'x');
  // The user code is trimmed to 123 in the body, while the 3000-byte password goes through as it
  // is.
  std::vector<std::string> fields = LoginFields(" 123 ", big);
  // The reply starts out holding an empty string, so only the text check below shows the body was
  // written into it.
  std::optional<std::string> reply(std::in_place);
  HttpPostForm("http://127.0.0.1:" + std::to_string(server.port()) + "/ZelApi/InOutLogin", fields, reply,
               5000, 10000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "{\"code\":\"1\",\"msg\":\"ok\"}");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/ZelApi/InOutLogin");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  // Headers an HTTP client often adds must be absent, Expect included even for this large body.
  EXPECT_FALSE(r.HasHeader("Expect"));
  EXPECT_FALSE(r.HasHeader("Accept"));
  EXPECT_FALSE(r.HasHeader("User-Agent"));
  // Field order and empty fields are kept as LoginFields gives them.
  EXPECT_EQ(r.body, "SjSn=&Info=&appid=56139&usercode=123&password=" + big + "&logintype=0&code=");
}

TEST_F(CloudClientTest, AnyStatusIsAReplyAndAFailedExchangeIsNone) {
  // A 500 status still counts as a reply, and the spaces and CR LF around the body are trimmed.
  FakeCloudServer server([](const FakeRequest&) { return FakeReply{500, "  {\"code\":\"1\"}\r\n"}; });
  auto reply =
      cloud::PostCloud("http://127.0.0.1:" + std::to_string(server.port()) + "/ZelApi/InOutdown", {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "{\"code\":\"1\"}");  // trimmed

  // Nothing listens on an unused port, so the failed exchange gives no value.
  auto none = cloud::PostCloud(
      "http://127.0.0.1:" + std::to_string(FakeCloudServer::UnusedPort()) + "/ZelApi/x", {"a=1"});
  EXPECT_FALSE(none);
}

// ParseCloudObject accepts only a whole JSON object with at least one member and nothing after it.
// MemberText turns a number into its text and falls back to the default on null or a missing
// member.
TEST_F(CloudClientTest, ReadsTheReplyEnvelope) {
  struct Case {
    std::string text;
    bool valid;
    std::string code;
  } cases[] = {
      {"{\"code\":1,\"msg\":\"ok\"}", true, "1"},
      {"{\"code\":\"1\"}", true, "1"},
      {"{\"code\":-1}", true, "-1"},
      {"{\"code\":null,\"msg\":\"x\"}", true, "dflt"},
      {"{\"msg\":\"x\"}", true, "dflt"},
      {"{}", false, ""},
      {"[1]", false, ""},
      {"", false, ""},
      {"<html>error</html>", false, ""},
      {"{\"code\":\"1\"} trailing", false, ""},
  };
  for (const auto& c : cases) {
    rapidjson::Document doc;
    EXPECT_EQ(cloud::ParseCloudObject(c.text, doc), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(cloud::MemberText(doc, "code", "dflt"), c.code) << c.text;
    }
  }
}

TEST_F(CloudClientTest, TheHostIsASetting) {
  qvtest::TempDir dir;
  std::string saved = ExeDir;
  ExeDir = dir.path();
  // With no QvSys.ini in the folder the host is 127.0.0.1. The setting is trimmed of spaces, and
  // the port and path stay the same.
  EXPECT_EQ(cloud::CloudBaseText(), "http://127.0.0.1:20213/ZelApi/");
  qvtest::WriteFile(dir.file("QvSys.ini"), "[Sys]\r\nCloudServiceHost= cloud.example.com \r\n");
  EXPECT_EQ(cloud::CloudBaseText(), "http://cloud.example.com:20213/ZelApi/");
  ExeDir = saved;
}

}  // namespace
