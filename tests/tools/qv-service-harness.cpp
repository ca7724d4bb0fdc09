// qv-service-harness: runs the request service of a staged program folder without showing a window, for the
// end-to-end tests, the benchmarks and scripts that drive the API. Not part of the product.
//
//   qv-service-harness [FOLDER]      (FOLDER, else $QV_EXE_DIR: a staged program folder, as scripts/stage.sh
//                                     lays it out; the ports are those of its QvSys.ini)
//
// It starts as the program does (main window, settings form, data module; the window is never shown), then
// presses the start button, prints one line once the service listens:
//   qv-service-harness: listening http=<port> https=<port or -> pid=<pid>
// (and, on stderr, the status line when the start could not serve everything: "端口 ... 无法使用：...")
// and runs the main thread's event loop until SIGTERM or SIGINT, when it presses the stop button and ends
// (exit code 0 when the stop went through). Message boxes are written to stderr and answered No.
#include <signal.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ProgramObjects.h"
#include "core/ProgramState.h"
#include "platform/MainThread.h"
#include "service/HttpServer.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  char c = 1;
  ssize_t ignored = write(g_signalPipe[1], &c, 1);
  (void)ignored;
}
}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : (std::getenv("QV_EXE_DIR") ? std::getenv("QV_EXE_DIR") : "");
  if (folder.empty()) {
    std::fprintf(stderr, "usage: qv-service-harness FOLDER (or set QV_EXE_DIR)\n");
    return 2;
  }
  setenv("QV_EXE_DIR", folder.c_str(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  app.setApplicationName(AppTitle());
  app.setQuitOnLastWindowClosed(false);
  InitMainThread();
  SetDialogHandlerForTesting([](const DialogRequest& r) {
    std::fprintf(stderr, "qv-service-harness: message: %s: %s\n", r.title.toUtf8().constData(),
                 r.text.toUtf8().constData());
    return false;
  });

  // Self-pipe: the signal handler only writes a byte; the event loop does the stop.
  if (pipe(g_signalPipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ProgramObjects objects(ProgramObjectsOptions{.loginDialog = false});

  Form_main->btstartClick();
  // What the start could not serve, as the desk's status line shows it.
  if (Form_main->linfo->text() != QStringLiteral("连接成功"))
    std::fprintf(stderr, "qv-service-harness: %s\n", Form_main->linfo->text().toUtf8().constData());
  std::string http = "-", https = "-";
  if (Form_main->FHttpServer)
    for (const auto& l : Form_main->FHttpServer->Listeners())
      (l.https ? https : http) = std::to_string(l.port);
  std::printf("qv-service-harness: listening http=%s https=%s pid=%d\n", http.c_str(), https.c_str(),
              static_cast<int>(getpid()));
  std::fflush(stdout);

  int rc = 0;
  QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buf[16];
    ssize_t ignored = read(g_signalPipe[0], buf, sizeof buf);
    (void)ignored;
    notifier.setEnabled(false);
    Form_main->btstopClick();
    rc = Form_main->FHttpServer ? 1 : 0;
    std::printf("qv-service-harness: stopped (%s)\n", rc == 0 ? "ok" : "stop failed");
    std::fflush(stdout);
    app.quit();
  });
  app.exec();
  return rc;
}
