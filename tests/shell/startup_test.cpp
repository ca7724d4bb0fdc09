// Start-up and shutdown of the main window, and the single running copy (two real processes).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "platform/MainThread.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Unitmain.h"

extern char** environ;

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMainThread();
    qputenv("QV_EXE_DIR", QByteArray::fromStdString(dir_.path()));
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes_.push_back(r);
      return answer_;
    });
  }
  void TearDown() override {
    SetDialogHandlerForTesting({});
    qunsetenv("QV_EXE_DIR");
  }

  qvtest::TempDir dir_;
  std::vector<DialogRequest> boxes_;
  bool answer_ = false;
};

TEST_F(MainWindowTest, CloseHidesToTheTrayUntilConfirmedFromTheTrayMenu) {
  qvtest::CreateSchemaDatabase(dir_.file("DB/QvInOut.db"));
  QPointer<TForm_main> w = new TForm_main();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Qorvan云条码管理"));
  EXPECT_EQ(w->TrayIcon1->toolTip(), w->windowTitle());
  ASSERT_TRUE(w->UniConnection && w->UniConnection->Connected());

  // Title-bar close: hidden to the tray, nothing asked.
  w->scGPGlyphButton8->click();
  QCoreApplication::processEvents();
  ASSERT_FALSE(w.isNull());
  EXPECT_TRUE(w->FAppMinimized);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(boxes_.empty());

  // "关闭服务器" answered No: still running, and the flag is cleared for the next close.
  answer_ = false;
  w->miClose->trigger();
  QCoreApplication::processEvents();
  ASSERT_FALSE(w.isNull());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, DialogKind::Question);
  EXPECT_EQ(boxes_[0].text, QStringLiteral("确定要关闭：Qorvan云条码管理吗?"));
  EXPECT_EQ(boxes_[0].title, AppTitle());
  EXPECT_FALSE(w->FAppClose);
  w->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.isNull());
  EXPECT_EQ(boxes_.size(), 1u);

  // Yes: the window goes, which ends the program.
  answer_ = true;
  w->miClose->trigger();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST_F(MainWindowTest, MissingDatabaseIsShownAndTheWindowRunsOn) {
  TForm_main w;
  EXPECT_FALSE(w.UniConnection && w.UniConnection->Connected());
  EXPECT_NE(w.linfo->text(), QStringLiteral("       服务未启动"));
  EXPECT_FALSE(w.linfo->text().isEmpty());
  EXPECT_FALSE(qvtest::ReadFile(dir_.file("DB/QvInOut.db")).size());  // not created
}

TEST_F(MainWindowTest, DashboardPanelsShareTheirParentsWidth) {
  // Showing the window starts the service: on ports of its own.
  qvtest::WriteFile(dir_.file("QvSys.ini"), "[Sys]\r\nhttpport=28921\r\nhttpsport=28922\r\n");
  ExeDir = dir_.path();
  std::unique_ptr<TFFormSet> settings(FFormSet = new TFFormSet());
  TForm_main w;
  w.resize(1300, 800);
  w.show();
  QCoreApplication::processEvents();
  for (int width : {1300, 1111}) {
    w.resize(width, 800);
    QCoreApplication::processEvents();
    const int expected = (w.scGPPanel15->width() - 40 + 1) / 2;
    EXPECT_EQ(w.PanelIn->width(), expected) << width;
    EXPECT_EQ(w.PanelOut->width(), expected) << width;
  }
  w.btstopClick();
  FFormSet = nullptr;
}

// Starts the real program with the given environment additions; returns its pid.
pid_t StartProgram(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::string(QV_BINARY_DIR) + "/bin/QvServer";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

TEST(SingleInstance, SecondCopyShowsTheMessageAndEndsWhileTheFirstRuns) {
  qvtest::TempDir dir;
  qvtest::CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
  // Ports of its own, so that the first copy's service does not meet other tests' servers.
  qvtest::WriteFile(dir.file("QvSys.ini"), "[Sys]\r\nhttpport=28911\r\nhttpsport=28912\r\n");
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "QV_EXE_DIR=" + dir.path(),
                                  "XDG_RUNTIME_DIR=" + dir.path(), "HOME=" + dir.path()};
  auto first = env;
  first.push_back("QV_UNATTENDED_DIALOGS=" + dir.file("first.txt"));
  pid_t one = StartProgram(first);
  ASSERT_GT(one, 0);
  // The first copy holds the lock once its lock file exists and is locked.
  std::string lock = dir.path() + "QvServer.lock";
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held = !qvtest::ReadFile(lock).empty() || access(lock.c_str(), F_OK) == 0;
  }
  ASSERT_TRUE(held);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto second = env;
  second.push_back("QV_UNATTENDED_DIALOGS=" + dir.file("second.txt"));
  pid_t two = StartProgram(second);
  ASSERT_GT(two, 0);
  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 400 && got == 0; ++i) {
    got = waitpid(two, &status, WNOHANG);
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(got, two) << "the second copy did not end";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(qvtest::ReadFile(dir.file("second.txt")), "提示\t该程序已经运行了。\n");

  EXPECT_EQ(waitpid(one, &status, WNOHANG), 0) << "the first copy ended";
  kill(one, SIGKILL);
  waitpid(one, &status, 0);
}

}  // namespace
