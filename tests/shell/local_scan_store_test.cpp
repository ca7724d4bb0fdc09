// The scanning handlers on the local scan store and a real database file: uploads of every Requesttype
// with their duplicates and failures, downloads of every kind, database errors.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScanStoreFixture.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "dac/Query.h"
#include "platform/MainThread.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanDownload.h"
#include "service/ScanUpload.h"
#include "service/Vx_ServerFunctions.h"
#include "service/ZelLog.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

// The reply body every successful upload is expected to return; it comes from the fixture so all
// tests compare against one value.
const char* const kDone = qvtest::kUploadDone;

// Requests go straight through DispatchApiRequest, with no socket involved. The database
// connection (conn), the test folder (dir) and the Exec and Rows helpers come from
// ScanStoreFixture.
class LocalScanStoreTest : public qvtest::ScanStoreFixture {
 protected:
  // The reply is read back from the request context once dispatch returns.
  struct Reply {
    int status;
    std::string body;
    std::string contentType;
  };
  // Sends a POST with the given form fields and reports the status together with the context's
  // output. The path is lowercased before dispatch, so mixed-case spellings such as
  // "/QVAPI/Zelsync" and "/qvapi/ZELSYNC" reach the same handler.
  Reply Call(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    THttpServerRequest ctx;
    ctx.Method = "POST";
    RequestParams params;
    // Each field becomes one "name=value" entry with a percent-encoded value, so the quotes,
    // braces and commas of the JSON arrive as plain field content.
    for (const auto& [n, v] : fields) params.push_back(n + "=" + qvtest::PercentEncode(v));
    std::string lower = path;
    // The byte is cast to unsigned char because tolower on a negative char, as UTF-8 bytes can be,
    // is undefined.
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int status = DispatchApiRequest(lower, ctx, params);
    return {status, ctx.OutContent, ctx.OutContentType};
  }
  // Every upload kind uses one path and differs only in Requesttype. SjSn is held fixed.
  Reply Upload(const std::string& type, const std::string& js) {
    return Call("/QVAPI/ZelBillup", {{"Requesttype", type}, {"Js", js}, {"SjSn", "X1"}});
  }

  // Reads the day log that the handlers write under the test folder.
  std::string Log() { return qvtest::ReadFile(dir.file("Log20261214/20261214_zellog.txt")); }
};

// Builds one stock-in line. The optional extra text is spliced in just before Counts, so it must
// end with a comma, for example R"("Remark":"r",)".
std::string StockInLine(const std::string& bar, const std::string& time, const std::string& extra = "") {
  return R"({"UpBillNo":"B1","LrDate":"2026-12-14","LrTime":")" + time + R"(","BarCode":")" + bar +
         R"(","VendorCode":"V1","VendorName":"甲","PluName":"水","Spec":"500ml","Unit":"瓶",)" + extra +
         R"("Counts":24})";
}

// The stored OLD row shares BarCode, LrDate and LrTime with the A1 line but not its bill number,
// yet the A1 line is still skipped. The two A2 lines duplicate each other.
TEST_F(LocalScanStoreTest, StockInStoresNewLinesOnceAndSkipsDuplicates) {
  Exec("INSERT INTO InBill (BillNo, BarCode, LrDate, LrTime) VALUES ('OLD', 'A1', '2026-12-14', '08:00:00')");
  const std::string js = R"({"goodsdetail":[)" + StockInLine("A1", "08:00:00", R"("Remark":"r",)") + "," +
                         StockInLine("A2", "08:00:01") + "," + StockInLine("A2", "08:00:01") + "]}";
  // The second round resends the same upload and must add nothing, so duplicates are checked
  // against stored rows as well as within one upload.
  for (int round = 0; round < 2; ++round) {
    Reply r = Upload("1", js);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kDone);
    EXPECT_EQ(r.contentType, "text/html; charset=UTF-8");
  }
  // Rows joins the columns with '|'. typeof(Counts) shows that the JSON number 24 is stored as an
  // integer, while the OLD row, which was inserted without Counts, holds null.
  EXPECT_EQ(
      Rows("SELECT BillNo, BillType, LrDate, LrTime, VendorCode, VendorName, BarCode, PluName, Spec, Unit, "
           "Remark, Counts, typeof(Counts) FROM InBill ORDER BY id"),
      (std::vector<std::string>{"OLD||2026-12-14|08:00:00|||A1||||||null",
                                "B1|入库|2026-12-14|08:00:01|V1|甲|A2|水|500ml|瓶||24|integer"}));
  // The handler must leave no transaction open after it returns.
  EXPECT_FALSE(conn->InTransaction());
}

