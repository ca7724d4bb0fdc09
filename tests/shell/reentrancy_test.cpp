// A scan upload arriving while the desk is in the middle of a step: a modal box open, or a transaction of
// the desk's own on the local connection.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>

#include "ScanStoreFixture.h"
#include "dac/Transaction.h"
#include "platform/MainThread.h"
#include "service/Kw_ServerFunctions.h"
#include "service/Vx_ServerFunctions.h"

namespace {

class Reentrancy : public qvtest::ScanStoreFixture {
 protected:
  // Uploads one stock-in line from a request thread.
  void StartUpload(const std::string& barCode) {
    worker = std::thread([this, barCode] {
      const std::string js = R"({"goodsdetail":[{"UpBillNo":"B1","LrDate":"2026-12-14","LrTime":"08:00:00",)"
                             R"("BarCode":")" +
                             barCode + R"(","Counts":1}]})";
      THttpServerRequest ctx;
      RequestParams params{"Requesttype=1", "Js=" + qvtest::PercentEncode(js)};
      DispatchApiRequest("/qvapi/zelbillup", ctx, params);
      reply = ctx.OutContent;
      finished = true;
    });
  }
  void TearDown() override {
    if (worker.joinable()) {
      EXPECT_TRUE(QTest::qWaitFor([this] { return finished.load(); }, 30000));
      worker.join();
    }
    ScanStoreFixture::TearDown();
  }

  std::thread worker;
  std::atomic<bool> finished{false};
  std::string reply;
};

TEST_F(Reentrancy, AnUploadIsStoredWhileAModalBoxIsOpen) {
  QMessageBox box(QMessageBox::NoIcon, "Qvserver", "box", QMessageBox::Ok);
  QTimer poll;
  bool storedWhileOpen = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!finished) return;
    storedWhileOpen = Rows("SELECT BarCode FROM InBill") == std::vector<std::string>{"M1"};
    box.done(0);
  });
  poll.start(5);
  QTimer::singleShot(30000, &box, [&] { box.done(1); });  // a bound on a hung upload
  QTimer::singleShot(0, [&] { StartUpload("M1"); });
  EXPECT_EQ(box.exec(), 0);
  EXPECT_TRUE(storedWhileOpen);
  EXPECT_EQ(reply, qvtest::kUploadDone);
}

TEST_F(Reentrancy, AnUploadWaitsForTheEndOfTheDesksTransaction) {
  {
    dac::Transaction transaction(*conn);
    Exec("INSERT INTO InBill (BillNo, BarCode) VALUES ('DESK', 'D1')");
    StartUpload("U1");
    ASSERT_TRUE(QTest::qWaitFor([] { return WaitingMainThreadCalls() == 1; }, 10000));
    // The nested event loops a desk step may run do not let the upload in.
    QCoreApplication::processEvents();
    ProcessMainThreadQueue();
    EXPECT_FALSE(finished);
    EXPECT_EQ(Rows("SELECT BarCode FROM InBill ORDER BY id"), std::vector<std::string>{"D1"});
    transaction.Commit();
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return finished.load(); }, 30000));
  EXPECT_EQ(reply, qvtest::kUploadDone);
  EXPECT_EQ(Rows("SELECT BarCode FROM InBill ORDER BY id"), (std::vector<std::string>{"D1", "U1"}));
  EXPECT_FALSE(conn->InTransaction());
}

}  // namespace
