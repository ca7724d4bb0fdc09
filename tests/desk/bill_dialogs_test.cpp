// The stock-in and stock-out dialogs on a real database file with a fixed clock: what a save stores, the
// numbers that refuse a save, unique bill numbers, the keys, the two failure messages, and saves while
// the scanning app uploads over loopback HTTP.
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <future>

#include "DeskTestFixture.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "desk/DeskBill.h"
#include "desk/UAddIn.h"
#include "desk/UAddOut.h"
#include "desk/UInList.h"
#include "desk/UOutList.h"
#include "platform/MainThread.h"
#include "service/HttpServer.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanStore.h"
#include "service/ServerRequest.h"
#include "shell/LocalScanStore.h"

namespace {

class BillDialogs : public qvtest::DeskFixture {
 protected:
  // Chains to the base fixture first, because the clock hook only matters once the database and
  // dialog handlers exist. The lambda captures `this` and reads `clock` on every call, so a test
  // that changes `clock` partway through moves the time of all later saves.
  void SetUp() override {
    DeskFixture::SetUp();
    SetLocalClockForTesting([this] { return clock; });
  }
  void TearDown() override {
    // Clears the hook before the base tear-down, so no later test reads a `clock` member of a
    // destroyed fixture.
    SetLocalClockForTesting({});
    DeskFixture::TearDown();
  }

  // One dialog line as texts, in the order `Fill` writes them; `party` is both the vendor and the
  // customer name.
  struct Line {
    QString barCode, name, party, spec, unit, jPrice, price, counts, remark;
  };
  // `party` is written to both `eVendorName` and `eCustName`, so one `Line` serves the stock-in
  // and the stock-out dialog. A name that the dialog lacks is skipped, because `findChild` finds
  // nothing.
  static void Fill(TDeskEditDialog* d, const Line& l) {
    auto set = [d](const char* name, const QString& v) {
      if (auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(name))) e->setText(v);
    };
    set("eBarCode", l.barCode);
    set("ePluName", l.name);
    set("eVendorName", l.party);
    set("eCustName", l.party);
    set("Espec", l.spec);
    set("Eunit", l.unit);
    set("eJPrice", l.jPrice);
    set("EPrice", l.price);
    set("ECounts", l.counts);
    set("ERemark", l.remark);
  }
  // Adds a line through the list's 新增; true when the dialog stayed open.
  template <class List>
  bool Add(List& list, const Line& l) {
    // `scGPButton32Click` is the save. The result is `WithDialog`'s "still open": false means the
    // save closed the dialog, true means it refused or stored nothing.
    return WithDialog([&] { list.dxBarLargeButton2Click(); },
                      [&](TDeskEditDialog* d) {
                        Fill(d, l);
                        d->scGPButton32Click();
                      });
  }

  // Stock-in numbers taken from this reading are the digits with milliseconds, 20251018104205837.
  // Stock-out numbers stop at the second, 20251018104205.
  LocalDateTime clock{2025, 10, 18, 10, 42, 5, 837};
};