// Checks three things about a stock-out line: its bill type is stored with a leading blank, Counts
// given as the string "2.5" is stored as 2.5, and a null Remark is stored as empty. The repeated
// line is stored once.
TEST_F(LocalScanStoreTest, StockOutWritesTheBillTypeWithItsLeadingBlank) {
  const std::string line = R"({"UpBillNo":"O7","LrDate":"2026-12-14","LrTime":"09:00:00","BarCode":"A1",)"
                           R"("CustCode":"C1","CustName":"乙","PluName":"水","Spec":"","Unit":"瓶",)"
                           R"("Remark":null,"Counts":"2.5"})";
  EXPECT_EQ(Upload("2", "{\"goodsdetail\":[" + line + "," + line + "]}").body, kDone);
  EXPECT_EQ(Rows("SELECT BillNo, BillType, CustCode, CustName, BarCode, Remark, Counts FROM OutBill"),
            std::vector<std::string>{"O7| 出库|C1|乙|A1||2.5"});
}

// All three lines are stored, including the repeated V2 line, so a stock-take keeps duplicates.
// The sent UpBillNo "x" is replaced by a number the handler makes.
TEST_F(LocalScanStoreTest, StockTakeStoresEveryLineUnderOneNumberAndArmsTheExport) {
  std::string lines;
  for (const char* v : {"V1", "V2", "V2"})
    lines += std::string(lines.empty() ? "" : ",") +
             R"({"UpBillNo":"x","LrDate":"2026-12-14","LrTime":"10:00:00",)" + R"("VendorCode":")" + v +
             R"(","VendorName":"N)" + v +
             R"(","BarCode":"P1","PluName":"面包","Spec":"","Unit":"","Remark":"","Counts":6})";
  EXPECT_EQ(Upload("3", R"({"BillType":"PD","goodsdetail":[)" + lines + "]}").body, kDone);

  // DISTINCT over the bill number and type proves that every line of the upload shares one number.
  auto rows = Rows("SELECT DISTINCT BillNo, BillType FROM PdBill");
  ASSERT_EQ(rows.size(), 1u);
  // The number is the text before the first '|' of the joined row.
  const std::string billNo = rows[0].substr(0, rows[0].find('|'));
  ASSERT_EQ(billNo.size(), 16u);
  // Only the first 14 characters are fixed by the fixture; the last two are left unchecked.
  EXPECT_EQ(billNo.substr(0, 14), "20261214256789");
  // The bill type begins right after the 16-character number. It is " 出库", not the "PD" sent in
  // the JSON.
  EXPECT_EQ(rows[0].substr(16), "| 出库");
  EXPECT_EQ(Rows("SELECT VendorCode, VendorName FROM PdBill ORDER BY id"),
            (std::vector<std::string>{"V1|NV1", "V2|NV2", "V2|NV2"}));
  // The log carries the number on its own line as "BillNo----<number>".
  EXPECT_NE(Log().find("\r\nBillNo----" + billNo + "\r\n"), std::string::npos);

  // The hand-off is queued to the main thread.
  EXPECT_TRUE(FFormSet->ABillNo.isEmpty());
  // Running the main-thread queue delivers the hand-off. The settings form then holds exactly this
  // number and its export timer is running.
  ProcessMainThreadQueue();
  EXPECT_EQ(FFormSet->ABillNo, QStringList{QString::fromStdString(billNo)});
  EXPECT_TRUE(FFormSet->TimerExpData->isActive());
}

