// The scanning app's handlers called with hand-made request contexts on a real database file: uploads of
// every Requesttype with their duplicates and failures, downloads with their escaping, the day log.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScanStoreFixture.h"
#include "dac/Query.h"
#include "platform/MainThread.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanDownload.h"
#include "service/ScanUpload.h"
#include "service/ZelLog.h"
#include "shell/CommonRoutines.h"
#include "shell/ProgramState.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

const char* const kDone = qvtest::kUploadDone;
const LocalDateTime kNow = qvtest::kScanNow;

class ScanHandlers : public qvtest::ScanStoreFixture {
 protected:
  struct Reply {
    int status;
    std::string body;
    std::string contentType;
  };
  Reply Call(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    THttpServerRequest ctx;
    ctx.Method = "POST";
    RequestParams params;
    for (const auto& [n, v] : fields) params.push_back(n + "=" + qvtest::PercentEncode(v));
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int status = DispatchScanRequest(lower, ctx, params);
    return {status, ctx.OutContent, ctx.OutContentType};
  }
  Reply Upload(const std::string& type, const std::string& js) {
    return Call("/QVAPI/ZelBillup", {{"Requesttype", type}, {"Js", js}, {"SjSn", "X1"}});
  }

  std::string Log() { return qvtest::ReadFile(dir.file("Log20261214/20261214_zellog.txt")); }
};

std::string StockInLine(const std::string& bar, const std::string& time, const std::string& extra = "") {
  return R"({"UpBillNo":"B1","LrDate":"2026-12-14","LrTime":")" + time + R"(","BarCode":")" + bar +
         R"(","VendorCode":"V1","VendorName":"甲","PluName":"水","Spec":"500ml","Unit":"瓶",)" + extra +
         R"("Counts":24})";
}

TEST_F(ScanHandlers, StockInStoresNewLinesOnceAndSkipsDuplicates) {
  Exec("INSERT INTO InBill (BillNo, BarCode, LrDate, LrTime) VALUES ('OLD', 'A1', '2026-12-14', '08:00:00')");
  const std::string js = R"({"goodsdetail":[)" + StockInLine("A1", "08:00:00", R"("Remark":"r",)") + "," +
                         StockInLine("A2", "08:00:01") + "," + StockInLine("A2", "08:00:01") + "]}";
  for (int round = 0; round < 2; ++round) {
    Reply r = Upload("1", js);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kDone);
    EXPECT_EQ(r.contentType, "text/html; charset=UTF-8");
  }
  EXPECT_EQ(
      Rows("SELECT BillNo, BillType, LrDate, LrTime, VendorCode, VendorName, BarCode, PluName, Spec, Unit, "
           "Remark, Counts, typeof(Counts) FROM InBill ORDER BY id"),
      (std::vector<std::string>{"OLD||2026-12-14|08:00:00|||A1||||||null",
                                "B1|入库|2026-12-14|08:00:01|V1|甲|A2|水|500ml|瓶||24|integer"}));
  EXPECT_FALSE(conn->InTransaction());
}

TEST_F(ScanHandlers, StockOutWritesTheBillTypeWithItsLeadingBlank) {
  const std::string line = R"({"UpBillNo":"O7","LrDate":"2026-12-14","LrTime":"09:00:00","BarCode":"A1",)"
                           R"("CustCode":"C1","CustName":"乙","PluName":"水","Spec":"","Unit":"瓶",)"
                           R"("Remark":null,"Counts":"2.5"})";
  EXPECT_EQ(Upload("2", "{\"goodsdetail\":[" + line + "," + line + "]}").body, kDone);
  EXPECT_EQ(Rows("SELECT BillNo, BillType, CustCode, CustName, BarCode, Remark, Counts FROM OutBill"),
            std::vector<std::string>{"O7| 出库|C1|乙|A1||2.5"});
}

