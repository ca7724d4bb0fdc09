// The download of bills and master data against a fake cloud service: each kind with rows already present,
// refusals and bad rows in the middle of a run, the marks before and after, and the older download.
#include <map>

#include "CloudTestFixture.h"
#include "shell/CloudDownload.h"

namespace {

using qvtest::FakeCloudServer;
using qvtest::FakeReply;
using qvtest::FakeRequest;
using Table = std::vector<std::vector<std::string>>;

// Builds on the shared cloud fixture with three helpers: a fake server handler keyed by the
// request's ID field, a reader of the kinds asked for in the order the server saw them, and one
// complete download run started from the main form's button handler.
class DownloadTest : public qvtest::CloudTest {
 protected:
  // Answers InOutdown2026 and InOutdown by the requested ID.
  void ReplyByKind(std::map<std::string, std::string> byKind) {
    // The map is captured by value, so the handler keeps its own copy after this call returns. Any
    // ID not in the map gets a success reply with no rows, so a case only has to list the kinds it
    // cares about.
    server_->SetHandler([byKind](const FakeRequest& r) {
      auto it = byKind.find(r.Field("ID"));
      return FakeReply{200, it == byKind.end() ? R"({"code":"1","goodsdetail":[]})" : it->second};
    });
  }
  // Collects the ID field of each request to one operation, in arrival order. The default is the
  // current download; the older download sends InOutdown instead.
  std::vector<std::string> AskedKinds(const std::string& operation = "InOutdown2026") {
    std::vector<std::string> kinds;
    for (const auto& r : server_->Requests(operation)) kinds.push_back(r.Field("ID"));
    return kinds;
  }
  // Calls the click handler directly instead of clicking with the mouse. It then waits for the
  // background runs, so the assertions that follow see the finished run's rows, marks and labels.
  void Download() {
    Form_main->GPCharYunClick();
    WaitForRuns();
  }
};

TEST_F(DownloadTest, StoresTheRowsOfEachKindThatAreNotPresent) {
  // One local bill line, one vendor and one goods row exist before the run, so the expectations
  // show which downloaded rows count as already present.
  Exec(
      "insert into InBill (BillNo, BillType, LrDate, LrTime, BarCode, Counts) values "
      "('L1', '入库', '2026-01-01', '08:00:00', 'B1', 1);"
      "insert into vendor (VendorCode, VendorName, Tel, Address) values ('V1', 'Local name', 'local', "
      "'here');"
      "insert into Goods (PluCode, BarCode, PluName) values ('P1', 'B1', 'Pen')");
  // The goods reply comes after the clock has moved on: the mark stays the run's start.
  server_->SetHandler([this](const FakeRequest& r) {
    // Judged by the tables checked below, kind 0 fills InBill, 1 OutBill, 2 vendor, 3 Customer and
    // 4 Goods. C1 has the same date, time and barcode as the local L1 and is not stored. C2 comes
    // twice and is stored once. C3 sends its count as text (stored as 2.5) and C4 sends none
    // (stored as 0).
    static const std::map<std::string, std::string> kReplies = {
        {"0", R"({"code":"1","goodsdetail":[
            {"BillNo":"C1","LrDate":"2026-01-01","LrTime":"08:00:00","BarCode":"B1","Counts":9},
            {"BillNo":"C2","LrDate":"2026-01-02","LrTime":"09:00:00","VendorCode":"V1","VendorName":"Ven",
             "BarCode":"B2","PluName":"Cup","Spec":null,"Unit":"u","id":7,"Remark":"r","Counts":2.5},
            {"BillNo":"C2","LrDate":"2026-01-02","LrTime":"09:00:00","BarCode":"B2","Counts":2.5},
            {"BillNo":"C3","LrDate":"2026-01-02","LrTime":"10:00:00","BarCode":"B3","Counts":"2.5"},
            {"BillNo":"C4","LrDate":"2026-01-02","LrTime":"11:00:00","BarCode":"B4"}]})"},
        {"1", R"({"code":1,"goodsdetail":[{"BillNo":"O1","LrDate":"2026-01-03","LrTime":"08:00:00",
            "CustCode":"K1","CustName":"Cust","BarCode":"B2","id":"3","Counts":1}]})"},
        {"2", R"({"code":"1","goodsdetail":[
            {"VendorCode":"V1","VendorName":"Cloud name","Tel":"t","Remark":"","Address":"a"},
            {"VendorCode":"V2","VendorName":"New","Tel":"t2","Remark":"rm","Address":"a2"}]})"},
        {"3", R"({"code":"1","goodsdetail":[]})"},
        {"4", R"({"code":"1","goodsdetail":[{"PluCode":"P1","BarCode":"B1","PluName":"Pen"},
            {"PluCode":"P2","BarCode":"B1","PluName":"Pencil","GCount":"5","Remark":"rm"}]})"},
    };
    // The clock moves only while kind 4 is answered, which is the last request. This separates the
    // time shown on the label (12:40) from the stored mark, which stays at the run's start.
    if (r.Field("ID") == "4") SetClock({2026, 12, 14, 12, 40, 0, 0});
    return FakeReply{200, kReplies.at(r.Field("ID"))};
  });
  LogIn();
  Download();

  auto requests = server_->Requests("InOutdown2026");
  // One request per kind, asked in the order 0 to 4.
  ASSERT_EQ(AskedKinds(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // The current download sends a Timestamp just before ID and no LastSyncTime, unlike the older
  // download further down.
  EXPECT_EQ(requests[0].FieldNames(),
            (std::vector<std::string>{"appid", "usercode", "username", "mastermobile", "submobile",
                                      "Linenumber", "Timestamp", "ID"}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.Field("Timestamp"), "1672502400000");  // a fresh database: the fallback mark
    EXPECT_EQ(r.Field("usercode"), "u1");
    EXPECT_EQ(r.Field("Linenumber"), "");
  }
  // Stored lines get BillType 入库 and take the reply's id as Linenumber (C2's id 7 becomes "7"). A
  // null Spec and absent fields are stored as empty strings, while the local row's unset columns
  // stay null (shown as <null>).
  EXPECT_EQ(
      Rows("select BillNo, BillType, LrDate, LrTime, VendorCode, VendorName, BarCode, PluName, Spec, Unit, "
           "Remark, Counts, Linenumber from InBill order by id"),
      (Table{{"L1", "入库", "2026-01-01", "08:00:00", "<null>", "<null>", "B1", "<null>", "<null>", "<null>",
              "<null>", "1", "<null>"},
             {"C2", "入库", "2026-01-02", "09:00:00", "V1", "Ven", "B2", "Cup", "", "u", "r", "2.5", "7"},
             {"C3", "入库", "2026-01-02", "10:00:00", "", "", "B3", "", "", "", "", "2.5", ""},
             {"C4", "入库", "2026-01-02", "11:00:00", "", "", "B4", "", "", "", "", "0", ""}}));
  // A numeric code 1 is accepted like the string "1", and the string id "3" becomes Linenumber 3.
  // BillType is 出库.
  EXPECT_EQ(Rows("select BillNo, BillType, CustCode, CustName, BarCode, Counts, Linenumber from OutBill"),
            (Table{{"O1", "出库", "K1", "Cust", "B2", "1", "3"}}));
  // The vendor V1, already present, keeps its local name, Tel and Address; the cloud's values are
  // not written over them. V2 is added. Downloaded vendors keep a null lrtime.
  EXPECT_EQ(Rows("select VendorCode, VendorName, Tel, Remark, Address, lrtime from vendor order by id"),
            (Table{{"V1", "Local name", "local", "<null>", "here", "<null>"},
                   {"V2", "New", "t2", "rm", "a2", "<null>"}}));
  // An empty goodsdetail for kind 3 adds no customers.
  EXPECT_TRUE(Rows("select * from Customer").empty());
  // P2 is stored even though it shares barcode B1 with P1, while P1 itself, already present, is
  // not duplicated. The GCount text "5" comes out as 5.
  EXPECT_EQ(Rows("select PluCode, BarCode, PluName, GCount, Remark from Goods order by id"),
            (Table{{"P1", "B1", "Pen", "<null>", "<null>"}, {"P2", "B1", "Pencil", "5", "rm"}}));

  // The mark is the run's start, not the later time set during the kind 4 reply.
  EXPECT_EQ(Mark("ALL"), qvtest::kClockStartMark);
  EXPECT_EQ(Form_main->Lsycn->text(), QStringLiteral("同步时间：2026-12-14 12:40:00"));
  // A successful run clears the progress label and opens no message box.
  EXPECT_EQ(Form_main->LblSycn->text(), "");
  EXPECT_TRUE(boxes_.empty());

  // The next run asks from the previous run's start and stores nothing twice.
  Download();
  requests = server_->Requests("InOutdown2026");
  // The second run sends five more requests, one per kind again.
  ASSERT_EQ(requests.size(), 10u);
  // Every request of the second run asks from the first run's start mark instead of the fallback.
  for (size_t i = 5; i < 10; ++i) EXPECT_EQ(requests[i].Field("Timestamp"), qvtest::kClockStartMark);
  // The replies are the same, including the duplicated C2 and P2, yet the counts stay at 4 and 2.
  EXPECT_EQ(Rows("select count(*) from InBill"), (Table{{"4"}}));
  EXPECT_EQ(Rows("select count(*) from Goods"), (Table{{"2"}}));
}

// In each case kind 0 stores one InBill row and kind 1 one OutBill row before the failure, so the
// checks show both what was kept and where asking stopped.
TEST_F(DownloadTest, ARunEndsAtARefusalOrABadRowAndKeepsWhatItStored) {
  // These rows have no BillNo; they are stored by date, time and barcode alone.
  const std::string kIn = R"({"code":"1","goodsdetail":[{"LrDate":"d","LrTime":"t","BarCode":"IN"}]})";
  const std::string kOut = R"({"code":"1","goodsdetail":[{"LrDate":"d","LrTime":"t","BarCode":"OUT"}]})";
  // For each case: the replies by kind, the kinds expected to be asked, the message-box texts, and
  // the progress label left behind.
  struct Case {
    std::string name;
    std::map<std::string, std::string> replies;
    std::vector<std::string> asked;
    std::vector<QString> boxes;
    std::string progress;
  } cases[] = {
      {"refused with a message",
       {{"0", kIn}, {"1", kOut}, {"2", R"({"code":"-1","msg":"没有权限","goodsdetail":[]})"}},
       {"0", "1", "2"},
       {QStringLiteral("提示：没有权限")},
       "出库数据开始同步"},
      {"refused without a message",
       {{"0", kIn}, {"1", kOut}, {"2", R"({"code":-1,"goodsdetail":[]})"}},
       {"0", "1", "2"},
       {QStringLiteral("提示：请求失败")},
       "出库数据开始同步"},
      {"refused without rows",
       {{"0", kIn}, {"1", kOut}, {"2", R"({"code":"-1","msg":"x"})"}},
       {"0", "1", "2"},
       {},
       "出库数据开始同步"},
      {"not a success",
       {{"0", kIn}, {"1", kOut}, {"2", R"({"code":"0","msg":"x","goodsdetail":[]})"}},
       {"0", "1", "2"},
       {},
       "出库数据开始同步"},
      {"no JSON",
       {{"0", kIn}, {"1", kOut}, {"2", "<html>busy</html>"}},
       {"0", "1", "2"},
       {},
       "出库数据开始同步"},
      {"counts no number",
       {{"0", kIn}, {"1", R"({"code":"1","goodsdetail":[{"LrDate":"d","LrTime":"t","BarCode":"OUT"},
                  {"LrDate":"d","LrTime":"t2","BarCode":"X","Counts":"abc"}]})"}},
       {"0", "1"},
       {},
       "出库数据开始同步"},
      {"row no object",
       {{"0", kIn}, {"1", R"({"code":"1","goodsdetail":[{"LrDate":"d","LrTime":"t","BarCode":"OUT"},"x"]})"}},
       {"0", "1"},
       {},
       "出库数据开始同步"},
  };
  // Logged in once; each case then runs a fresh download against its own replies.
  LogIn();
  for (const auto& c : cases) {
    // Clears the bills so the row checks see only this case's rows.
    Exec("delete from InBill; delete from OutBill");
    boxes_.clear();
    // Counting every request works as an offset into the download requests only while no other
    // operation has been sent in this test.
    size_t before = server_->Requests().size();
    ReplyByKind(c.replies);
    Download();
    std::vector<std::string> asked = AskedKinds();
    // The cast gives the signed offset that iterator arithmetic takes.
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(BoxTexts(), c.boxes) << c.name;
    // Rows stored before the refusal or the bad row stay in the table; a failed run does not
    // remove them.
    EXPECT_EQ(Rows("select BarCode from InBill"), (Table{{"IN"}})) << c.name;
    EXPECT_EQ(Rows("select BarCode from OutBill"), (Table{{"OUT"}})) << c.name;
    // A run that does not finish writes no mark.
    EXPECT_EQ(Mark("ALL"), "") << c.name;
    EXPECT_EQ(Form_main->LblSycn->text().toStdString(), c.progress) << c.name;
    // The last-sync label keeps its text from before the run.
    EXPECT_EQ(Form_main->Lsycn->text(), QStringLiteral("上次同步时间：2022-01-01")) << c.name;
  }

  // The service down: the run ends silently.
  boxes_.clear();
  // Points the client at a port with no listener, so the request itself fails.
  cloud::SetCloudPortForTesting(FakeCloudServer::UnusedPort());
  Download();
  // A failed connection shows no box, unlike a refusal with a message.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Form_main->LblSycn->text(), QStringLiteral("数据开始同步"));
  EXPECT_EQ(Mark("ALL"), "");
}