// Even with no goodsdetail at all, the upload succeeds and a 16-character number is handed over
// while no rows are stored.
TEST_F(LocalScanStoreTest, StockTakeOfAnEmptyObjectStillHandsOverItsNumber) {
  EXPECT_EQ(Upload("3", "{}").body, kDone);
  ProcessMainThreadQueue();
  ASSERT_EQ(FFormSet->ABillNo.size(), 1);
  EXPECT_EQ(FFormSet->ABillNo[0].size(), 16);
  EXPECT_EQ(Rows("SELECT count(*) FROM PdBill")[0], "0");
}

// Builds a stock-take upload whose count text is inserted as a raw JSON value, so "1" becomes the
// number 1.
std::string StockTakeJs(const std::vector<std::pair<std::string, std::string>>& barsAndCounts) {
  std::string lines;
  for (const auto& [bar, count] : barsAndCounts)
    lines +=
        std::string(lines.empty() ? "" : ",") +
        R"({"UpBillNo":"","LrDate":"2026-12-14","LrTime":"10:00:00","VendorCode":"V","VendorName":"N",)" +
        R"("BarCode":")" + bar + R"(","PluName":"","Spec":"","Unit":"","Remark":"","Counts":)" + count + "}";
  return R"({"BillType":"3","goodsdetail":[)" + lines + "]}";
}

// Runs the armed export timer of the settings form, as the event loop does.
void RunExportTimer() {
  // The queue is run first so that any pending hand-off arms the timer. Events are then processed
  // in 10 ms slices until the timer stops or 30 seconds pass.
  ProcessMainThreadQueue();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FFormSet->TimerExpData->isActive() && std::chrono::steady_clock::now() < giveUp)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // A timer still running at the deadline fails the test instead of hanging it.
  EXPECT_FALSE(FFormSet->TimerExpData->isActive());
}

// Two scanners finish within one second (the clock stands still here), both before the timer fires.
TEST_F(LocalScanStoreTest, StockTakesQueuedBeforeTheTimerEachGetAFileOfTheirOwn) {
  // Delimiter index 0 gives the comma seen in the expected files. The exp rows choose the exported
  // columns in order: barcode, then Counts.
  std::filesystem::create_directories(dir.file("out"));
  FFormSet->Estorepath->setText(QString::fromStdString(dir.file("out")));
  FFormSet->cbDelimiter->setCurrentIndex(0);
  Exec("INSERT INTO exp (field, content) VALUES ('barcode', 'barcode'), ('Counts', 'Counts')");
  // Both uploads happen before the timer runs, so one timer run must export two queued bills.
  EXPECT_EQ(Upload("3", StockTakeJs({{"A1", "1"}, {"A2", "2"}})).body, kDone);
  EXPECT_EQ(Upload("3", StockTakeJs({{"B1", "3"}})).body, kDone);
  RunExportTimer();
  // Each bill gets its own file with CRLF line ends, and the two file names differ even though
  // they are written in one timer run.
  EXPECT_EQ(qvtest::ReadFile(dir.file("out/PD20261214123456.TXT")), "A1,1\r\nA2,2\r\n");
  EXPECT_EQ(qvtest::ReadFile(dir.file("out/PD20261214123457.TXT")), "B1,3\r\n");
  // Exactly two files are written and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")), {}), 2);
}

