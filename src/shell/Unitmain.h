// The main window: hosts the desk forms in tabs, hides to the tray instead of closing, shows the dashboard
// and the status bar, drives the two timers, and starts and stops the request service. Its handlers are
// spread over the Unitmain*.cpp files by concern.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <string>

#include "dac/Dac.h"
#include "ui_Unitmain.h"

class QvHttpServer;

class TForm_main : public QMainWindow, public Ui::TForm_main {
  Q_OBJECT
 public:
  explicit TForm_main(QWidget* parent = nullptr);
  ~TForm_main() override;

  // --- start-up and shutdown (Unitmain.cpp)
  // The local connection string for a database file.
  static std::string LocalConnectionString(const std::string& databaseFile);
  void SetDateTimeFormat();
  bool FAppClose = false;
  bool FAppMinimized = false;
  std::unique_ptr<dac::Connection> UniConnection;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* actAction = nullptr;
  QAction* miVisible = nullptr;
  QAction* miClose = nullptr;
  // True once FormShow has run.
  bool Shown() const { return shownOnce_; }

  // --- tabs, navigation, tray (Unitmain_Tabs.cpp)
  void OpenFormInTab(const QString& className, const QString& caption);
  void ApplicationEvents1Minimize();
  void ApplicationEvents1Restore();
  void actActionExecute();
  void SetAutoRun(bool enable);
  // Ticks CheckBox_runself when the autostart entry names this program.
  void ReadAutostartState();

  // --- dashboard and timers (Unitmain_Dashboard.cpp)
  void LoadDashboardCounts();
  void TimerBaseTimer();
  void TimerUpBaseTimer();
  QTimer* TimerBase = nullptr;
  QTimer* TimerUpBase = nullptr;
  int32_t FSyncCounts = 0;
  int32_t FGetInfoCounts = 0;
  int32_t FUpInfoCounts = 0;

  // --- cloud login, upload, download (Unitmain_Cloud.cpp)
  // Shows the login dialog modally at start.
  void ShowLoginAtStart();
  void GPBtLoginClick();
  void GlyBtnClick();
  void GPCharYunClick();
  void MainTileLabClick();
  QString IsLogin, UserCode, loginusername, mastermobile, submobile;

  // --- request service (Unitmain_Service.cpp)
  void btstartClick();
  void btstopClick();
  std::unique_ptr<QvHttpServer> FHttpServer;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  void FormDestroy();
  void FormResize();
  bool ConfirmClose();
  void miCloseClick();
  void StopService();
  // Wiring of the handlers of each concern, called once from the constructor.
  void SetupTabs();
  void SetupDashboard();
  void SetupCloud();
  void SetupService();

  bool shownOnce_ = false;
};

extern TForm_main* Form_main;
