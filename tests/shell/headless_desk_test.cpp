// The desk on a machine without a display (scripts/headless-desk.sh): the test program runs itself as the
// desk program on the virtual display and reports what it finds there: a message box framed by the window
// manager, rounded corners drawn over what lies behind them, a display that refuses clients without the run's
// cookie, a VNC server that asks for a password. The password file is made once, mode 0600, and kept;
// everything the script started ends with it. And scripts/run.sh, which hands the program to it, builds
// the program alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FakeCloudServer.h"
#include "TestSupport.h"

namespace {

const char kProbeReport[] = "QV_HEADLESS_PROBE";

std::string Script() {
  return std::string(QV_SOURCE_DIR) + "/scripts/headless-desk.sh";
}

// The security types a VNC server offers after the version exchange (RFB 3.8); empty when it can't be read.
std::string VncSecurityTypes(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string types;
  char version[12];
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      recv(fd, version, sizeof version, MSG_WAITALL) == 12 && send(fd, "RFB 003.008\n", 12, 0) == 12) {
    unsigned char count = 0;
    if (recv(fd, &count, 1, MSG_WAITALL) == 1 && count > 0) {
      types.resize(count);
      if (recv(fd, types.data(), count, MSG_WAITALL) != count) types.clear();
    }
  }
  close(fd);
  return types;
}

// Run as the desk program by the script: a message box as the program shows one, then the checks.
void Probe(const std::string& reportPath) {
  if (reportPath == "stranger") return;  // it got in
  std::ofstream report(reportPath);
  report << "display " << qgetenv("DISPLAY").toStdString() << "\n";
  if (QGuiApplication::platformName() != "xcb") return;

  QMessageBox box(QMessageBox::Information, "Qvserver", QStringLiteral("数据导入成功！"), QMessageBox::Ok);
  box.show();
  // The window manager reparents the box into a frame with a title bar: Qt then sees frame margins.
  const bool framed = QTest::qWaitFor([&] { return box.frameGeometry().height() > box.height(); }, 10000);
  report << "framed " << framed << " title " << (box.frameGeometry().height() - box.height()) << "\n";
  QTest::qWait(300);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(QString::fromStdString(reportPath + ".png"));
  box.close();

  // A window with rounded corners, as the side menu's callouts, over a white one: its corners show the
  // white behind them (a compositor draws them), not black.
  QWidget back;
  back.setStyleSheet("background: white;");
  back.setAttribute(Qt::WA_StyledBackground);
  back.setGeometry(100, 100, 300, 200);
  back.show();
  QLabel round(nullptr, Qt::Popup | Qt::FramelessWindowHint);
  round.setAttribute(Qt::WA_TranslucentBackground);
  round.setStyleSheet("background: rgb(52, 61, 79); border-radius: 20px;");
  round.setGeometry(150, 150, 120, 80);
  round.show();
  const bool shown = QTest::qWaitForWindowExposed(&back) && QTest::qWaitForWindowExposed(&round);
  QColor corner;
  // The compositor paints a moment after the windows are mapped.
  (void)QTest::qWaitFor(
      [&] {
        if (QScreen* screen = QGuiApplication::primaryScreen())
          corner = screen->grabWindow(0, 151, 151, 1, 1).toImage().pixelColor(0, 0);
        return corner.lightness() > 200;
      },
      5000);
  report << "shown " << shown << " corner " << corner.lightness() << "\n";
  round.close();
  back.close();

  // A client without the cookie: Qt's xcb platform cannot open the display.
  QProcess stranger;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XAUTHORITY", "/nonexistent");
  env.insert(kProbeReport, "stranger");
  stranger.setProcessEnvironment(env);
  stranger.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HeadlessDesk.*"});
  const bool ended = stranger.waitForFinished(30000);
  if (!ended) stranger.kill();
  stranger.waitForFinished();
  const bool refused = ended && (stranger.exitStatus() == QProcess::CrashExit || stranger.exitCode() != 0);
  report << "stranger refused " << refused << "\n";

  const std::string types = VncSecurityTypes(qEnvironmentVariableIntValue("VNC_PORT"));
  report << "vnc types";
  for (unsigned char t : types) report << " " << static_cast<int>(t);
  report << "\n";
}

// Runs the script with program and its arguments, without a display and with the test's own folders.
int RunScript(const qvtest::TempDir& dir, int vncPort, const QStringList& program) {
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.file("config")));
  env.insert("VNC_PORT", QString::number(vncPort));
  env.insert(kProbeReport, QString::fromStdString(dir.file("report")));
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  run.start("bash", QStringList{QString::fromStdString(Script())} + program);
  if (!run.waitForFinished(120000)) {
    run.terminate();  // the script's trap ends what it started
    if (!run.waitForFinished(10000)) run.kill();
    run.waitForFinished();
    return -1;
  }
  return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