// Form_main is pointed at this window so that export messages reach its linfo label.
TEST_F(LocalScanStoreTest, AStockTakeExportThatCannotBeWrittenIsShownAndLogged) {
  std::unique_ptr<TForm_main> window(new TForm_main());
  Form_main = window.get();
  window->linfo->setText("before");
  Exec("INSERT INTO exp (field, content) VALUES ('barcode', 'barcode')");
  // A blank folder means no export: nothing is said.
  FFormSet->Estorepath->setText("  ");
  // With a folder of blanks only, the label keeps "before" and the log has no failure line.
  EXPECT_EQ(Upload("3", StockTakeJs({{"A1", "1"}})).body, kDone);
  RunExportTimer();
  EXPECT_EQ(window->linfo->text().toStdString(), "before");
  EXPECT_EQ(Log().find("盘点导出失败"), std::string::npos);

  // This folder does not exist, so the export write fails.
  FFormSet->Estorepath->setText(QString::fromStdString(dir.file("missing")));
  EXPECT_EQ(Upload("3", StockTakeJs({{"A2", "1"}})).body, kDone);
  // The bill number is read back because the failure log line ends with it.
  const auto billNos = Rows("SELECT BillNo FROM PdBill WHERE BarCode = 'A2'");
  ASSERT_EQ(billNos.size(), 1u);
  RunExportTimer();
  // The message is the failure text, then the file path, then ": " and the system error text. It
  // is shown on the label and logged with "----<bill number>".
  const std::string text =
      "盘点导出失败：" + dir.file("missing/PD20261214123456.TXT") + ": No such file or directory";
  EXPECT_EQ(window->linfo->text().toStdString(), text);
  EXPECT_NE(Log().find("\r\n" + text + "----" + billNos[0] + "\r\n"), std::string::npos);
  // The export never creates the missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// For vendors, customers and goods alike, a line whose code is already stored leaves the stored
// row untouched (its name stays "old"), and a new code sent twice is stored once.
TEST_F(LocalScanStoreTest, MasterDataUploadsSkipKnownCodes) {
  Exec("INSERT INTO vendor (VendorCode, VendorName) VALUES ('V1', 'old')");
  Exec("INSERT INTO Customer (CustCode, CustName) VALUES ('C1', 'old')");
  Exec("INSERT INTO Goods (BarCode, PluName) VALUES ('G1', 'old')");
  struct Case {
    const char* type;
    std::string line1, line2;  // line1 repeats a stored code
    const char* query;
    std::vector<std::string> rows;
  };
  // Price given as the string "3" and Jprice as 1.5 are both stored as numbers. The vendor lrtime
  // and the goods PluCode stay empty because no line supplies them.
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
    // Each upload sends line1, then line2 twice, so both the stored-code check and the
    // within-upload check are exercised.
    const std::string js =
        R"({"BillType":"","goodsdetail":[)" + c.line1 + "," + c.line2 + "," + c.line2 + "]}";
    EXPECT_EQ(Upload(c.type, js).body, kDone);
    EXPECT_EQ(Rows(c.query), c.rows);
  }
}

TEST_F(LocalScanStoreTest, ALineThatCannotBeReadStoresNothingOfTheUpload) {
  const std::string v1 = R"({"VendorCode":"V1","VendorName":"a","Tel":"","Address":"","Remark":""})";
  const std::string v3 = R"({"VendorCode":"V3","VendorName":"c","Tel":"","Address":"","Remark":""})";
  const std::string noRemark = R"({"VendorCode":"V2","VendorName":"b","Tel":"","Address":""})";
  const std::string v2 = R"({"VendorCode":"V2","VendorName":"b","Tel":"","Address":"","Remark":""})";
  // The error reply counts lines from 1 and names the missing member. Although the V1 line before
  // the bad line is well formed, nothing is stored.
  EXPECT_EQ(Upload("5", R"({"BillType":"","goodsdetail":[)" + v1 + "," + noRemark + "," + v3 + "]}").body,
            R"({"code":-1,"msg":"Line 2 of \"goodsdetail\" has no member \"Remark\""})");
  EXPECT_EQ(Rows("SELECT count(*) FROM vendor")[0], "0");
  // A rejected upload must leave no transaction open.
  EXPECT_FALSE(conn->InTransaction());
  // Sent again with the line mended, the whole upload is stored.
  EXPECT_EQ(Upload("5", R"({"BillType":"","goodsdetail":[)" + v1 + "," + v2 + "," + v3 + "]}").body, kDone);
  // The same upload with the line mended stores all three codes, in order.
  EXPECT_EQ(Rows("SELECT VendorCode FROM vendor ORDER BY id"), (std::vector<std::string>{"V1", "V2", "V3"}));
}