TEST_F(ScanHandlers, StockTakeStoresEveryLineUnderOneNumberAndArmsTheExport) {
  std::string lines;
  for (const char* v : {"V1", "V2", "V2"})
    lines += std::string(lines.empty() ? "" : ",") +
             R"({"UpBillNo":"x","LrDate":"2026-12-14","LrTime":"10:00:00",)" + R"("VendorCode":")" + v +
             R"(","VendorName":"N)" + v +
             R"(","BarCode":"P1","PluName":"面包","Spec":"","Unit":"","Remark":"","Counts":6})";
  EXPECT_EQ(Upload("3", R"({"BillType":"PD","goodsdetail":[)" + lines + "]}").body, kDone);

  auto rows = Rows("SELECT DISTINCT BillNo, BillType FROM PdBill");
  ASSERT_EQ(rows.size(), 1u);
  const std::string billNo = rows[0].substr(0, rows[0].find('|'));
  ASSERT_EQ(billNo.size(), 16u);
  EXPECT_EQ(billNo.substr(0, 14), "20261214256789");
  EXPECT_EQ(rows[0].substr(16), "| 出库");
  EXPECT_EQ(Rows("SELECT VendorCode, VendorName FROM PdBill ORDER BY id"),
            (std::vector<std::string>{"V1|NV1", "V2|NV2", "V2|NV2"}));
  EXPECT_NE(Log().find("\r\nBillNo----" + billNo + "\r\n"), std::string::npos);

  // The hand-off is queued to the main thread.
  EXPECT_TRUE(FFormSet->ABillNo.isEmpty());
  ProcessMainThreadQueue();
  EXPECT_EQ(FFormSet->ABillNo.toStdString(), billNo);
  EXPECT_TRUE(FFormSet->TimerExpData->isActive());
}

TEST_F(ScanHandlers, StockTakeOfAnEmptyObjectStillHandsOverItsNumber) {
  EXPECT_EQ(Upload("3", "{}").body, kDone);
  ProcessMainThreadQueue();
  EXPECT_EQ(FFormSet->ABillNo.size(), 16);
  EXPECT_EQ(Rows("SELECT count(*) FROM PdBill")[0], "0");
}

TEST_F(ScanHandlers, MasterDataUploadsSkipKnownCodes) {
  Exec("INSERT INTO vendor (VendorCode, VendorName) VALUES ('V1', 'old')");
  Exec("INSERT INTO Customer (CustCode, CustName) VALUES ('C1', 'old')");
  Exec("INSERT INTO Goods (BarCode, PluName) VALUES ('G1', 'old')");
  struct Case {
    const char* type;
    std::string line1, line2;  // line1 repeats a stored code
    const char* query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"5",
       R"({"VendorCode":"V1","VendorName":"new","Tel":"","Address":"","Remark":""})",
       R"({"VendorCode":"V2","VendorName":"乙","Tel":"123","Address":"路","Remark":"r"})",
       "SELECT VendorCode, VendorName, Tel, Address, Remark, lrtime FROM vendor ORDER BY id",
       {"V1|old||||", "V2|乙|123|路|r|"}},
      {"6",
       R"({"CustCode":"C1","CustName":"new","Tel":"","Address":"","Remark":""})",
       R"({"CustCode":"C2","CustName":"丙","Tel":"9","Address":"a","Remark":"b"})",
       "SELECT CustCode, CustName, Tel, Address, Remark FROM Customer ORDER BY id",
       {"C1|old|||", "C2|丙|9|a|b"}},
      {"7",
       R"({"BarCode":"G1","PluName":"new","Spec":"","Unit":"","Jprice":1,"Price":2,"Remark":""})",
       R"({"BarCode":"G2","PluName":"可乐","Spec":"330ml","Unit":"罐","Jprice":1.5,"Price":"3","Remark":"x"})",
       "SELECT BarCode, PluName, Spec, Unit, JPrice, Price, Remark, PluCode FROM Goods ORDER BY id",
       {"G1|old||||||", "G2|可乐|330ml|罐|1.5|3|x|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string js =
        R"({"BillType":"","goodsdetail":[)" + c.line1 + "," + c.line2 + "," + c.line2 + "]}";
    EXPECT_EQ(Upload(c.type, js).body, kDone);
    EXPECT_EQ(Rows(c.query), c.rows);
  }
}

TEST_F(ScanHandlers, AFailingLineKeepsTheLinesBeforeIt) {
  const std::string js =
      R"({"BillType":"","goodsdetail":[{"VendorCode":"V1","VendorName":"a","Tel":"",)"
      R"("Address":"","Remark":""},{"VendorCode":"V2","VendorName":"b","Tel":"","Address":""},)"
      R"({"VendorCode":"V3","VendorName":"c","Tel":"","Address":"","Remark":""}]})";
  EXPECT_EQ(Upload("5", js).body,
            R"({"code":-1,"msg":"Line 2 of \"goodsdetail\" has no member \"Remark\""})");
  EXPECT_EQ(Rows("SELECT VendorCode FROM vendor"), std::vector<std::string>{"V1"});
  EXPECT_FALSE(conn->InTransaction());
  // Sent again, the stored line is skipped and the upload fails at the same line.
  EXPECT_EQ(Upload("5", js).body.substr(0, 11), R"({"code":-1,)");
  EXPECT_EQ(Rows("SELECT count(*) FROM vendor")[0], "1");
}

