// The utility routes over loopback: text encryption, snowflake ids, the captcha BMP, QR Code and Code 128
// JPEGs decoded and read back with zxing-cpp's reader.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

// Defined before the zxing header, which in zxing-cpp 1.x makes the reader's text results plain
// UTF-8 std::string, so the Code 128 check can compare with a literal.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <sstream>

#include "HttpTestClient.h"
#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "platform/Base64.h"
#include "service/ImageEndpoints.h"

namespace {

// Each test gets its own loopback server, with signature checking off and an AES key prefix set.
// TearDown turns checking back on, drops the server and clears the settings, so later tests see
// the defaults.
class UtilityEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NeedSignature = false;  // the endpoints, not the gate, are under test here
    server_ = std::make_unique<qvtest::TestServer>();
    ApiBaseDir = ExeDir;
    ServiceSettings s;
    // Without a prefix the AES route refuses every request, as the last step of
    // AesRoundTripAndRefusals shows.
    s.AesKeyPrefix = "Ab3dE5g";
    SetServiceSettings(s);
    server_->Start();
  }
  void TearDown() override {
    NeedSignature = true;
    server_.reset();
    SetServiceSettings({});
  }
  // Every route lives under /QVAPI, so targets are written from the route name on.
  qvtest::HttpReply Get(const std::string& target) {
    return qvtest::HttpRequest(server_->port(), "GET", "/QVAPI" + target);
  }
  // Query values with spaces, quotes or non-ASCII text must be percent-encoded before they go into
  // a target.
  static std::string Q(const std::string& v) { return qvtest::PercentEncode(v); }
  // A body that is not JSON fails the current test with the body shown, and the document is still
  // returned.
  static rapidjson::Document Json(const std::string& body) {
    rapidjson::Document d;
    d.Parse(body.c_str(), body.size());
    EXPECT_FALSE(d.HasParseError()) << body;
    return d;
  }
  std::unique_ptr<qvtest::TestServer> server_;
};

// A baseline (SOF0) JFIF file with three components.
bool IsBaselineJfif3(const std::string& j) {
  // Checks the SOI marker, then the APP0 identifier at offset 6, after the two-byte marker and
  // two-byte length.
  if (j.size() < 20 || j.compare(0, 2, "\xFF\xD8") != 0 || j.compare(6, 5, std::string("JFIF\0", 5)) != 0)
    return false;
  // From the SOF0 marker, offset 9 holds the component count: the marker (2 bytes), length (2),
  // precision (1), height (2) and width (2) come first. A progressive SOF2 marker anywhere rejects
  // the file.
  const size_t sof = j.find("\xFF\xC0");
  return sof != std::string::npos && sof + 9 < j.size() && j[sof + 9] == 3 &&
         j.find("\xFF\xC2") == std::string::npos;
}

ZXing::Result Read(const QImage& img, ZXing::BarcodeFormat format) {
  // Grayscale8 gives one byte a pixel, as ImageFormat::Lum expects. bytesPerLine is passed as the
  // row stride because QImage pads rows to 4 bytes, so a 77-pixel-wide image has 80-byte rows.
  const QImage gray = img.convertToFormat(QImage::Format_Grayscale8);
  ZXing::DecodeHints hints;
  // Limiting the hints to one format keeps another symbology from being reported as a read.
  hints.setFormats(format);
  return ZXing::ReadBarcode({gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                             static_cast<int>(gray.bytesPerLine())},
                            hints);
}