// The JSON text carries "%26", but both the stored bar code and the logged line hold "&".
TEST_F(LocalScanStoreTest, EscapedAmpersandInJsIsStoredAsAmpersand) {
  EXPECT_EQ(Upload("1", R"({"goodsdetail":[)" + StockInLine("A%26B", "12:00:00") + "]}").body, kDone);
  EXPECT_EQ(Rows("SELECT BarCode FROM InBill"), std::vector<std::string>{"A&B"});
  EXPECT_NE(Log().find("\"BarCode\":\"A&B\""), std::string::npos);
}

// Every kind of upload, refused by the database at its middle line and sent again once the database
// takes it: the failure stores nothing (a stock-take hands no bill over), the resend stores the upload once.
TEST_F(LocalScanStoreTest, AnUploadTheDatabaseRefusesMidwayIsStoredWholeOnItsResend) {
  // Each case names the table and the column that the refusing trigger tests, plus a captureless
  // lambda, which converts to the function pointer, that builds a line for a given key.
  struct Case {
    const char* type;
    const char* table;
    const char* key;  // the column the refusal looks at
    std::string (*line)(const std::string& key);
  };
  const Case cases[] = {
      {"1", "InBill", "BarCode", [](const std::string& k) { return StockInLine(k, "14:00:00"); }},
      {"2", "OutBill", "BarCode",
       [](const std::string& k) {
         return R"({"UpBillNo":"O1","LrDate":"2026-12-14","LrTime":"14:00:00","BarCode":")" + k +
                R"(","CustCode":"C1","CustName":"乙","PluName":"水","Spec":"","Unit":"","Remark":"","Counts":1})";
       }},
      {"3", "PdBill", "BarCode",
       [](const std::string& k) {
         return R"({"UpBillNo":"","LrDate":"2026-12-14","LrTime":"14:00:00","VendorCode":"V","VendorName":"N",)"
                R"("BarCode":")" +
                k + R"(","PluName":"面包","Spec":"","Unit":"","Remark":"","Counts":6})";
       }},
      {"5", "vendor", "VendorCode",
       [](const std::string& k) {
         return R"({"VendorCode":")" + k + R"(","VendorName":"a","Tel":"","Address":"","Remark":""})";
       }},
      {"6", "Customer", "CustCode",
       [](const std::string& k) {
         return R"({"CustCode":")" + k + R"(","CustName":"a","Tel":"","Address":"","Remark":""})";
       }},
      {"7", "Goods", "BarCode",
       [](const std::string& k) {
         return R"({"BarCode":")" + k +
                R"(","PluName":"a","Spec":"","Unit":"","Jprice":1,"Price":2,"Remark":""})";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string table = c.table, key = c.key;
    // The trigger refuses only K2, the middle line, so K1 has already been inserted when the
    // refusal comes. The count of zero that follows proves K1 was rolled back.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " WHEN NEW." + key +
         " = 'K2' BEGIN SELECT RAISE(ABORT, 'bad line'); END");
    const std::string js =
        R"({"BillType":"","goodsdetail":[)" + c.line("K1") + "," + c.line("K2") + "," + c.line("K3") + "]}";
    // The reply carries the trigger's own message text.
    EXPECT_EQ(Upload(c.type, js).body, R"({"code":-1,"msg":"bad line"})");
    EXPECT_EQ(Rows("SELECT count(*) FROM " + table)[0], "0");
    EXPECT_FALSE(conn->InTransaction());
    ProcessMainThreadQueue();
    // A failed stock-take must hand no bill number to the settings form.
    EXPECT_TRUE(FFormSet->ABillNo.isEmpty());

    Exec("DROP TRIGGER refuse");
    // After the trigger is dropped, the identical upload is stored once, in line order.
    EXPECT_EQ(Upload(c.type, js).body, kDone);
    EXPECT_EQ(Rows("SELECT " + key + " FROM " + table + " ORDER BY id"),
              (std::vector<std::string>{"K1", "K2", "K3"}));
    ProcessMainThreadQueue();
    EXPECT_EQ(FFormSet->ABillNo.isEmpty(), c.type != std::string("3"));  // only a stock-take hands over
    // Cleared so that the next case starts from an empty list.
    FFormSet->ABillNo.clear();
  }
}

