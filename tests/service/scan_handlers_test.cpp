// The scanning app's handlers called with hand-made request contexts on a small in-memory store: what
// they hand the store, their replies and failures, the routes, the day log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanDownload.h"
#include "service/ScanStore.h"
#include "service/ScanUpload.h"
#include "service/Vx_ServerFunctions.h"
#include "service/ZelLog.h"

namespace {

// The exact body of an accepted upload. The tests compare whole bodies, so any change in its text
// or member order shows up in every upload check.
const char* const kDone = "{\"code\":1,\"msg\":\"上传完成\"}";
// The fixed instant the local clock returns during each fixture test. The day log path read by
// Log() and the first 14 characters of stock-take bill numbers both follow from it.
const LocalDateTime kNow{2026, 12, 14, 12, 34, 56, 789};

// Keeps what it is given; fails with `error` when that is set; hands out `rows` for every download.
class MemoryScanStore : public ScanStore {
 public:
  // One StoreLines call as received. It holds the kind's request type, the lines as rows of text
  // fields, and the stock-take bill number, which stays empty for kinds that are not stock-takes.
  struct Stored {
    int requestType;
    std::vector<std::vector<std::string>> lines;
    std::string stockTakeBillNo;
  };
  // When error is set this throws before recording anything, so `stored` never holds lines from a
  // failed call. The handler turns the exception's message into its failure reply.
  void StoreLines(const scan::UploadKind& kind, const std::vector<std::vector<std::string>>& lines,
                  const std::string& stockTakeBillNo) override {
    if (!error.empty()) throw std::runtime_error(error);
    stored.push_back({kind.requestType, lines, stockTakeBillNo});
  }
  // Records the download type and line number only when no error is set. It then returns the same
  // rows for any kind, so the member names in the reply come from the handler's kind and not from
  // the store.
  std::vector<std::vector<std::string>> ReadDownloadRows(const scan::DownloadKind& kind,
                                                         int32_t lineNumber) override {
    if (!error.empty()) throw std::runtime_error(error);
    downloads.push_back({kind.downloadType, lineNumber});
    return rows;
  }
  // Never throws, even with error set. Tests read `armed` to see which bill numbers were handed
  // over, and how often.
  void ArmStockTakeExport(const std::string& billNo) override { armed.push_back(billNo); }

  // Empty means success. Any other text is thrown as std::runtime_error by StoreLines and
  // ReadDownloadRows.
  std::string error;
  std::vector<std::vector<std::string>> rows;
  std::vector<Stored> stored;
  // One (downloadType, lineNumber) pair per successful read. This lets a test tell which requests
  // reached the store and with what values.
  std::vector<std::pair<int, int32_t>> downloads;
  std::vector<std::string> armed;
};

// Each test gets a fresh temporary folder, a fixed clock and this fixture's store registered as
// the scan store. TearDown undoes each of these globals, so later tests see no store and the
// normal clock.
class ScanHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLocalClockForTesting([] { return kNow; });
    // Both QV_EXE_DIR and ExeDir point at the temporary folder, so the day log lands where Log()
    // reads it.
    setenv("QV_EXE_DIR", dir.path().c_str(), 1);
    ExeDir = dir.path();
    ApiRootPath = "/QVAPI";
    // The registration holds a pointer to the member store. TearDown clears it before the fixture,
    // and with it the store, is destroyed.
    SetScanStore(&store);
  }
  void TearDown() override {
    // Cleared first, so that no handler can reach the store after it is gone.
    SetScanStore(nullptr);
    SetLocalClockForTesting({});
    unsetenv("QV_EXE_DIR");
    ExeDir.clear();
  }

  // What a handler left in the context: the status it returned, and the body and content type it
  // wrote.
  struct Reply {
    int status;
    std::string body;
    std::string contentType;
  };
  // Builds a POST context and name=value entries, then calls DispatchApiRequest directly, without
  // HttpServerRequest. Only the route table and the handlers run. Status 0 means no route took the
  // request.
  Reply Call(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    THttpServerRequest ctx;
    ctx.Method = "POST";
    RequestParams params;
    // Values are percent-encoded here. The "A%26B" in the first upload therefore reaches the
    // handler as "A%26B" only after the parameter lookup decodes this layer.
    for (const auto& [n, v] : fields) params.push_back(n + "=" + qvtest::PercentEncode(v));
    std::string lower = path;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which would be
    // undefined behaviour. Lowercasing here is why mixed-case paths in these tests still route.
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int status = DispatchApiRequest(lower, ctx, params);
    return {status, ctx.OutContent, ctx.OutContentType};
  }
  // The upload route with a request type and Js text. SjSn is sent with the same value in every
  // case.
  Reply Upload(const std::string& type, const std::string& js) {
    return Call("/QVAPI/ZelBillup", {{"Requesttype", type}, {"Js", js}, {"SjSn", "X1"}});
  }
  // Reads the day log. Its folder and file name carry kNow's date, so this only finds the log
  // while SetUp's fixed clock is in place.
  std::string Log() { return qvtest::ReadFile(dir.file("Log20261214/20261214_zellog.txt")); }

  qvtest::TempDir dir;
  MemoryScanStore store;
};