// Both the download button and the title label open the login dialog instead of downloading while
// nobody is logged in.
TEST_F(DownloadTest, NotLoggedInShowsTheLoginDialog) {
  QTest::mouseClick(Form_main->GPCharYun, Qt::LeftButton);
  ASSERT_NE(flogin, nullptr);
  // The dialog is hidden so that the second click can be seen to show it again.
  flogin->hide();
  QTest::mouseClick(Form_main->MainTileLab, Qt::LeftButton);
  WaitForRuns();
  ASSERT_NE(flogin, nullptr);
  EXPECT_TRUE(flogin->isVisible());
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_EQ(Form_main->LblSycn->text(), "");
  // When logged in, the title click sets the title to "00" (see the older download test). It does
  // not do so here.
  EXPECT_NE(Form_main->windowTitle(), "00");
}

TEST_F(DownloadTest, TheOlderDownload) {
  // SyncTime gives kind 12 its own mark, and 'all' holds a value that the run replaces. The
  // existing OutBill row matches one downloaded row. The trigger makes inserting customer BAD
  // fail.
  Exec(
      "insert into SyncTime (SyncName, LastSyncTime) values ('12', '2024-05-01 10:00:00'), ('all', 'x');"
      "insert into OutBill (LrDate, LrTime, BarCode) values ('d', 't', 'B5');"
      "create trigger refuse before insert on Customer when new.CustCode = 'BAD' "
      "begin select raise(abort, 'customer refused'); end;");
  // Kind 10 has a blank barcode, which is skipped, and a count of "x", stored as 0; here that does
  // not end the run, unlike the current download. Kind 12 is refused, yet kind 13 is still asked.
  ReplyByKind({
      {"10",
       R"({"code":"1","goodsdetail":[{"BillNo":"N1","LrDate":"d","LrTime":"t1","BarCode":"B1","Counts":"3"},
          {"LrDate":"d","LrTime":"t","BarCode":"  "},
          {"BillNo":"N2","LrDate":"d","LrTime":"t2","BarCode":"B2","Counts":"x"}]})"},
      {"11", R"({"code":"1","goodsdetail":[{"LrDate":"d","LrTime":"t","BarCode":"B5","Counts":1},
          {"BillNo":"U1","LrDate":"d","LrTime":"t","BarCode":"B6","CustCode":"K1","Counts":2}]})"},
      {"12", R"({"code":"-1","msg":"x","goodsdetail":[]})"},
      {"13", R"({"code":"1","goodsdetail":[{"CustCode":"BAD","CustName":"b"},
          {"CustCode":"C2","CustName":"Cust","Tel":"1","Remark":"r","Adress":"Road 1","Address":"not read"},
          {"CustCode":" ","CustName":"skipped"}]})"},
  });
  LogIn();
  QTest::mouseClick(Form_main->MainTileLab, Qt::LeftButton);
  // The title changes as soon as the click is handled, before the runs finish.
  EXPECT_EQ(Form_main->windowTitle(), "00");
  WaitForRuns();

  auto requests = server_->Requests("InOutdown");
  ASSERT_EQ(AskedKinds("InOutdown"), (std::vector<std::string>{"10", "11", "12", "13"}));
  // The older download sends LastSyncTime last and no Timestamp.
  EXPECT_EQ(requests[0].FieldNames(),
            (std::vector<std::string>{"appid", "usercode", "username", "mastermobile", "submobile",
                                      "Linenumber", "ID", "LastSyncTime"}));
  // A kind without its own SyncTime row asks from the fallback "2000-01-01 00:00:00". Kind 12,
  // which has one, asks from "2024-05-01 10:00:00".
  EXPECT_EQ(requests[0].Field("LastSyncTime"), "2000-01-01 00:00:00");
  EXPECT_EQ(requests[1].Field("LastSyncTime"), "2000-01-01 00:00:00");
  EXPECT_EQ(requests[2].Field("LastSyncTime"), "2024-05-01 10:00:00");
  EXPECT_EQ(requests[3].Field("LastSyncTime"), "2000-01-01 00:00:00");

  EXPECT_EQ(Rows("select BillNo, BillType, BarCode, Counts from InBill order by id"),
            (Table{{"N1", "入库", "B1", "3"}, {"N2", "入库", "B2", "0"}}));
  // The downloaded row that matches the existing B5 line is not stored a second time; only U1 is
  // added.
  EXPECT_EQ(Rows("select BillNo, BillType, BarCode, CustCode, Counts from OutBill order by id"),
            (Table{{"<null>", "<null>", "B5", "<null>", "<null>"}, {"U1", "出库", "B6", "K1", "2"}}));
  // Only C2 is stored. Its address is read from "Adress", not "Address". BAD's refused insert does
  // not stop C2 from being stored, and the blank code " " is skipped.
  EXPECT_EQ(Rows("select CustCode, CustName, Tel, Remark, Address from Customer"),
            (Table{{"C2", "Cust", "1", "r", "Road 1"}}));
  // Stock-in sets the row index (0, then 2); stock-out appends the index of each new row (1).
  EXPECT_EQ(Form_main->MainTileLab->text(), "21");
  // The refusal of kind 12 and the failed insert each open one box, in that order. The second box
  // carries the trigger's message.
  auto texts = BoxTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], QStringLiteral("提示：x"));
  EXPECT_TRUE(texts[1].contains("customer refused")) << texts[1].toStdString();

  EXPECT_EQ(Form_main->Lsycn->text(), QStringLiteral("同步时间：2026-12-14 12:34:56"));
  // The older download writes its mark under "all", which is a separate key from the current
  // download's "ALL". It writes the mark even though kind 12 was refused.
  EXPECT_EQ(Mark("all"), "2026-12-14 12:34:56");
  EXPECT_EQ(Mark("ALL"), "");
  EXPECT_EQ(Form_main->LblSycn->text(), "");
}

}  // namespace