// Dropping the table makes the insert fail inside the engine. The reply quotes the engine's
// message and the transaction is closed.
TEST_F(LocalScanStoreTest, ADatabaseErrorFailsTheUploadWithTheEngineText) {
  Exec("DROP TABLE Customer");
  Reply r =
      Upload("6", R"({"BillType":"","goodsdetail":[{"CustCode":"C","CustName":"","Tel":"","Address":"",)"
                  R"("Remark":""}]})");
  EXPECT_EQ(r.body, R"({"code":-1,"msg":"no such table: Customer"})");
  EXPECT_FALSE(conn->InTransaction());
}

// With Linenumber 5 only rows 6 and 7 are returned. Each row's Linenumber is its position counted
// from 1, and every value, the numbers included, is sent as a string.
TEST_F(LocalScanStoreTest, DownloadHandsOutRowsAboveTheLineNumber) {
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
  // Each download is logged as "<type>----<linenumber>".
  EXPECT_NE(Log().find("2----5\r\n"), std::string::npos);
}

TEST_F(LocalScanStoreTest, DownloadOfEachKindAndItsEscaping) {
  // The vendor row holds an ampersand and a percent sign in its name, and a quote, a backslash, a
  // tab and control character 1 in its address.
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
  // In the reply, "&" appears as "%%26" and "%" as "%%". The quote, backslash and tab get JSON
  // escapes, and character 1 is passed through raw.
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
  // Type 0 returns vendors, 1 customers, 3 stores and 4 staffs. Linenumber 1 on the one-row staffs
  // table gives an empty list, and unknown types give an empty body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", c.type}, {"Linenumber", c.linenumber}}).body, c.body);
  }
  // Even a download of an unknown type is logged.
  EXPECT_NE(Log().find("\r\n9----0\r\n"), std::string::npos);
  EXPECT_NE(Log().find("\r\n1----0\r\n"), std::string::npos);  // "x" reads as 0
}

// With no Linenumber field the request is logged with 0. The engine error is then logged as a
// second line under the same type.
TEST_F(LocalScanStoreTest, DownloadDatabaseErrorIsRepliedAndLogged) {
  Exec("DROP TABLE staffs");
  EXPECT_EQ(Call("/QVAPI/Zelsync", {{"DownloadType", "4"}}).body,
            R"({"code":-1,"msg":"no such table: staffs"})");
  EXPECT_NE(Log().find("4----0\r\n4----no such table: staffs\r\n"), std::string::npos);
}

TEST_F(LocalScanStoreTest, ADayLogThatCannotBeWrittenNeverStopsARequest) {
  // A file stands where the day-log folder should be, so the folder cannot be created.
  qvtest::WriteFile(dir.file("Log20261214"), "a file where the folder should be");
  // WriteZelLog reports the failure in its returned text instead of throwing.
  EXPECT_EQ(WriteZelLog("a", "b").rfind("ERROR: 无法创建日志目录: ", 0), 0u);
  // The upload is still answered and stored even though its log line cannot be written.
  EXPECT_EQ(Upload("1", R"({"goodsdetail":[)" + StockInLine("L1", "13:00:00") + "]}").body, kDone);
  EXPECT_EQ(Rows("SELECT count(*) FROM InBill")[0], "1");
}

}  // namespace
