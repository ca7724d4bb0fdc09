// Start-up and shutdown of the main window, and the single running copy (two real processes).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <map>
#include <thread>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "platform/MainThread.h"
#include "platform/QtTranslations.h"
#include "service/HttpTestClient.h"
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
    TForm_main::SetSystemTrayProbeForTesting({});
    qunsetenv("QV_EXE_DIR");
  }

  qvtest::TempDir dir_;
  std::vector<DialogRequest> boxes_;
  bool answer_ = false;
};

TEST_F(MainWindowTest, CloseHidesToTheTrayUntilConfirmedFromTheTrayMenu) {
  qvtest::CreateSchemaDatabase(dir_.file("DB/QvInOut.db"));
  TForm_main::SetSystemTrayProbeForTesting([] { return true; });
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

TEST_F(MainWindowTest, TheCloseQuestionShowsQtsButtonsInChinese) {
  QTranslator* translator = InstallQtTranslations(*qApp);
  ASSERT_TRUE(translator) << "Qt's translations (qt6-translations-l10n) are not installed";
  SetDialogHandlerForTesting({});
  TForm_main w;
  QString yes, no;
  // Reads the real box's buttons from inside its modal loop, then answers No.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    yes = box->button(QMessageBox::Yes)->text();
    no = box->button(QMessageBox::No)->text();
    box->button(QMessageBox::No)->click();
  });
  poll.start(10);
  w.miClose->trigger();
  QCoreApplication::removeTranslator(translator);
  delete translator;
  EXPECT_EQ(yes, QStringLiteral("是(&Y)"));
  EXPECT_EQ(no, QStringLiteral("否(&N)"));
  EXPECT_FALSE(w.FAppClose);
}

// Qt's file dialog speaks the program's language: its words from Qt's translations, its dates and the
// default locale Chinese; the system's own when that is Chinese, else zh_CN. Qt reads the system locale
// once, so each case is a program of its own, started as the program starts.
TEST(QtsOwnTexts, TheFileDialogShowsChineseWordsAndDates) {
  qvtest::TempDir dir;
  QDir(QString::fromStdString(dir.path())).mkdir("子目录");
  const QDateTime modified = QFileInfo(QString::fromStdString(dir.file("子目录"))).lastModified();
  const QLocale zhCN(QLocale::Chinese, QLocale::China), zhTW(QLocale::Chinese, QLocale::Taiwan);
  struct Case {
    std::vector<std::pair<QString, QString>> env;
    QLocale expected;
    QString folderWord;
  } cases[] = {
      {{}, zhCN, QStringLiteral("文件夹")},
      {{{"LANG", "en_US.UTF-8"}}, zhCN, QStringLiteral("文件夹")},
      {{{"LC_ALL", "en_GB.UTF-8"}}, zhCN, QStringLiteral("文件夹")},
      {{{"LANG", "zh_TW.UTF-8"}}, zhTW, QStringLiteral("資料夾")},
  };
  for (const auto& c : cases) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LC_ALL", "LC_TIME", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"})
      env.remove(name);
    for (const auto& [name, value] : c.env) env.insert(name, value);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QV_BINARY_DIR "/bin/qv-file-dialog-probe"),
                {QString::fromStdString(dir.path())});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString name = c.expected.name();
    EXPECT_EQ(out, QStringLiteral("子目录\t") + c.folderWord + "\t" +
                       c.expected.toString(modified, QLocale::ShortFormat) + "\ndefault " + name + "\n")
        << name.toStdString();
  }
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
  qvtest::WriteFile(dir_.file("QvSys.ini"), "[Sys]\r\nhttpport=" + std::to_string(qvtest::FreePort()) +
                                                "\r\nhttpsport=" + std::to_string(qvtest::FreePort()) +
                                                "\r\n");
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

// The real program as a child process, on an environment built as a map: the inherited one with the
// given names set or replaced. The child is killed and reaped on every way out of the test.
class ChildProgram {
 public:
  // The child's standard error goes to errorFile.
  ChildProgram(const std::map<std::string, std::string>& overrides, const std::string& errorFile) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [name, value] : overrides) env[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::string(QV_BINARY_DIR) + "/bin/QvServer";
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits until the child ends or the deadline passes; true when it ended, its status in status.
  bool WaitForExit(std::chrono::milliseconds deadline, int& status) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool Running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// True when another process holds an exclusive flock on path: our own non-blocking attempt is refused.
bool LockHeldByAnother(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops the lock when the attempt got it
  return held;
}

// Waits until file holds text, or the deadline passes.
bool WaitForText(const std::string& file, const std::string& text, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (qvtest::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SingleInstance, SecondCopyShowsTheMessageAndEndsWhileTheFirstRuns) {
  qvtest::TempDir dir;
  qvtest::CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
  // Free ports of its own, so that the first copy's service meets no other server.
  qvtest::WriteFile(dir.file("QvSys.ini"), "[Sys]\r\nhttpport=" + std::to_string(qvtest::FreePort()) +
                                               "\r\nhttpsport=" + std::to_string(qvtest::FreePort()) +
                                               "\r\n");
  std::map<std::string, std::string> env = {
      {"QT_QPA_PLATFORM", "offscreen"},           {"QV_EXE_DIR", dir.path()}, {"XDG_RUNTIME_DIR", dir.path()},
      {"XDG_CONFIG_HOME", dir.path() + "config"}, {"HOME", dir.path()},       {"QV_STARTUP_PROBE", "1"}};
  auto first = env;
  first["QV_UNATTENDED_DIALOGS"] = dir.file("first.txt");
  ChildProgram one(first, dir.file("first.err"));
  ASSERT_TRUE(one.Started());
  // The window is shown after the lock is taken: its line is the handshake, then the lock is checked.
  ASSERT_TRUE(WaitForText(dir.file("first.err"), "qvserver: main window shown", std::chrono::seconds(30)))
      << qvtest::ReadFile(dir.file("first.err"));
  EXPECT_TRUE(LockHeldByAnother(dir.path() + "QvServer.lock"));

  auto second = env;
  second["QV_UNATTENDED_DIALOGS"] = dir.file("second.txt");
  ChildProgram two(second, dir.file("second.err"));
  int status = 0;
  ASSERT_TRUE(two.Started());
  ASSERT_TRUE(two.WaitForExit(std::chrono::seconds(20), status)) << "the second copy did not end";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(qvtest::ReadFile(dir.file("second.txt")), "提示\t该程序已经运行了。\n");
  EXPECT_TRUE(one.Running()) << "the first copy ended";
}

}  // namespace