TEST_F(UtilityEndpointsTest, AesRoundTripAndRefusals) {
  // The hex is 32 characters, one 16-byte block: the 13 UTF-8 bytes of the text fit in one block.
  EXPECT_EQ(Get("/getAES256str?type=jiami&key=k1&str=" + Q("hello, 世界")).body,
            R"({"code":1,"msg":"6007A170E88DC8C3D7306F38BBD1508E"})");
  // Without type the route encrypts exactly as with type=jiami.
  EXPECT_EQ(Get("/getAES256str?key=k1&str=" + Q("hello, 世界")).body,
            R"({"code":1,"msg":"6007A170E88DC8C3D7306F38BBD1508E"})");
  // The leading space and trailing CR LF around the hex are ignored on the way back.
  EXPECT_EQ(Get("/getAES256str?type=jiemi&key=k1&str=" + Q(" 6007A170E88DC8C3D7306F38BBD1508E\r\n")).body,
            R"({"code":1,"msg":"hello, 世界"})");
  constexpr const char* kRefused = R"({"code":-1,"msg":"要解密字符串错误或密码错误"})";
  // The same cipher text under key k2 gets the same refusal as malformed input, so a wrong key and
  // bad text look alike.
  EXPECT_EQ(Get("/getAES256str?type=jiemi&key=k2&str=6007A170E88DC8C3D7306F38BBD1508E").body, kRefused);
  // Type is matched case-sensitively. JIAMI does not encrypt: an empty str gives an empty msg, and
  // abc is refused with the decryption message.
  EXPECT_EQ(Get("/getAES256str?type=JIAMI&key=k1&str=").body, R"({"code":1,"msg":""})");
  EXPECT_EQ(Get("/getAES256str?type=JIAMI&key=k1&str=abc").body, kRefused);
  EXPECT_EQ(Get("/getAES256str?type=jiemi&key=k1&str=6007").body, kRefused);  // not whole blocks
  // Non-hex text is refused too; only the code is checked here.
  EXPECT_EQ(Json(Get("/getAES256str?type=jiemi&key=k1&str=XYZW").body)["code"].GetInt(), -1);

  // Quote, backslash and tab must survive both the JSON reply's escaping and the cipher round
  // trip.
  const std::string cipher = Json(Get("/getAES256str?key=k1&str=" + Q("a\"b\\c\td")).body)["msg"].GetString();
  const auto back = Json(Get("/getAES256str?type=jiemi&key=k1&str=" + cipher).body);
  EXPECT_EQ(std::string(back["msg"].GetString()), "a\"b\\c\td");

  // Clearing the settings removes the key prefix, and the route then reports that instead of
  // encrypting.
  SetServiceSettings({});
  EXPECT_EQ(Get("/getAES256str?key=k1&str=x").body, R"({"code":-1,"msg":"AesKeyPrefix is not set"})");
}

TEST_F(UtilityEndpointsTest, SnowflakeIds) {
  // Two ids taken one after the other must be plain decimal and strictly increasing.
  const std::string a = Get("/GetAID").body, b = Get("/GetAID").body;
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_LT(std::stoll(a), std::stoll(b));
}

