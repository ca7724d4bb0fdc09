#include "shell/Unitmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QSessionManager>
#include <QTabBar>
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/ProgramState.h"
#include "platform/ProgramFolder.h"
#include "service/HttpServer.h"
#include "shell/Dialogs.h"
#include "shell/ExactSum.h"
#include "shell/ProgramIcon.h"
#include "shell/Unitmain_Frame.h"
#include "shell/WidgetEvents.h"

TForm_main* Form_main = nullptr;

namespace {
std::function<bool()>& TrayProbe() {
  static std::function<bool()> probe;
  return probe;
}
}  // namespace

TForm_main::TForm_main(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  // The top bar is the title bar: no second one from the window manager.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setWindowIcon(ProgramIcon());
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
  TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setContextMenu(PopupMenu1);
  TimerBase = new QTimer(this);
  TimerBase->setObjectName("TimerBase");
  TimerBase->setInterval(1000);
  TimerUpBase = new QTimer(this);
  TimerUpBase->setObjectName("TimerUpBase");
  TimerUpBase->setInterval(1000);
  TrayWatch = new QTimer(this);
  TrayWatch->setObjectName("TrayWatch");
  TrayWatch->setInterval(3000);
  connect(TrayWatch, &QTimer::timeout, this, &TForm_main::WatchTrayHost);

  connect(miClose, &QAction::triggered, this, &TForm_main::miCloseClick);
  connect(scGPGlyphButton8, &QPushButton::clicked, this, &QWidget::close);
  // A request to end the session goes through the same close query.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    if (!FormCloseQuery()) manager.cancel();
  });

  // The dashboard panels follow their parent panel once the layout has sized it.
  AfterEvent(scGPPanel15, QEvent::Resize, [this] { FormResize(); });
  SetupFrame();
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
  WatchTrayHost();
  TrayWatch->start();
  ExeDir = ProgramFolder();
  AppKeyCache.Clear();
  SqlFileCache.Clear();
  ApiBaseDir = ExeDir;
  FSyncCounts = FUpInfoCounts = FGetInfoCounts = 0;
  localDatabaseError_.clear();
  try {
    if (UniConnection) UniConnection->Close();
    UniConnection = dac::CreateConnection(LocalConnectionString(ExeDir + "DB/QvInOut.db"));
    // The main thread alone runs the local database's statements; workers reach it through
    // RunOnMainThread.
    UniConnection->SetOwnerThread(std::this_thread::get_id());
    UniConnection->Open();
    InstallExactSum(*UniConnection);
  } catch (const std::exception& e) {
    localDatabaseError_ = e.what();
    linfo->setText(QString::fromStdString(localDatabaseError_));
  }
  TimerBase->start();
  TimerUpBase->start();
}

void TForm_main::SetupFrame() {
  frame_ = new FramelessFrame(this, GPPanelTop);
  // Also where the tray menu's entries are reached when the desktop has no tray.
  GPPanelTop->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(GPPanelTop, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(GPPanelTop->mapToGlobal(pos)); });
  if (QScreen* screen = QGuiApplication::primaryScreen())
    setGeometry(StartGeometry(screen->availableGeometry(), size(), minimumSizeHint()));
}

bool TForm_main::SystemTrayAvailable() {
  return TrayProbe() ? TrayProbe()() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm_main::SetSystemTrayProbeForTesting(std::function<bool()> probe) {
  TrayProbe() = std::move(probe);
}

void TForm_main::WatchTrayHost() {
  const bool tray = SystemTrayAvailable();
  if (tray != TrayIcon1->isVisible()) TrayIcon1->setVisible(tray);
  if (!tray && FAppMinimized && isHidden() && shownOnce_) showMinimized();
}

void TForm_main::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  frame_->Attach();
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the window is on screen, so that the modal login dialog has its owner shown.
  QTimer::singleShot(0, this, &TForm_main::FormShow);
}

void TForm_main::FormShow() {
  // A program that starts this one (a test, a measurement) waits for this line.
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

// A cap, not a fixed width: a fixed width would become the window's minimum and keep it from shrinking.
void TForm_main::FormResize() {
  int w = static_cast<int>(std::ceil((scGPPanel15->width() - 40) / 2.0));
  if (w < 0) w = 0;
  PanelIn->setMaximumWidth(w);
  PanelOut->setMaximumWidth(w);
}

void TForm_main::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool minimised = windowState() & Qt::WindowMinimized;
  if (minimised && !FAppMinimized)
    QTimer::singleShot(0, this, &TForm_main::ApplicationEvents1Minimize);
  else if (!minimised && FAppMinimized && isVisible())  // brought back from the task bar, not the tray
    QTimer::singleShot(0, this, &TForm_main::ApplicationEvents1Restore);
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