using Lines = std::vector<std::vector<std::string>>;

// One complete line with every member the first upload test sends. It is used as a well-formed
// line for a request type the handler does not store.
std::string StockInLine(const std::string& bar, const std::string& time) {
  return R"({"UpBillNo":"B1","LrDate":"2026-12-14","LrTime":")" + time + R"(","BarCode":")" + bar +
         R"(","VendorCode":"V1","VendorName":"甲","PluName":"水","Spec":"500ml","Unit":"瓶","Counts":24})";
}

TEST_F(ScanHandlers, UploadsHandTheStoreTheLinesInMemberOrder) {
  // BarCode "A%26B" comes out of the handler as "A&B", in both the stored line and the log. Counts
  // given as the number 24 and as the text "2.5" are both stored as text. Missing members and a
  // null Remark become empty fields.
  const std::string js =
      R"({"goodsdetail":[{"UpBillNo":"B1","LrDate":"2026-12-14","LrTime":"08:00:00","BarCode":"A%26B",)"
      R"("VendorCode":"V1","VendorName":"甲","PluName":"水","Spec":"500ml","Unit":"瓶","Counts":24},)"
      R"({"UpBillNo":"B1","BarCode":"A2","Remark":null,"Counts":"2.5"}]})";
  Reply r = Upload("1", js);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kDone);
  EXPECT_EQ(r.contentType, "text/html; charset=UTF-8");
  ASSERT_EQ(store.stored.size(), 1u);
  EXPECT_EQ(store.stored[0].requestType, 1);
  // The stored order is the kind's member order, not the order in the JSON. BarCode is the sixth
  // field although it is the fourth member in the text, and the first line's missing Remark fills
  // the tenth field with an empty string.
  EXPECT_EQ(store.stored[0].lines,
            (Lines{{"B1", "2026-12-14", "08:00:00", "V1", "甲", "A&B", "水", "500ml", "瓶", "", "24"},
                   {"B1", "", "", "", "", "A2", "", "", "", "", "2.5"}}));
  // Type 1 is not a stock-take, so no bill number is made and nothing is armed.
  EXPECT_EQ(store.stored[0].stockTakeBillNo, "");
  EXPECT_TRUE(store.armed.empty());
  // The log holds the line with its bar code already decoded.
  EXPECT_NE(Log().find("\"BarCode\":\"A&B\""), std::string::npos);
}

TEST_F(ScanHandlers, StockTakeStoresUnderOneNewNumberAndArmsItsExport) {
  const std::string line = R"({"UpBillNo":"x","LrDate":"d","LrTime":"t","VendorCode":"V","VendorName":"N",)"
                           R"("BarCode":"P1","PluName":"面包","Spec":"","Unit":"","Remark":"","Counts":6})";
  // Type 3 needs a BillType member. Both identical lines go into a single StoreLines call under
  // one bill number.
  EXPECT_EQ(Upload("3", R"({"BillType":"PD","goodsdetail":[)" + line + "," + line + "]}").body, kDone);
  ASSERT_EQ(store.stored.size(), 1u);
  const std::string billNo = store.stored[0].stockTakeBillNo;
  // The number is 16 characters long. The test clock fixes its first 14; the last two are not
  // fixed here, and StockTakeBillNoAt below shows them for given arguments.
  EXPECT_EQ(billNo.size(), 16u);
  EXPECT_EQ(billNo.substr(0, 14), "20261214256789");
  EXPECT_EQ(store.stored[0].lines.size(), 2u);
  EXPECT_EQ(store.armed, std::vector<std::string>{billNo});
  // The log records the number on a BillNo line of its own.
  EXPECT_NE(Log().find("\r\nBillNo----" + billNo + "\r\n"), std::string::npos);

  // An empty object stores nothing and still hands over a number.
  EXPECT_EQ(Upload("3", "{}").body, kDone);
  EXPECT_EQ(store.stored.size(), 1u);
  ASSERT_EQ(store.armed.size(), 2u);
  // The second number has the same 16-character form.
  EXPECT_EQ(store.armed[1].size(), 16u);
}