TEST_F(UtilityEndpointsTest, CaptchaBmpAndCode) {
  std::set<std::string> codes;
  // Three images are fetched so that the random codes very likely differ at least once, as checked
  // after the loop.
  for (int i = 0; i < 3; ++i) {
    const auto d = Json(Get("/GetYanZhengMaImage").body);
    EXPECT_EQ(d["code"].GetInt(), 1);
    const std::string code = d["msg"].GetString();
    EXPECT_EQ(code.size(), 4u);
    // The code alphabet has no zero: only the digits 1 to 9 and upper-case letters.
    EXPECT_EQ(code.find_first_not_of("123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << code;
    codes.insert(code);
    const auto bmp = Base64Decode(d["data"].GetString());
    ASSERT_TRUE(bmp.has_value());
    // 8214 bytes fits a 24-bit BMP of 90 by 30 pixels. Rows of 270 bytes pad to 272, times 30 rows
    // is 8160, plus 54 header bytes.
    EXPECT_EQ(bmp->size(), 8214u);
    EXPECT_EQ(bmp->substr(0, 2), "BM");
    const QImage img = QImage::fromData(QByteArray::fromStdString(*bmp), "BMP");
    EXPECT_EQ(img.size(), QSize(90, 30));
    // Pixels with a gray level under 200 count as dark.
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 200;
    EXPECT_GT(dark, 20);  // characters were drawn
  }
  EXPECT_GT(codes.size(), 1u);
}

TEST_F(UtilityEndpointsTest, QrJpegReadsBackItsBytes) {
  const std::string text = "Qv 条码 1234567890";  // 23 bytes with the BOM: version 2
  const auto raw = Get("/GetErWeiMaImage?str=" + Q(text));
  // The raw JPEG route still labels its reply as text/html; only the body is checked as an image.
  EXPECT_EQ(raw.Header("Content-Type"), "text/html; charset=UTF-8");
  ASSERT_TRUE(IsBaselineJfif3(raw.body));
  const QImage img = QImage::fromData(QByteArray::fromStdString(raw.body), "JPEG");
  // Version 2 (25 modules) with 4 modules of quiet zone each side, 10 pixels a module.
  EXPECT_EQ(img.size(), QSize(330, 330));
  const ZXing::Result r = Read(img, ZXing::BarcodeFormat::QRCode);
  ASSERT_TRUE(r.isValid());
  // The symbol carries the UTF-8 BOM ahead of the text, and it is read back byte for byte.
  EXPECT_EQ(std::string(r.bytes().begin(), r.bytes().end()), "\xEF\xBB\xBF" + text);
  EXPECT_EQ(r.ecLevel(), "L");
  EXPECT_EQ(r.symbologyIdentifier(), "]Q1");  // no ECI segment

  // One character plus the 3-byte BOM fits version 1. Its 21 modules plus 8 of quiet zone, times
  // 10 pixels, give 290.
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(Get("/GetErWeiMaImage?str=a").body), "JPEG").size(),
            QSize(290, 290));
  const auto json = Json(Get("/GetErWeiMaImageJson?str=" + Q(text)).body);
  EXPECT_EQ(std::string(json["msg"].GetString()), "ok");
  // A failed Base64 decode yields an empty string here, so the JPEG check fails instead of
  // throwing.
  EXPECT_TRUE(IsBaselineJfif3(Base64Decode(json["data"].GetString()).value_or("")));
  // An empty or missing str gets the same refusal from both QR routes.
  EXPECT_EQ(Get("/GetErWeiMaImage?str=").body, R"({"code":-1,"msg":"要生成二维码的内容不能为空"})");
  EXPECT_EQ(Get("/GetErWeiMaImageJson").body, R"({"code":-1,"msg":"要生成二维码的内容不能为空"})");
  // 3000 bytes exceed the largest QR Code's byte-mode capacity of 2953 at level L, so the route
  // answers with a JSON error whose text is not pinned.
  const auto tooBig = Json(Get("/GetErWeiMaImage?str=" + std::string(3000, 'x')).body);
  EXPECT_EQ(tooBig["code"].GetInt(), -1);
  EXPECT_GT(std::string(tooBig["msg"].GetString()).size(), 0u);
}

// The image routes send the bytes that the two renderers write, raw or in Base64.
TEST_F(UtilityEndpointsTest, ImageRoutesSendWhatTheRenderersWrite) {
  BudgetCharge unlimited;
  std::ostringstream qr, code128;
  ASSERT_TRUE(RenderQrJpeg(qr, "Qv 条码", unlimited));
  ASSERT_TRUE(RenderCode128Jpeg(code128, "Qv-128", 2, 80, unlimited));
  // The raw route's body must equal the renderer's stream byte for byte, and the JSON route's data
  // must decode to the same bytes.
  EXPECT_EQ(Get("/GetErWeiMaImage?str=" + Q("Qv 条码")).body, qr.str());
  EXPECT_EQ(Base64Decode(Json(Get("/GetErWeiMaImageJson?str=" + Q("Qv 条码")).body)["data"].GetString()),
            qr.str());
  EXPECT_EQ(Get("/GetYiWeiMaImage?str=Qv-128&aPenWidth=2&aHeight=80").body, code128.str());
  EXPECT_EQ(Base64Decode(
                Json(Get("/GetYiWeiMaImageJson?str=Qv-128&aPenWidth=2&aHeight=80").body)["data"].GetString()),
            code128.str());
}

