// The main window's side of the cloud login, upload and download: its buttons and the runs. Each run has a
// thread of its own that makes the HTTP exchanges; every database use, control update and message of a
// run is done on the main thread while the run waits. Runs are not serialised.
#include <QPointer>
#include <chrono>
#include <functional>
#include <thread>

#include "core/CommonRoutines.h"
#include "platform/MainThread.h"
#include "shell/CloudClient.h"
#include "shell/CloudDownload.h"
#include "shell/CloudUpload.h"
#include "shell/Dialogs.h"
#include "shell/LoginCredentials.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"
#include "shell/WidgetEvents.h"
#include "shell/login.h"

namespace {

using FormRef = QPointer<TForm_main>;

// Ends a run whose main window or data module is gone (program end).
struct RunCancelled {};

// Runs one step of a run on the main thread while the run waits, so the step's references to the
// run's locals stay valid. The window and the data module are checked inside the step, on the main
// thread, so neither goes away while the step uses them. If either is gone, RunCancelled is thrown
// instead.
void OnMain(const FormRef& form, const std::function<void(TForm_main&)>& step) {
  RunOnMainThread([&] {
    if (!form || !DataMdl) throw RunCancelled{};
    step(*form);
  });
}

// Reads the QString login fields that ApplyLogin and GPBtLoginClick change, so it is called only
// inside main-thread steps.
cloud::CloudUser UserOf(const TForm_main& f) {
  return {f.UserCode.toStdString(), f.loginusername.toStdString(), f.mastermobile.toStdString(),
          f.submobile.toStdString()};
}

QString Now() {
  return QString::fromStdString(FormatLocalDateTime("yyyy-mm-dd hh:nn:ss", LocalNow()));
}

// --- upload

struct UploadRun {
  // The cloud base address, taken on the main thread at the click.
  std::string base;
  std::string lastSyncTime = cloud::DEFAULT_SYNC_TIME;
  // Written by UploadPostAndMark only after the cloud accepts the upload, so a failed post leaves
  // the previous sync time in place.
  std::string newMark;
  cloud::CloudUser user;
  cloud::UploadRows rows;
  std::string js;
};

// The post and the mark run in one main-thread step; a missing reply or a refused upload writes no
// mark.
void UploadPostAndMark(TForm_main& f, const UploadRun& run) {
  auto reply = cloud::PostCloud(run.base + "InOutBaseInfoUp", cloud::UploadFields(UserOf(f), run.js));
  if (reply && cloud::UploadAccepted(*reply)) DataMdl->UploadWriteMark(run.newMark);
}

// The run arrives by value, so each thread fills its own copy. Each table is read in its own
// main-thread step, so the main thread handles its events between the reads.
void UploadThreadBody(const FormRef& form, UploadRun run) {
  OnMain(form, [&](TForm_main& f) {
    run.newMark = cloud::UploadMarkBefore(GetUnixTimestampText(13));
    run.lastSyncTime = DataMdl->UploadReadSyncTime();
    run.user = UserOf(f);
  });
  OnMain(form, [&](TForm_main&) { run.rows.vendors = DataMdl->UploadOpenVendors(run.lastSyncTime); });
  OnMain(form, [&](TForm_main&) { run.rows.customers = DataMdl->UploadOpenCustomers(run.lastSyncTime); });
  OnMain(form, [&](TForm_main&) { run.rows.goods = DataMdl->UploadOpenGoods(run.lastSyncTime); });
  // Builds and escapes the JSON on the run's thread, outside any main-thread step.
  run.js = cloud::EscapeUploadText(cloud::BuildUploadJson(run.rows, run.user));
  OnMain(form, [&](TForm_main& f) { UploadPostAndMark(f, run); });
}

// --- download

// False when the run ends here.
bool DownloadApplyReply(TForm_main& f, const std::string& text, int kind) {
  // Rows are dereferenced only in the Success case below.
  cloud::DownloadReply reply = cloud::ReadDownloadReply(text);
  switch (reply.status) {
    case cloud::DownloadReply::Status::Invalid:
    case cloud::DownloadReply::Status::NoArray:
      return false;
    case cloud::DownloadReply::Status::NotSuccess:
      // Only a reply with code "-1" shows its message; other refusals end the run silently.
      if (reply.code == "-1") ShowMessage(QStringLiteral("提示：") + QString::fromStdString(reply.msg), &f);
      return false;
    case cloud::DownloadReply::Status::Success:
      break;
  }
  f.LblSycn->setText(QString::fromStdString(cloud::DownloadProgressText(kind)));
  DataMdl->StoreDownloadRows(kind, *reply.rows);
  return true;
}

// Writes the timestamp taken when GPCharYunClick started the run, not the finish time. Because of
// this, rows changed during the run are fetched again by the next run.
void DownloadFinish(TForm_main& f, const std::string& timestamp) {
  f.Lsycn->setText(QStringLiteral("同步时间：") + Now());
  f.LblSycn->setText(QString());
  DataMdl->WriteSyncMark("ALL", timestamp);
}

void DownloadThreadBody(const FormRef& form, const std::string& base, const std::string& timestamp) {
  // Every kind reads the same "ALL" mark, which is written only after the last kind. A missing
  // reply or a refusal at any kind stops the run without a new mark, so the next run asks again
  // from the old mark.
  for (int kind = 0; kind < cloud::kDownloadKinds; ++kind) {
    std::string mark;
    cloud::CloudUser user;
    OnMain(form, [&](TForm_main& f) {
      mark = DataMdl->ReadSyncMark("ALL", cloud::kDownloadFallbackMark);
      user = UserOf(f);
    });
    // The HTTP exchange runs on this thread, between the main-thread steps.
    auto reply = cloud::PostCloud(base + "InOutdown2026", cloud::Download2026Fields(user, mark, kind));
    if (!reply) return;
    bool next = false;
    OnMain(form, [&](TForm_main& f) { next = DownloadApplyReply(f, *reply, kind); });
    if (!next) return;
  }
  OnMain(form, [&](TForm_main& f) { DownloadFinish(f, timestamp); });
}

// --- the older download

void LegacyDownloadMessage(TForm_main& f, const QString& text) {
  ShowMessage(text, &f);
}

// False when the run ends here.
bool LegacyDownloadApplyReply(TForm_main& f, const std::string& text, int kind) {
  // Unlike DownloadApplyReply, this skips to the next kind on an unreadable reply, a refusal or an
  // empty array. Only a reply without an array ends the run.
  cloud::DownloadReply reply = cloud::ReadDownloadReply(text);
  if (reply.status == cloud::DownloadReply::Status::Invalid) return true;
  if (reply.status == cloud::DownloadReply::Status::NoArray) return false;
  if (reply.status == cloud::DownloadReply::Status::NotSuccess || reply.rows->Empty()) {
    if (reply.code == "-1")
      LegacyDownloadMessage(f, QStringLiteral("提示：") + QString::fromStdString(reply.msg));
    return true;
  }
  // On success, the result of storing the rows decides whether the run goes on.
  return DataMdl->StoreLegacyRows(
      kind, *reply.rows,
      [&](size_t index, bool notPresent) {
        // The callback receives each row index as it is stored. For kind 10 the tile shows that
        // index; for kind 11 it appends the index of each row reported as not present.
        if (kind == 10)
          f.MainTileLab->setText(QString::number(index));
        else if (kind == 11 && notPresent)
          f.MainTileLab->setText(f.MainTileLab->text() + QString::number(index));
      },
      [&](const std::string& error) { LegacyDownloadMessage(f, QString::fromStdString(error)); });
}

// A failure to write the mark is shown as a message and does not stop the program.
void LegacyDownloadFinish(TForm_main& f) {
  QString now = Now();
  f.Lsycn->setText(QStringLiteral("同步时间：") + now);
  try {
    // Writes the finish time under "all", separately from the per-kind marks that the loop reads.
    DataMdl->WriteSyncMark("all", now.toStdString());
  } catch (const std::exception& e) {
    LegacyDownloadMessage(f, QString::fromStdString(e.what()));
  }
}

void LegacyDownloadThreadBody(const FormRef& form, const std::string& base) {
  // Each kind waits 500 ms before its post and keeps a mark of its own, keyed by the kind's
  // number.
  for (int kind : cloud::kLegacyKinds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string mark;
    cloud::CloudUser user;
    OnMain(form, [&](TForm_main& f) {
      mark = DataMdl->ReadSyncMark(std::to_string(kind), cloud::kLegacyFallbackMark);
      user = UserOf(f);
    });
    auto reply = cloud::PostCloud(base + "InOutdown", cloud::LegacyDownloadFields(user, kind, mark));
    if (!reply) return;
    bool next = true;
    OnMain(form, [&](TForm_main& f) { next = LegacyDownloadApplyReply(f, *reply, kind); });
    if (!next) return;
  }
  OnMain(form, [](TForm_main& f) { LegacyDownloadFinish(f); });
}

}  // namespace

