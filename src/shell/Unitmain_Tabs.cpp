// Tabs, navigation and the tray of the main window.
#include <QApplication>

#include "shell/Unitmain.h"

void TForm_main::SetupTabs() {
  connect(actAction, &QAction::triggered, this, &TForm_main::actActionExecute);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) actActionExecute();
  });
}

void TForm_main::OpenFormInTab(const QString&, const QString&) {}

void TForm_main::ApplicationEvents1Minimize() {
  FAppMinimized = true;
  actAction->setText(QStringLiteral("显示"));
  hide();
}

void TForm_main::ApplicationEvents1Restore() {
  FAppMinimized = false;
  actAction->setText(QStringLiteral("隐藏"));
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TForm_main::actActionExecute() {
  if (!FAppMinimized)
    ApplicationEvents1Minimize();
  else
    ApplicationEvents1Restore();
}

void TForm_main::SetAutoRun(bool) {}

void TForm_main::ReadAutostartState() {}