TEST_F(UtilityEndpointsTest, Code128JpegChecksAndReadsBack) {
  // For these two-character texts the width is 59 times the pen width plus 18. Pen 2 gives 136,
  // pen 2000 gives 118018 and pen -3 gives -159, as the refusals below show.
  const auto json = Json(Get("/GetYiWeiMaImageJson?str=12&aPenWidth=2&aHeight=80").body);
  EXPECT_EQ(std::string(json["msg"].GetString()), "ok");
  const std::string jpeg = Base64Decode(json["data"].GetString()).value_or("");
  ASSERT_TRUE(IsBaselineJfif3(jpeg));
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG").size(), QSize(136, 80));

  // A space and a hyphen must read back unchanged at pen width 1.
  const auto raw = Get("/GetYiWeiMaImage?str=" + Q("Qv-128 ok") + "&aPenWidth=1&aHeight=60");
  const QImage img = QImage::fromData(QByteArray::fromStdString(raw.body), "JPEG");
  const ZXing::Result r = Read(img, ZXing::BarcodeFormat::Code128);
  ASSERT_TRUE(r.isValid());
  EXPECT_EQ(r.text(), "Qv-128 ok");

  // The first case shows an empty str is reported before a bad pen width. 99999999999 is beyond a
  // 32-bit int and counts as not a number, and a height of 1.5 is refused as well. %C2%8B is
  // character 139, one past the range drawn below. The size refusals print the computed width and
  // height.
  struct Case {
    const char* query;
    const char* msg;
  } refusals[] = {
      {"str=&aPenWidth=x&aHeight=1", "要生成一维码的内容不能为空"},
      {"str=1&aPenWidth=x&aHeight=1", "aPenWidth必须为数字"},
      {"str=1&aPenWidth=99999999999&aHeight=1", "aPenWidth必须为数字"},
      {"str=1&aPenWidth=2&aHeight=1.5", "aHeight必须为数字"},
      {"str=1&aPenWidth=2", "aHeight必须为数字"},
      {"str=%E4%B8%AD&aPenWidth=2&aHeight=80", "要生成一维码的内容含有无法编码的字符"},
      {"str=a%09b&aPenWidth=2&aHeight=80", "要生成一维码的内容含有无法编码的字符"},
      {"str=a%C2%8B&aPenWidth=2&aHeight=80", "要生成一维码的内容含有无法编码的字符"},
      {"str=12&aPenWidth=2000&aHeight=80", "Invalid image size 118018 x 80"},
      {"str=12&aPenWidth=2&aHeight=0", "Invalid image size 136 x 0"},
      {"str=12&aPenWidth=-3&aHeight=80", "Invalid image size -159 x 80"},
      {"str=12&aPenWidth=100&aHeight=65000", "Invalid image size 5918 x 65000"},
  };
  // The expected reply is built from each message, and each failure names its query.
  for (const Case& c : refusals)
    EXPECT_EQ(Get(std::string("/GetYiWeiMaImage?") + c.query).body,
              std::string(R"({"code":-1,"msg":")") + c.msg + "\"}")
        << c.query;
  // The characters 128..138 draw the symbol values 96..106.
  for (char16_t c = 128; c <= 138; ++c) {
    // QChar(c) for 128 to 138 becomes two UTF-8 bytes. With the leading a, each text is two
    // characters and must come out 77 wide at pen 1, which is 59 plus 18.
    const std::string text = "a" + QString(QChar(c)).toStdString();
    const auto drawn = Get("/GetYiWeiMaImage?str=" + Q(text) + "&aPenWidth=1&aHeight=40");
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(drawn.body), "JPEG").size(), QSize(77, 40))
        << static_cast<int>(c) << drawn.body;
  }
  // Pen width 0 draws no bars but still an image.
  EXPECT_TRUE(IsBaselineJfif3(Get("/GetYiWeiMaImage?str=12&aPenWidth=0&aHeight=40").body));
}

}  // namespace