TEST_F(ScanHandlers, AStoreFailureIsTheReplyAndALineErrorStoresNothing) {
  const std::string good = R"({"VendorCode":"V1","VendorName":"a","Tel":"","Address":"","Remark":""})";
  EXPECT_EQ(Upload("5", R"({"BillType":"","goodsdetail":[)" + good + R"(,{"VendorCode":"V2"}]})").body,
            R"({"code":-1,"msg":"Line 2 of \"goodsdetail\" has no member \"VendorName\""})");
  EXPECT_TRUE(store.stored.empty());

  const std::string js = R"({"BillType":"","goodsdetail":[)" + good + "]}";

  // The quotes test that the failure reply escapes the store's message as JSON text.
  store.error = "database is \"locked\"";
  EXPECT_EQ(Upload("5", js).body, R"({"code":-1,"msg":"database is \"locked\""})");
  EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", "4"}}).body,
            R"({"code":-1,"msg":"database is \"locked\""})");
  // The download logs its type and its line number, read as 0 when absent, before calling the
  // store. It then logs the failure under the same type.
  EXPECT_NE(Log().find("4----0\r\n4----database is \"locked\"\r\n"), std::string::npos);

  // 本地数据库没有打开, escaped as the app reads its replies.
  SetScanStore(nullptr);
  EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", "3"}}).body,
            R"({"code":-1,"msg":"\u672C\u5730\u6570\u636E\u5E93\u6CA1\u6709\u6253\u5F00"})");
  EXPECT_EQ(Upload("5", js).body,
            R"({"code":-1,"msg":"\u672C\u5730\u6570\u636E\u5E93\u6CA1\u6709\u6253\u5F00"})");
}

TEST_F(ScanHandlers, DownloadRepliesWithTheStoresRowsEscapedForTheApp) {
  store.rows = {{"S1", "仓 A&B %1", "7"}, {"S2", "a\"\\\t\x01", "9"}};
  Reply r = Call("/qvapi/ZELSYNC", {{"DownloadType", "3"}, {"Linenumber", "5"}, {"SjSn", "s"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/html; charset=UTF-8");
  // Type 3 names its three columns StoreId, StoreName and Linenumber, and sends each value and the
  // code as JSON strings. In "A&B %1" the & becomes %%26 and the existing % becomes %%. Quote,
  // backslash and tab get backslash escapes, while the 0x01 byte passes through raw.
  EXPECT_EQ(
      r.body,
      "{\"code\":\"1\",\"goodsdetail\":[{\"StoreId\":\"S1\",\"StoreName\":\"仓 A%%26B %%1\",\"Linenumber\":"
      "\"7\"},{\"StoreId\":\"S2\",\"StoreName\":\"a\\\"\\\\\\t\x01\",\"Linenumber\":\"9\"}]}");
  // A Linenumber of "x" still replies 200.
  EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", "0"}, {"Linenumber", "x"}}).status, 200);
  // Type 9 gets an empty body and never reaches the store, yet it is logged.
  EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", "9"}, {"Linenumber", "0"}}).body, "");
  EXPECT_EQ(store.downloads, (std::vector<std::pair<int, int32_t>>{{3, 5}, {0, 0}}));
  EXPECT_NE(Log().find("3----5\r\n"), std::string::npos);
  EXPECT_NE(Log().find("\r\n9----0\r\n"), std::string::npos);
  EXPECT_NE(Log().find("\r\n0----0\r\n"), std::string::npos);  // "x" reads as 0
}

// Builds one line more than scan::kMaxUploadLines: the first {} plus kMaxUploadLines more.
std::string TooManyEmptyLines() {
  std::string js = "{\"goodsdetail\":[{}";
  for (size_t i = 0; i < scan::kMaxUploadLines; ++i) js += ",{}";
  return js + "]}";
}

TEST_F(ScanHandlers, RepliesToOddRequestTypesAndBadText) {
  const std::string line = StockInLine("A9", "11:00:00");
  struct Case {
    const char* type;
    std::string js;
    std::string body;
  };
  // Each case is a request type, the Js text and the exact expected body; an empty body means the
  // handler wrote nothing. Type text that is not a 32-bit whole number is quoted in the reply.
  // JSON errors carry the parser's message and byte offset. 200000 nested brackets get the same
  // reply as any array.
  const Case cases[] = {
      {"", "{}", ""},
      {"0", "{}", ""},
      {"4", R"({"goodsdetail":[)" + line + "]}", ""},
      {"x", "{}", R"({"code":-1,"msg":"'x' is not a valid integer value"})"},
      {"99999999999", "{}", R"({"code":-1,"msg":"'99999999999' is not a valid integer value"})"},
      {"1", "", R"j({"code":-1,"msg":"Js is not valid JSON: The document is empty. (offset 0)"})j"},
      {"1", "[1]", R"({"code":-1,"msg":"Js is not a JSON object"})"},
      {"1", "{} x",
       R"j({"code":-1,"msg":"Js is not valid JSON: The document root must not be followed by other values. (offset 3)"})j"},
      {"1", R"({"BillType":"x"})", R"({"code":-1,"msg":"Js has no array \"goodsdetail\""})"},
      {"2", R"({"goodsdetail":{}})", R"({"code":-1,"msg":"Js has no array \"goodsdetail\""})"},
      {"1", R"({"goodsdetail":[1]})", R"({"code":-1,"msg":"Line 1 of \"goodsdetail\" is not an object"})"},
      {"1", R"({"goodsdetail":[{"BarCode":{"a":1}}]})",
       R"({"code":-1,"msg":"Member \"BarCode\" of Line 1 of \"goodsdetail\" is not a text or number"})"},
      {"3", R"({"goodsdetail":[]})", R"({"code":-1,"msg":"Js has no member \"BillType\""})"},
      {"7", "{}", ""},
      {"7", R"({"BillType":"","goodsdetail":[]})", kDone},
      {"1", "{}", kDone},
      {"1", std::string(200000, '[') + std::string(200000, ']'),
       R"({"code":-1,"msg":"Js is not a JSON object"})"},
      {"1", TooManyEmptyLines(), R"({"code":-1,"msg":"The upload is too large: at most 200000 lines"})"},
  };
  for (const auto& c : cases) {
    // The Js text in the trace is cut to 60 characters because two cases are hundreds of kilobytes
    // long.
    SCOPED_TRACE(std::string(c.type) + " " + c.js.substr(0, 60));
    Reply r = Upload(c.type, c.js);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  // No case stores anything: the accepted cases carry no lines, type 4 with a line gets an empty
  // reply, and every other case fails first.
  EXPECT_TRUE(store.stored.empty());
  EXPECT_TRUE(store.armed.empty());  // a failed stock-take hands nothing over
}