std::string TooManyEmptyLines() {
  std::string js = "{\"goodsdetail\":[{}";
  for (size_t i = 0; i < scan::kMaxUploadLines; ++i) js += ",{}";
  return js + "]}";
}

TEST_F(ScanHandlers, RepliesToOddRequestTypesAndBadText) {
  Exec("INSERT INTO InBill (BillNo, BarCode) VALUES ('KEEP', 'K')");
  const std::string line = StockInLine("A9", "11:00:00");
  struct Case {
    const char* type;
    std::string js;
    std::string body;
  };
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
    SCOPED_TRACE(std::string(c.type) + " " + c.js.substr(0, 60));
    Reply r = Upload(c.type, c.js);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(Rows("SELECT BillNo FROM InBill"), std::vector<std::string>{"KEEP"});
  EXPECT_EQ(Rows("SELECT count(*) FROM PdBill")[0], "0");
  ProcessMainThreadQueue();
  EXPECT_TRUE(FFormSet->ABillNo.isEmpty());  // a failed stock-take hands nothing over
}

TEST_F(ScanHandlers, EscapedAmpersandInJsIsStoredAsAmpersand) {
  EXPECT_EQ(Upload("1", R"({"goodsdetail":[)" + StockInLine("A%26B", "12:00:00") + "]}").body, kDone);
  EXPECT_EQ(Rows("SELECT BarCode FROM InBill"), std::vector<std::string>{"A&B"});
  EXPECT_NE(Log().find("\"BarCode\":\"A&B\""), std::string::npos);
}

TEST_F(ScanHandlers, ALineTheDatabaseRefusesKeepsTheLinesBeforeIt) {
  Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON InBill WHEN NEW.BarCode = 'BAD' BEGIN SELECT RAISE(ABORT, 'bad "
      "line'); END");
  const std::string js = R"({"goodsdetail":[)" + StockInLine("A1", "14:00:00") + "," +
                         StockInLine("A1", "14:00:00") + "," + StockInLine("BAD", "14:00:01") + "," +
                         StockInLine("A3", "14:00:02") + "]}";
  EXPECT_EQ(Upload("1", js).body, R"({"code":-1,"msg":"bad line"})");
  EXPECT_EQ(Rows("SELECT BarCode FROM InBill"), std::vector<std::string>{"A1"});
  EXPECT_FALSE(conn->InTransaction());
}

TEST_F(ScanHandlers, ADatabaseErrorFailsTheUploadWithTheEngineText) {
  Exec("DROP TABLE Customer");
  Reply r =
      Upload("6", R"({"BillType":"","goodsdetail":[{"CustCode":"C","CustName":"","Tel":"","Address":"",)"
                  R"("Remark":""}]})");
  EXPECT_EQ(r.body, R"({"code":-1,"msg":"no such table: Customer"})");
  EXPECT_FALSE(conn->InTransaction());
}

