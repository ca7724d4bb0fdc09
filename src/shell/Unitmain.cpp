#include "shell/Unitmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>
#include <QTabBar>
#include <cmath>
#include <cstdio>

#include "core/ProgramState.h"
#include "platform/ProgramFolder.h"
#include "service/HttpServer.h"
#include "shell/Dialogs.h"
#include "shell/ExactSum.h"
#include "shell/WidgetEvents.h"

TForm_main* Form_main = nullptr;

TForm_main::TForm_main(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  CheckBox_runself->hide();
  CheckBox_NeedSignature->hide();
  PageControl1->tabBar()->hide();

  actAction = new QAction(QStringLiteral("打开主界面"), this);
  actAction->setObjectName("actAction");
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  miVisible = actAction;
  PopupMenu1->addAction(miVisible);
  PopupMenu1->addSeparator();
  miClose = PopupMenu1->addAction(QStringLiteral("关闭服务器"));
  miClose->setObjectName("miClose");
  TrayIcon1 = new QSystemTrayIcon(QApplication::windowIcon(), this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setContextMenu(PopupMenu1);
  TimerBase = new QTimer(this);
  TimerBase->setObjectName("TimerBase");
  TimerBase->setInterval(1000);
  TimerUpBase = new QTimer(this);
  TimerUpBase->setObjectName("TimerUpBase");
  TimerUpBase->setInterval(1000);

  connect(miClose, &QAction::triggered, this, &TForm_main::miCloseClick);
  connect(scGPGlyphButton8, &QPushButton::clicked, this, &QWidget::close);
  // A request to end the session goes through the same close query.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    if (!FormCloseQuery()) manager.cancel();
  });

  // The dashboard panels follow their parent panel once the layout has sized it.
  AfterEvent(scGPPanel15, QEvent::Resize, [this] { FormResize(); });
  SetupTabs();
  SetupDashboard();
  SetupCloud();
  SetupService();
  FormCreate();
}

TForm_main::~TForm_main() {
  FormDestroy();
  if (Form_main == this) Form_main = nullptr;
}

std::string TForm_main::LocalConnectionString(const std::string& databaseFile) {
  return std::string("Provider Name=") + "SQLite" + ";Direct=True;Use Unicode=True;" +
         ";Database=" + databaseFile + ";Login Prompt=False";
}

void TForm_main::FormCreate() {
  FAppClose = false;
  FAppMinimized = false;
  TrayIcon1->setToolTip(windowTitle());
  if (TrayIcon1->isSystemTrayAvailable()) TrayIcon1->show();
  ExeDir = ProgramFolder();
  AppKeyCache.Clear();
  SqlFileCache.Clear();
  ApiBaseDir = ExeDir;
  FSyncCounts = FUpInfoCounts = FGetInfoCounts = 0;
  try {
    if (UniConnection) UniConnection->Close();
    UniConnection = dac::CreateConnection(LocalConnectionString(ExeDir + "DB/QvInOut.db"));
    UniConnection->Open();
    InstallExactSum(*UniConnection);
  } catch (const std::exception& e) {
    linfo->setText(QString::fromUtf8(e.what()));
  }
  TimerBase->start();
  TimerUpBase->start();
}

void TForm_main::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the window is on screen, so that the modal login dialog has its owner shown.
  QTimer::singleShot(0, this, &TForm_main::FormShow);
}

void TForm_main::FormShow() {
  // The start-up benchmark waits for this line.
  if (!qEnvironmentVariableIsEmpty("QV_STARTUP_PROBE")) fprintf(stderr, "qvserver: main window shown\n");
  SetDateTimeFormat();
  ReadAutostartState();
  ShowLoginAtStart();
  btstartClick();
}

// The process keeps its own date and time formats; nothing system-wide is changed here.
void TForm_main::SetDateTimeFormat() {}

void TForm_main::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TForm_main::FormResize() {
  int w = static_cast<int>(std::ceil((scGPPanel15->width() - 40) / 2.0));
  if (w < 0) w = 0;
  PanelIn->setFixedWidth(w);
  PanelOut->setFixedWidth(w);
}

void TForm_main::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && !FAppMinimized)
    QTimer::singleShot(0, this, &TForm_main::ApplicationEvents1Minimize);
}

void TForm_main::miCloseClick() {
  FAppClose = true;
  close();
}

bool TForm_main::FormCloseQuery() {
  if (!FAppClose) {
    ApplicationEvents1Minimize();
    return false;
  }
  if (ConfirmClose()) return true;
  FAppClose = false;
  return false;
}

bool TForm_main::ConfirmClose() {
  return AskYesNo(AppTitle(), QStringLiteral("确定要关闭：") + windowTitle() + QStringLiteral("吗?"), this);
}

void TForm_main::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  FormClose();
}

void TForm_main::FormClose() {
  if (btstop->isEnabled()) btstopClick();
  // The close action frees the window, which ends the program.
  deleteLater();
}

void TForm_main::FormDestroy() {
  NamedConnections.Clear();
  AppKeyCache.Clear();
  SqlFileCache.Clear();
}