std::string Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "absent";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

}  // namespace

TEST(HeadlessDesk, FramedWindowsAPrivateDisplayAndAVncPassword) {
  const QByteArray probe = qgetenv(kProbeReport);
  if (!probe.isEmpty()) {
    Probe(probe.toStdString());
    return;
  }
  for (const char* tool : {"Xvfb", "xauth", "x11vnc", "openbox", "xcompmgr", "openssl"})
    if (QStandardPaths::findExecutable(tool).isEmpty())
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";

  qvtest::TempDir dir;
  const int port = qvtest::FakeCloudServer::UnusedPort();
  ASSERT_EQ(RunScript(dir, port, {QCoreApplication::applicationFilePath(), "--gtest_filter=HeadlessDesk.*"}),
            0);
  const std::string report = qvtest::ReadFile(dir.file("report"));
  EXPECT_NE(report.find("framed 1"), std::string::npos) << report;
  EXPECT_NE(report.find("shown 1 corner 2"), std::string::npos) << report;  // a lightness of 2xx
  EXPECT_NE(report.find("stranger refused 1"), std::string::npos) << report;
  EXPECT_NE(report.find("vnc types 2\n"), std::string::npos) << report;  // VNC authentication only

  const std::string folder = dir.file("config/QvServer");
  const std::string passwd = folder + "/vnc-passwd";
  EXPECT_EQ(Mode(folder), "0700");
  EXPECT_EQ(Mode(passwd), "0600");
  const std::string secret = qvtest::ReadFile(passwd);
  EXPECT_EQ(secret.size(), 8u);

  // What the script started has ended: the display's socket and the cookie file are gone.
  const size_t at = report.find("display :");
  ASSERT_NE(at, std::string::npos) << report;
  const std::string display = report.substr(at + 9, report.find('\n', at) - at - 9);
  EXPECT_EQ(Mode("/tmp/.X11-unix/X" + display), "absent");
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    left += e.path().filename() != "vnc-passwd";
  EXPECT_EQ(left, 0u);

  // The next start keeps the password.
  ASSERT_EQ(RunScript(dir, port, {"true"}), 0);
  EXPECT_EQ(qvtest::ReadFile(passwd), secret);
  EXPECT_EQ(Mode(passwd), "0600");
}

// scripts/run.sh builds the program alone: tests and benchmarks are scripts/test.sh's. Run with a cmake
// that records its calls and makes a program that only says it started, and nothing to install.
TEST(RunScript, BuildsOnlyTheProgramThenStagesAndStartsIt) {
  qvtest::TempDir dir;
  const std::string calls = dir.file("cmake-calls");
  qvtest::WriteFile(dir.file("bin/cmake"),
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls +
                        "'\n"
                        "if [ \"$1\" = --build ]; then mkdir -p \"$2/bin\"; "
                        "printf '#!/bin/sh\\necho program started\\n' > \"$2/bin/QvServer\"; fi\n");
  qvtest::WriteFile(dir.file("bin/dpkg-query"), "#!/bin/sh\nprintf 'install ok installed'\n");
  for (const char* tool : {"bin/cmake", "bin/dpkg-query"})
    std::filesystem::permissions(dir.file(tool), std::filesystem::perms::owner_all);
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", QString::fromStdString(dir.file("bin")) + ":" + env.value("PATH"));
  env.insert("BUILD_DIR", QString::fromStdString(dir.file("build")));
  env.insert("DIST_DIR", QString::fromStdString(dir.file("dist")));
  env.insert("QT_QPA_PLATFORM", "offscreen");  // the program is started directly, not on a virtual display
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start("bash", {QStringLiteral(QV_SOURCE_DIR "/scripts/run.sh")});
  ASSERT_TRUE(run.waitForFinished(60000));
  const std::string out = run.readAll().toStdString();
  ASSERT_EQ(run.exitCode(), 0) << out;
  EXPECT_NE(out.find("program started"), std::string::npos) << out;
  std::string build;
  std::istringstream lines(qvtest::ReadFile(calls));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("--build", 0) == 0) build += line + "\n";
  const std::string target = " --target QvServer\n";
  ASSERT_GT(build.size(), target.size()) << build;
  EXPECT_EQ(build.substr(build.size() - target.size()), target);
  EXPECT_EQ(build.find('\n'), build.size() - 1) << build;  // one build
}