TEST_F(ScanHandlers, DownloadHandsOutRowsAboveTheLineNumber) {
  for (int i = 1; i <= 7; ++i)
    Exec("INSERT INTO Goods (PluCode, BarCode, PluName, JPrice, Price, GCount) VALUES ('P" +
         std::to_string(i) + "', 'B" + std::to_string(i) + "', 'n', 1.5, 3, 10)");
  Reply r = Call("/qvapi/ZELSYNC", {{"DownloadType", "2"}, {"Linenumber", "5"}, {"SjSn", "s"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"code":"1","goodsdetail":[)"
      R"({"PluCode":"P6","BarCode":"B6","PluName":"n","Spec":"","Unit":"","Vendorcode":"","VendorName":"",)"
      R"("JPrice":"1.5","Price":"3","GCount":"10","Remark":"","Linenumber":"6"},)"
      R"({"PluCode":"P7","BarCode":"B7","PluName":"n","Spec":"","Unit":"","Vendorcode":"","VendorName":"",)"
      R"("JPrice":"1.5","Price":"3","GCount":"10","Remark":"","Linenumber":"7"}]})");
  EXPECT_NE(Log().find("2----5\r\n"), std::string::npos);
}

TEST_F(ScanHandlers, DownloadOfEachKindAndItsEscaping) {
  Exec(
      "INSERT INTO vendor (VendorCode, VendorName, Tel, Address, Remark) VALUES ('V1', 'A&B %1', '', "
      "'a\"\\' || char(9) || char(1), '')");
  Exec("INSERT INTO Customer (CustCode, CustName) VALUES ('C1', '丙')");
  Exec("INSERT INTO Store (storeid, storename) VALUES ('S1', '仓')");
  Exec("INSERT INTO staffs (StaffCode, StaffName) VALUES ('E1', '王')");
  struct Case {
    const char* type;
    const char* linenumber;
    std::string body;
  };
  const Case cases[] = {
      {"0", "",
       "{\"code\":\"1\",\"goodsdetail\":[{\"VendorCode\":\"V1\",\"VendorName\":\"A%%26B %%1\",\"Tel\":\"\","
       "\"Address\":\"a\\\"\\\\\\t\x01\",\"Remark\":\"\",\"Linenumber\":\"1\"}]}"},
      {"1", "x",
       R"({"code":"1","goodsdetail":[{"CustCode":"C1","CustName":"丙","Tel":"","Address":"","Remark":"",)"
       R"("Linenumber":"1"}]})"},
      {"3", "0", R"({"code":"1","goodsdetail":[{"StoreId":"S1","StoreName":"仓","Linenumber":"1"}]})"},
      {"4", "0", R"({"code":"1","goodsdetail":[{"StaffCode":"E1","StaffName":"王","Linenumber":"1"}]})"},
      {"4", "1", R"({"code":"1","goodsdetail":[]})"},
      {"9", "0", ""},
      {"z", "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", c.type}, {"Linenumber", c.linenumber}}).body, c.body);
  }
  EXPECT_NE(Log().find("\r\n9----0\r\n"), std::string::npos);
  EXPECT_NE(Log().find("\r\n1----0\r\n"), std::string::npos);  // "x" reads as 0
}

TEST_F(ScanHandlers, DownloadDatabaseErrorIsRepliedAndLogged) {
  Exec("DROP TABLE staffs");
  EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", "4"}}).body,
            R"({"code":-1,"msg":"no such table: staffs"})");
  EXPECT_NE(Log().find("4----0\r\n4----no such table: staffs\r\n"), std::string::npos);
}

TEST_F(ScanHandlers, RoutesAndOnlineCheck) {
  EXPECT_EQ(Call("/QVAPI/InOutNet", {}).body, "{\"code\":1,\"msg\":\"联网\"}");
  EXPECT_EQ(Call("/qvapi/inoutnet", {}).status, 200);
  for (const char* path : {"/QVAPI/InOutNet/", "/QVAPI/ZelBillup2", "/ZelBillup", "/QVAPI/sql"})
    EXPECT_EQ(Call(path, {}).status, 0) << path;
}

TEST_F(ScanHandlers, DayLogStartsWithAByteOrderMarkAndEndsLinesWithCrLf) {
  EXPECT_EQ(WriteZelLog("a", "b"), "OK");
  EXPECT_EQ(WriteZelLog("路", ""), "OK");
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "a----b\r\n路----\r\n");
}

TEST_F(ScanHandlers, ADayLogThatCannotBeWrittenNeverStopsARequest) {
  qvtest::WriteFile(dir.file("Log20261214"), "a file where the folder should be");
  EXPECT_EQ(WriteZelLog("a", "b").rfind("ERROR: 无法创建日志目录: ", 0), 0u);
  EXPECT_EQ(Upload("1", R"({"goodsdetail":[)" + StockInLine("L1", "13:00:00") + "]}").body, kDone);
  EXPECT_EQ(Rows("SELECT count(*) FROM InBill")[0], "1");
}

TEST(ScanText, StockTakeBillNumberOfTheExample) {
  EXPECT_EQ(scan::StockTakeBillNoAt(kNow, 3, 7), "2026121425678937");
  EXPECT_EQ(scan::NewScanBillNoAt({2026, 1, 2, 0, 0, 5, 7}, 0, 9), "10500709");
  EXPECT_EQ(NewScanBillNo().size(), 8u);
}

TEST(ScanText, WholeNumbers) {
  EXPECT_EQ(scan::ParseWholeNumber(" 7 "), 7);
  EXPECT_EQ(scan::ParseWholeNumber("+3"), 3);
  EXPECT_EQ(scan::ParseWholeNumber("-2"), -2);
  for (const char* bad : {"", " ", "1.0", "1e2", "0x1", "2147483648", "1 2"})
    EXPECT_FALSE(scan::ParseWholeNumber(bad).has_value()) << bad;
}

}  // namespace
