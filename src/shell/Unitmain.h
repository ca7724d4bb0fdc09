// The main window: hosts the desk forms in tabs, hides to the tray instead of closing, shows the dashboard
// and the status bar, drives the two timers, and starts and stops the request service. Its handlers are
// spread over the Unitmain*.cpp files by concern.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "dac/Dac.h"
#include "ui_Unitmain.h"

class FramelessFrame;
class QvHttpServer;
class Tflogin;
struct LoginUser;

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
  // Whether the desktop has a tray now (QSystemTrayIcon::isSystemTrayAvailable unless a test replaced it).
  static bool SystemTrayAvailable();
  static void SetSystemTrayProbeForTesting(std::function<bool()> probe);
  // Shows the tray icon once a tray is there (also one that appears after the start) and brings back a
  // window that was hidden in a tray that has gone; TrayWatch calls it every few seconds.
  void WatchTrayHost();
  QTimer* TrayWatch = nullptr;

  // --- tabs, navigation, tray (Unitmain_Tabs.cpp)
  void OpenFormInTab(const QString& className, const QString& caption);
  void ApplicationEvents1Minimize();
  void ApplicationEvents1Restore();
  void actActionExecute();
  // false when switching failed (the error box has shown why).
  bool SetAutoRun(bool enable);
  // Ticks CheckBox_runself when the autostart entry names this program.
  void ReadAutostartState();
  void HighlightTabPanel(const QString& panelName);
  void SelectTabByPanel(QWidget* panel);
  void CloseTabByPanel(QWidget* panel);
  void CloseTabByLabel(QWidget* label);
  // Navigation: left bar, the "基础" and "报表" callouts, the dashboard tiles.
  void scGPCharGlyphButton2Click();
  void scGPCharGlyphButton8Click();
  void scGPCharGlyphButton5Click();
  void scGPCharGlyphButton4Click();
  void scGPCharGlyphButton7Click();
  void scGPCharGlyphButton10Click();
  void scGPButton2Click();
  void scGPCharGlyphButton11Click();
  void scGPCharGlyphButton1Click();
  void scGPCharGlyphButton6Click();
  void scGPCharGlyphButton13Click();
  void scGPCharGlyphButton14Click();
  void scGPCharGlyphButton15Click();
  void scGPCharGlyphButton16Click();  // also 进销存
  void scGPPanel5Click();
  void scGPPanel7Click();
  void scGPPanel9Click();
  void scGPPanel11Click();
  void scGPPanel13Click();
  void scGPCharGlyphButton9MouseEnter();
  void scGPCharGlyphButton9MouseDown();
  void scGPCharGlyphButton3MouseEnter();
  void scGPCharGlyphButton3MouseDown();
  class CalloutPopup* Callout = nullptr;   // shows CaiWPnl
  class CalloutPopup* Callout2 = nullptr;  // shows CaiWPnl2
  // The left-bar button of an open callout is highlighted while it is open.
  void SetCalloutHighlight(QWidget* button, bool open);
  // An entry whose class is not registered is disabled until the class registers.
  void FollowRegistration(QWidget* control, const QString& className);
  // Window buttons and switches.
  void MinButtonClick();
  void MaxButtonClick();
  void GPPanelTopDblClick();
  void LblSycnDblClick();
  void scGPCharGlyphButton12Click();
  void CheckBox_runselfMouseUp();
  void CheckBox_NeedSignatureMouseUp();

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
  // A login dialog whose accepted login lands here.
  Tflogin* NewLoginDialog();
  // Shows flogin modeless, making one when there is none.
  void ShowLoginDialog();
  // Centres the dialog on the window while the window is on screen.
  void CentreOnWindow(QWidget* dialog);
  // An accepted login: the user's fields, GPBtLogin, then a first download.
  void ApplyLogin(const LoginUser& user);
  void GPBtLoginClick();
  void GlyBtnClick();
  void GPCharYunClick();
  void MainTileLabClick();
  QString IsLogin, UserCode, loginusername, mastermobile, submobile;

  // --- request service (Unitmain_Service.cpp)
  void btstartClick();
  void btstopClick();
  std::unique_ptr<QvHttpServer> FHttpServer;
  // How long a stop waits for the requests in progress before it interrupts their statements, and then once
  // more before it fails (kStopGracePeriod; tests shorten it).
  int ServiceStopGraceMs = 10000;
  // Where the HTTPS certificate and key come from: [Https] CertFile= and KeyFile= of the deployment settings
  // (QvDeploy.ini), relative to the program folder or absolute; without both the HTTPS port is not served.
  static void HttpsCertificateFiles(std::string& certFile, std::string& keyFile);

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
  void SetupFrame();
  void SetupDashboardPictures();

  // Why the local database did not open ("" when it did); the service start keeps it in view.
  std::string localDatabaseError_;
  bool shownOnce_ = false;
  FramelessFrame* frame_ = nullptr;
};

extern TForm_main* Form_main;