// Called once from the constructor, which also makes the buttons these handlers use.
void TForm_main::SetupCloud() {
  connect(GPBtLogin, &QPushButton::clicked, this, &TForm_main::GPBtLoginClick);
  connect(GlyBtn, &QPushButton::clicked, this, &TForm_main::GlyBtnClick);
  connect(GPCharYun, &QPushButton::clicked, this, &TForm_main::GPCharYunClick);
  OnClick(MainTileLab, [this] { MainTileLabClick(); });
}

// The program makes flogin at start; without one (a harness) there is nothing to wait for.
void TForm_main::ShowLoginAtStart() {
  if (!flogin) return;
  CentreOnWindow(flogin);
  // Modal: control returns only when the dialog closes, so the service starts after the login.
  flogin->exec();
}

void TForm_main::CentreOnWindow(QWidget* dialog) {
  if (!isVisible() || isMinimized()) return;  // it keeps its place, centred on the screen
  dialog->move(frameGeometry().center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

// The dialog has no parent. An accepted login reaches ApplyLogin through the loggedIn signal.
Tflogin* TForm_main::NewLoginDialog() {
  auto* dialog = new Tflogin();
  connect(dialog, &Tflogin::loggedIn, this, &TForm_main::ApplyLogin);
  return dialog;
}

void TForm_main::ShowLoginDialog() {
  // A dialog that is already open keeps its place and is only brought to the front.
  if (!flogin) flogin = NewLoginDialog();
  if (!flogin->isVisible()) CentreOnWindow(flogin);
  flogin->show();
  flogin->raise();
  flogin->activateWindow();
}

// IsLogin "1" is what the download buttons and the timers check before they start a run.
void TForm_main::ApplyLogin(const LoginUser& user) {
  IsLogin = QStringLiteral("1");
  UserCode = user.usercode;
  loginusername = user.username;
  mastermobile = user.mastermobile;
  submobile = user.submobile;
  GPBtLogin->setText(loginusername);
  // The login ends by starting a first download.
  GPCharYunClick();
}

void TForm_main::GPBtLoginClick() {
  // The button's text doubles as the login state: "未登录" means no user is logged in.
  if (GPBtLogin->text() == QStringLiteral("未登录")) {
    ShowLoginDialog();
    return;
  }
  if (!AskYesNo(AppTitle(), QStringLiteral("确定要退出登录吗？"), this)) return;
  GPBtLogin->setText(QStringLiteral("未登录"));
  IsLogin = QStringLiteral("0");
  try {
    WriteRememberedLogin(false, QString(), QString());
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error, this);
    // If clearing the remembered login fails, the dialog keeps its fields, though the window
    // already shows the logged-out state.
    return;
  }
  if (flogin) {
    flogin->Eusercode->clear();
    flogin->Epassword->clear();
  }
}

void TForm_main::GlyBtnClick() {
  // This handler does not check IsLogin; the upload timer checks it before calling.
  UploadRun run;
  run.base = cloud::CloudBaseText();
  FormRef form(this);
  // The run is copied into the thread's closure, and the QPointer lets each step notice a closed
  // window.
  cloud::StartCloudThread([form, run] { UploadThreadBody(form, run); });
}

void TForm_main::GPCharYunClick() {
  if (IsLogin != QStringLiteral("1")) {
    ShowLoginDialog();
    return;
  }
  std::string base = cloud::CloudBaseText();
  LblSycn->setText(QStringLiteral("数据开始同步"));
  // Taken at the click and written as the sync mark only after every kind has been stored.
  std::string timestamp = GetUnixTimestampText(13);
  FormRef form(this);
  cloud::StartCloudThread([form, base, timestamp] { DownloadThreadBody(form, base, timestamp); });
}

void TForm_main::MainTileLabClick() {
  if (IsLogin != QStringLiteral("1")) {
    ShowLoginDialog();
    return;
  }
  setWindowTitle(QStringLiteral("00"));
  std::string base = cloud::CloudBaseText();
  FormRef form(this);
  cloud::StartCloudThread([form, base] { LegacyDownloadThreadBody(form, base); });
}
