// Program entry: one running copy, the program's own date and time formats, the long-lived objects, then
// the event loop until the main window is destroyed.
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/ProgramObjects.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "desk/FileDialogFit.h"
#include "desk/HostableForms.h"
#include "platform/MainThread.h"
#include "platform/QtLibraryPaths.h"
#include "platform/QtTranslations.h"
#include "platform/SingleInstance.h"
#include "service/SqlHandlers.h"
#include "shell/CloudClient.h"
#include "shell/Dialogs.h"
#include "shell/ProgramIcon.h"
#include "shell/Unitmain.h"

int main(int argc, char** argv) {
  KeepHeapForLargeReplies();
  RegisterHostableForms();
  UseChineseSystemDates();

  // Plugins come from Qt's own folder only, never from the program folder, where the file routes write, nor
  // from a folder that a qt6.conf or qt.conf placed there names.
  FixQtPaths();

  QApplication app(argc, argv);
  app.setApplicationName(AppTitle());
  app.setQuitOnLastWindowClosed(false);
  app.setWindowIcon(ProgramIcon());
  InstallQtTranslations(app);
  FitFileDialogColumns(app);

  if (!AcquireSingleInstance("QvServer")) {
    ShowMessageTitled(QStringLiteral("提示"), QStringLiteral("该程序已经运行了。"));
    return 0;
  }
  InitMainThread();
  SetProgramDateTimeFormats();

  int rc = 0;
  {
    ProgramObjects objects;
    QObject::connect(objects.MainWindow(), &QObject::destroyed, &app, &QCoreApplication::quit);
    objects.MainWindow()->show();
    rc = app.exec();
  }

  // Cloud runs still under way hand their steps to the main thread; with the windows gone each step ends
  // at once. A run that is still inside its HTTP exchange would outlive the program's static objects, so
  // the process then ends without destroying them.
  for (int i = 0; i < 100 && cloud::ActiveCloudRuns() > 0; ++i) {
    ProcessMainThreadQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (cloud::ActiveCloudRuns() > 0) {
    fflush(nullptr);
    _exit(rc);
  }
  return rc;
}