TEST_F(BillDialogs, StockInSavesStoreTheLineAsTypedWithExactAmountsAndUniqueNumbers) {
  TFInList list;
  EXPECT_FALSE(Add(list, {"6901", "苹果", "东方", "500g", "袋", "2.5", "4", "3", "r"}));
  // Amount is Counts times JPrice, 3 × 2.5 = 7.5, and Total is Counts times Price, 3 × 4 = 12.
  // VendorCode stays empty, because only the name is typed.
  EXPECT_EQ(
      Rows("select BillNo,BillType,LrDate,LrTime,VendorCode,VendorName,BarCode,PluName,Spec,Unit,Remark,"
           "Counts,JPrice,Price,Amount,Total from InBill"),
      std::vector<std::string>{
          "20251018104205837|入库|2025-10-18|10:42:05||东方|6901|苹果|500g|袋|r|3|2.5|4|7.5|12"});
  // The same clock reading again, and a number an uploaded line already holds: each moves on.
  Exec("insert into InBill(BillNo,BarCode) values('20251018104205839','up')");
  // The clock still reads …837, which is taken, so this line gets …838. The next save skips …839,
  // which the uploaded row holds, and gets …840.
  EXPECT_FALSE(Add(list, {"6902", "", "", "", "", "", "", "", ""}));
  // Amount here is 3 × 0.1. The check below with `Amount = 0.3` shows the stored value equals the
  // literal 0.3 exactly.
  EXPECT_FALSE(Add(list, {"6903", "", "", "", "", "0.1", "", "3", ""}));
  // A barcode of three spaces counts as given and is stored untrimmed. Only a truly empty barcode
  // stores nothing, as the end of this test shows.
  EXPECT_FALSE(Add(list, {"   ", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(Rows("select BillNo,BarCode,Counts,Amount,Total from InBill where id>1 order by id"),
            (std::vector<std::string>{"20251018104205839|up|||", "20251018104205838|6902||0|0",
                                      "20251018104205840|6903|3|0.3|0", "20251018104205841|   ||0|0"}));
  EXPECT_EQ(Rows("select count(*) from InBill where Amount = 0.3"), std::vector<std::string>{"1"});
  EXPECT_TRUE(boxes.empty());

  // A number text that is none refuses the save, the first in tab order; nothing is stored.
  const std::vector<std::pair<Line, QString>> refused = {
      {{"x", "", "", "", "", "1.2.3", ".", ".", ""}, "进价不是有效的数字"},
      {{"x", "", "", "", "", "1", ".", "1.2.3", ""}, "售价不是有效的数字"},
      {{"x", "", "", "", "", " 1 ", "2", "1.2.3", ""}, "数量不是有效的数字"},
  };
  // In each case several texts are invalid, and the message names the first one in tab order:
  // JPrice, then Price, then Counts. The third case shows that " 1 " with surrounding spaces
  // passes as a JPrice.
  for (const auto& [line, message] : refused) {
    boxes.clear();
    // true: after a refusal the dialog stays open.
    EXPECT_TRUE(Add(list, line));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, message);
  }
  // 5 = the first save, the inserted upload row and the three later saves; the refused lines added
  // none.
  EXPECT_EQ(Rows("select count(*) from InBill"), std::vector<std::string>{"5"});
  // An empty barcode stores nothing and shows nothing.
  boxes.clear();
  EXPECT_TRUE(Add(list, {"", "n", "", "", "", "", "", "", ""}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(BillDialogs, EditChangesTheLineButNotItsNumberDateOrVendorCode) {
  Exec(
      "insert into "
      "InBill(id,BillNo,BillType,LrDate,LrTime,VendorCode,VendorName,BarCode,PluName,Counts,JPrice,"
      "Price) values(1,'B1','入库','2025-01-02','03:04:05','V9','old','111','n',2,1.5,3)");
  TFInList list;
  list.id = "1";
  bool open = WithDialog([&] { list.EditBtnClick(); },
                         [&](TDeskEditDialog* d) {
                           // The edit dialog opens with the stored line's values.
                           EXPECT_EQ(d->findChild<QLineEdit*>("ECounts")->text(), "2");
                           EXPECT_EQ(d->findChild<QLabel*>("LabTitle")->text(), "入库修改");
                           Fill(d, {"   ", "", "", "", "", "", "", "", ""});
                           d->scGPButton32Click();
                           EXPECT_TRUE(d->isVisible());  // blanks only: nothing stored
                           // Counts is left empty and is stored as integer 0, so Amount and Total
                           // both become 0. Unlike a new line, this edit kept the barcode of
                           // spaces from being stored.
                           Fill(d, {"222", "m", "new", "s", "u", "2.5", "4", "", "r"});
                           d->scGPButton32Click();
                         });
  EXPECT_FALSE(open);
  // A finished edit clears the list's selection, so a second 修改 needs a new pick.
  EXPECT_TRUE(list.id.isEmpty());
  EXPECT_EQ(
      Rows("select BillNo,BillType,LrDate,LrTime,VendorCode,VendorName,BarCode,Counts,JPrice,Price,Amount,"
           "Total,typeof(Counts) from InBill"),
      std::vector<std::string>{"B1|入库|2025-01-02|03:04:05|V9|new|222|0|2.5|4|0|0|integer"});
}

TEST_F(BillDialogs, StockOutNumbersHaveFourteenDigitsAndStayUniqueWithinASecond) {
  TFOutList list;
  bool sawOne = false;
  WithDialog([&] { list.dxBarLargeButton2Click(); },
             [&](TDeskEditDialog* d) {
               // The new stock-out line starts with a count of 1. Nothing is saved here;
               // `WithDialog` closes the dialog.
               sawOne = d->findChild<QLineEdit*>("ECounts")->text() == "1";
               EXPECT_EQ(d->findChild<QLabel*>("LabTitle")->text(), "出库增加");
               EXPECT_NE(d->findChild<QLabel*>("ImgCust"), nullptr);
             });
  EXPECT_TRUE(sawOne);
  // Amount = 2.5 × 2 = 5 and Total = 2.5 × 3 = 7.5, as the last check shows.
  EXPECT_FALSE(Add(list, {"1", "a", "客户甲", "", "", "2", "3", "2.5", ""}));
  // Same clock second as the line before, so the number moves on to …104206.
  EXPECT_FALSE(Add(list, {"2", "b", "", "", "", "", "", "1", ""}));
  clock.second = 59;
  clock.minute = 59;
  clock.hour = 23;
  // With 23:59:59 already taken, the next number rolls over into the next day: 20251019000000.
  Exec("insert into OutBill(BillNo) values('20251018235959')");
  EXPECT_FALSE(Add(list, {"3", "c", "", "", "", "", "", "1", ""}));
  EXPECT_EQ(Rows("select BillNo,BillType,CustCode,CustName,BarCode,Amount,Total from OutBill order by id"),
            (std::vector<std::string>{"20251018104205|出库||客户甲|1|5|7.5", "20251018104206|出库|||2|0|0",
                                      "20251018235959||||||", "20251019000000|出库|||3|0|0"}));
}

TEST_F(BillDialogs, EnterMovesOnWrappingAndNeverSavesAndPriceKeysAreFiltered) {
  TFAddIn dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.ERemark->setFocus();
  // Return in the last edit wraps to the first edit instead of saving.
  QTest::keyClick(dialog.ERemark, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), dialog.eBarCode);
  dialog.eBarCode->setText("6901");
  QTest::keyClick(dialog.eBarCode, Qt::Key_Enter);
  EXPECT_EQ(QApplication::focusWidget(), dialog.ePluName);
  QTest::keyClick(dialog.ePluName, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), dialog.eVendorName);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(Rows("select count(*) from InBill"), std::vector<std::string>{"0"});
  for (QLineEdit* e : {dialog.eJPrice, dialog.EPrice, dialog.ECounts}) {
    e->setFocus();
    // Typing "-1,2.5a." keeps only digits and points, giving "12.5.". The minus, the comma and the
    // letter are dropped. A second point still gets through and is caught only at save.
    QTest::keyClicks(e, "-1,2.5a.");
    EXPECT_EQ(e->text(), "12.5.");
  }
  // Neither button can take the focus or be the default, so no Enter reaches them.
  EXPECT_EQ(dialog.CancalBtn->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(dialog.scGPButton32->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(dialog.scGPButton32->isDefault());
  dialog.close();
}

TEST_F(BillDialogs, DatabaseFailuresShowTheirMessagesAndStoreNothing) {
  TFInList in;
  Exec("create trigger refuse_in before insert on InBill begin select raise(abort, 'refused'); end");
  // The trigger aborts the insert: the dialog stays open and shows the database message.
  EXPECT_TRUE(Add(in, {"1", "", "", "", "", "", "", "", ""}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "错误");
  EXPECT_EQ(boxes[0].kind, DialogKind::Error);
  EXPECT_EQ(boxes[0].text, "数据库执行错误: refused");
  EXPECT_EQ(Rows("select count(*) from InBill"), std::vector<std::string>{"0"});

  boxes.clear();
  Exec("insert into OutBill(id,BillNo,BarCode) values(1,'O1','x')");
  Exec("create trigger refuse_out before update on OutBill begin select raise(abort, 'no update'); end");
  TFOutList out;
  out.id = "1";
  // A failed update takes another path from a failed insert. Its box has the application title and
  // names the error class, and the dialog stays open.
  bool open = WithDialog([&] { out.EditBtnClick(); },
                         [&](TDeskEditDialog* d) {
                           Fill(d, {"y", "", "", "", "", "", "", "", ""});
                           d->scGPButton32Click();
                         });
  EXPECT_TRUE(open);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, AppTitle());
  EXPECT_EQ(boxes[0].text, "UPDATE执行失败：no update\r\n错误类名：DacError");
  EXPECT_EQ(Rows("select BarCode from OutBill"), std::vector<std::string>{"x"});
}

}  // namespace

namespace {

namespace http = boost::beast::http;

// Each byte that `isalnum` rejects becomes %XX in upper-case hex, so a UTF-8 character becomes one
// triple per byte. Applied twice, "{" becomes "%7B" and then "%257B".
std::string Encoded(const std::string& text) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One stock-in upload of the scanning app over loopback; the body of the reply. Form values are decoded
// twice by the server, so they are encoded twice.
std::string UploadLine(uint16_t port, const std::string& barcode) {
  const std::string js = R"({"BillType":"","goodsdetail":[{"UpBillNo":"U1","LrDate":"2025-10-18",)"
                         R"("LrTime":"10:00:00","BarCode":")" +
                         barcode +
                         R"(","VendorCode":"P","VendorName":"甲","PluName":"水","Spec":"","Unit":"瓶",)"
                         R"("Remark":"","Counts":2}]})";
  // Only `Js` is double-encoded, because the server decodes form values twice. The other fields
  // have only alphanumeric values.
  const std::string body = "Requesttype=1&SjSn=S1&usercode=u&Js=" + Encoded(Encoded(js));
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  // Each upload opens its own `io_context` and connection and shuts them down at the end, so no
  // state is shared between calls or threads.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  // HTTP/1.1 POST to a path under "/QVAPI", the root the test sets in `ApiRootPath`.
  http::request<http::string_body> req{http::verb::post, "/QVAPI/ZelBillup", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  // Sets Content-Length from the body.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  boost::system::error_code ec;
  // A shutdown error is ignored; the reply has already been read.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  return res.body();
}

}  // namespace

// Desk saves while two clients upload stock-in lines over loopback: the uploads' database steps run on the
// main thread between and inside the desk's steps (its dialogs' event loops), never inside a save's
// transaction. Every uploaded line is stored once, the desk's numbers stay unique, no upload fails.
TEST_F(BillDialogs, DeskSavesWhileTheScanningAppUploads) {
  InitMainThread();
  // `ApiRootPath` and the scan store are globals, so both are restored after the test.
  const std::string savedRoot = ApiRootPath;
  ApiRootPath = "/QVAPI";
  LocalScanStore store;
  SetScanStore(&store);
  QvHttpServer server;
  server.SetOnRequest(HttpServerRequest);
  // Port 0 lets the system choose a free port, which is read back from the listener.
  ASSERT_TRUE(server.AddListener(0, false));
  server.Clone(4);
  const uint16_t port = server.Listeners().at(0).port;
  // 2 clients × 25 uploads = 50 uploaded lines, alongside 30 desk saves.
  constexpr int kClients = 2, kUploads = 25, kSaves = 30;
  std::vector<std::future<std::vector<std::string>>> clients;
  for (int c = 0; c < kClients; ++c)
    clients.push_back(std::async(std::launch::async, [port, c] {
      std::vector<std::string> replies;
      for (int k = 0; k < kUploads; ++k)
        replies.push_back(UploadLine(port, "U" + std::to_string(c) + "-" + std::to_string(k)));
      return replies;
    }));
  TFInList list;
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_FALSE(Add(list, {QString("D%1").arg(i), "", "", "", "", "1", "2", "3", ""}));
    // Drains the uploads' queued database steps between saves, on this main thread.
    ProcessMainThreadQueue();
  }
  for (auto& f : clients)
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      ProcessMainThreadQueue();
      QCoreApplication::processEvents();
    }
  for (auto& f : clients)
    for (const auto& reply : f.get()) EXPECT_EQ(reply, "{\"code\":1,\"msg\":\"上传完成\"}");
  server.Shutdown(std::chrono::seconds(10), ProcessMainThreadQueue);
  SetScanStore(nullptr);
  ApiRootPath = savedRoot;
  EXPECT_TRUE(boxes.empty());
  // "50|50": each uploaded line is stored exactly once.
  EXPECT_EQ(Rows("select count(*), count(distinct BarCode) from InBill where BarCode like 'U%'"),
            std::vector<std::string>{std::to_string(kClients * kUploads) + "|" +
                                     std::to_string(kClients * kUploads)});
  // "30|30": every desk save got its own bill number while the uploads were inserting.
  EXPECT_EQ(Rows("select count(*), count(distinct BillNo) from InBill where BarCode like 'D%'"),
            std::vector<std::string>{std::to_string(kSaves) + "|" + std::to_string(kSaves)});
}