TEST_F(ScanHandlers, RoutesAndOnlineCheck) {
  EXPECT_EQ(Call("/QVAPI/InOutNet", {}).body, "{\"code\":1,\"msg\":\"联网\"}");
  EXPECT_EQ(Call("/qvapi/inoutnet", {}).status, 200);
  // A trailing slash, a longer name, a path without the API root, or the root alone reaches no
  // route and returns status 0.
  for (const char* path : {"/QVAPI/InOutNet/", "/QVAPI/ZelBillup2", "/ZelBillup", "/QVAPI"})
    EXPECT_EQ(Call(path, {}).status, 0) << path;
}

TEST_F(ScanHandlers, DayLogStartsWithAByteOrderMarkAndEndsLinesWithCrLf) {
  // WriteZelLog returns "OK" on success. Each entry is name----text ending in CRLF, and the byte
  // order mark appears once, at the top of the file.
  EXPECT_EQ(WriteZelLog("a", "b"), "OK");
  EXPECT_EQ(WriteZelLog("路", ""), "OK");
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "a----b\r\n路----\r\n");
}

TEST(ScanText, StockTakeBillNumberOfTheExample) {
  // The last two characters are the second and third arguments, placed after the 14-character
  // prefix that the stock-take test checks for kNow.
  EXPECT_EQ(scan::StockTakeBillNoAt(kNow, 3, 7), "2026121425678937");
  EXPECT_EQ(scan::NewScanBillNoAt({2026, 1, 2, 0, 0, 5, 7}, 0, 9), "10500709");
  // Only the length is checked, because this test does not fix the clock.
  EXPECT_EQ(NewScanBillNo().size(), 8u);
}

TEST(ScanText, WholeNumbers) {
  // Surrounding spaces and a sign are accepted. Empty or blank text, fractions, exponents, hex,
  // values past 2147483647 and two numbers all give an empty optional.
  EXPECT_EQ(scan::ParseWholeNumber(" 7 "), 7);
  EXPECT_EQ(scan::ParseWholeNumber("+3"), 3);
  EXPECT_EQ(scan::ParseWholeNumber("-2"), -2);
  for (const char* bad : {"", " ", "1.0", "1e2", "0x1", "2147483648", "1 2"})
    EXPECT_FALSE(scan::ParseWholeNumber(bad).has_value()) << bad;
}

}  // namespace
