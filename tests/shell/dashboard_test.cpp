// The dashboard counters and the two timers' schedule, the ticks driven by hand; the downloads and uploads
// they start are counted at the fake cloud service.
#include "CloudTestFixture.h"

namespace {

// Feeds the settings text that turns the cloud switch on or off, and drives both timers' handlers
// by hand, one call each per tick.
class DashboardTest : public qvtest::CloudTest {
 protected:
  // The switch is read from cloudOn_, which a derived fixture sets in its constructor, before
  // SetUp uses this text.
  std::string SettingsText() override {
    return "[Sys]\r\nCloudServiceHost=127.0.0.1\r\n[outputformat]\r\nCloud=" +
           std::string(cloudOn_ ? "1" : "0") + "\r\n";
  }
  // The replies make each download end at its first request and refuse each upload, so the runs
  // finish fast and only their starts are counted.
  void SetUp() override {
    CloudTest::SetUp();
    // A download run ends at once, an upload is refused.
    server_->SetHandler(
        Replies({{"InOutdown2026", R"({"code":"-1"})"}, {"InOutBaseInfoUp", R"({"code":"0"})"}}));
  }
  // Ticks both timers up to tick `until` and reports the downloads and uploads started so far.
  std::pair<size_t, size_t> TickTo(int until) {
    // ticks_ persists between calls, so TickTo(20) followed by TickTo(21) runs exactly one more
    // tick.
    for (; ticks_ < until; ++ticks_) {
      Form_main->TimerBaseTimer();
      Form_main->TimerUpBaseTimer();
    }
    // Waiting once after all the ticks lets every run started on any of them reach the fake server
    // before the counting.
    WaitForRuns();
    return {server_->Requests("InOutdown2026").size(), server_->Requests("InOutBaseInfoUp").size()};
  }
  std::vector<QString> Counters() {
    return {Form_main->LabIn->text(), Form_main->LabOut->text(), Form_main->LabGoods->text(),
            Form_main->Labcustomer->text(), Form_main->LabVendor->text()};
  }

  bool cloudOn_ = true;
  int ticks_ = 0;
};

class DashboardCloudOffTest : public DashboardTest {
 protected:
  // The gtest fixture's constructor runs before SetUp, so the switch is already off when the
  // settings are written.
  DashboardCloudOffTest() { cloudOn_ = false; }
};

using Counts = std::pair<size_t, size_t>;

// The first two counters sum Counts: 1 + 2 + 2.5 gives 5.5, and the text '3' counts as 3. The
// other three count rows.
TEST_F(DashboardTest, TheCountersShowTheTables) {
  EXPECT_EQ(Counters(), (std::vector<QString>{"0", "0", "0", "0", "0"}));
  Form_main->LoadDashboardCounts();
  EXPECT_EQ(Counters(), (std::vector<QString>{"0", "0", "0", "0", "0"}));
  Exec(
      "insert into InBill (Counts) values (1), (2), (2.5); insert into OutBill (Counts) values ('3');"
      "insert into Goods (PluName) values ('a'), ('b'); insert into Customer (CustCode) values ('c');"
      "insert into vendor (VendorCode) values ('v1'), ('v2'), ('v3')");
  Form_main->LoadDashboardCounts();
  EXPECT_EQ(Counters(), (std::vector<QString>{"5.5", "3", "2", "1", "3"}));
  // The counter query is closed again after loading.
  EXPECT_FALSE(DataMdl->FDGetInFo.Active());
}

TEST_F(DashboardTest, TheClockReloadsTheCountersEvery21Ticks) {
  Exec("insert into InBill (Counts) values (4)");
  TickTo(20);
  EXPECT_EQ(Form_main->LabIn->text(), "0");
  // The 21st tick reloads the counters and the clock label. Ticks 1 to 20 leave them untouched.
  TickTo(21);
  EXPECT_EQ(Form_main->LabIn->text(), "4");
  EXPECT_EQ(Form_main->LTime->text(), "2026-12-14 12:34:56");
  EXPECT_EQ(Form_main->Lservername->text().toStdString(), GetComputerNameText());
  EXPECT_EQ(Form_main->Lip->text().toStdString(), GetLocalIPAddress());
  // Tick 22 leaves the server name alone, so the name is taken only once.
  Form_main->Lservername->setText("taken once");
  TickTo(22);
  EXPECT_EQ(Form_main->Lservername->text(), "taken once");
}

// Downloads start on ticks 60 and 120 and uploads on 65 and 130. Nothing starts in between.
TEST_F(DashboardTest, LoggedInDownloadsEvery60TicksAndUploadsEvery65) {
  LogIn();
  EXPECT_EQ(TickTo(59), (Counts{0, 0}));
  EXPECT_EQ(TickTo(60), (Counts{1, 0}));
  EXPECT_EQ(TickTo(64), (Counts{1, 0}));
  EXPECT_EQ(TickTo(65), (Counts{1, 1}));
  EXPECT_EQ(TickTo(119), (Counts{1, 1}));
  EXPECT_EQ(TickTo(120), (Counts{2, 1}));
  EXPECT_EQ(TickTo(129), (Counts{2, 1}));
  EXPECT_EQ(TickTo(130), (Counts{2, 2}));
  EXPECT_TRUE(boxes_.empty());
}

// Ticks 60 and 65 pass while nobody is logged in. Logging in afterwards does not bring the runs
// forward; they come at the next slots, 120 and 130.
TEST_F(DashboardTest, NotLoggedInAtTick60TheNextTryIsAtTick120) {
  EXPECT_EQ(TickTo(65), (Counts{0, 0}));
  LogIn();
  EXPECT_EQ(TickTo(119), (Counts{0, 0}));
  EXPECT_EQ(TickTo(120), (Counts{1, 0}));
  EXPECT_EQ(TickTo(130), (Counts{1, 1}));
}

TEST_F(DashboardCloudOffTest, WithTheCloudSwitchOffNothingStarts) {
  LogIn();
  // FSyncCounts stays 0, so with the switch off the ticks are not counted at all.
  EXPECT_EQ(TickTo(200), (Counts{0, 0}));
  EXPECT_EQ(Form_main->FSyncCounts, 0);
}

// Dropping Customer makes the counter query fail, but only on the reloading 21st tick.
TEST_F(DashboardTest, AFailingCounterQueryStopsTheClock) {
  Exec("drop table Customer");
  TickTo(20);
  EXPECT_TRUE(boxes_.empty());
  // The timers are started so that the test can see which one the failure stops.
  Form_main->TimerBase->start();
  Form_main->TimerUpBase->start();
  TickTo(21);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("同步好像出了点问题")});
  EXPECT_EQ(boxes_[0].title, AppTitle());
  // Only the clock timer is stopped; the upload timer keeps running and the query is closed.
  EXPECT_FALSE(Form_main->TimerBase->isActive());
  EXPECT_TRUE(Form_main->TimerUpBase->isActive());
  EXPECT_FALSE(DataMdl->FDGetInFo.Active());
}

}  // namespace
