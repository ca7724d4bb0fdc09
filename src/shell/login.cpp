/*
 * Login dialog: frameless, fixed size and centred on the primary screen, with three drawn slides
 * cycled every five seconds. The constructor fills the fields from a remembered login. The first
 * non-spontaneous show logs in at once when both remember and auto-login are ticked. A login posts
 * the fields on a cloud thread, then checks the reply on the main thread; when it is accepted, the
 * remembered login is stored or cleared, loggedIn is emitted and the dialog accepts. Closing from
 * the window system is refused.
 */
#include "shell/login.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <stdexcept>

#include "core/ProgramState.h"
#include "platform/MainThread.h"
#include "service/ZelLog.h"
#include "shell/CloudClient.h"
#include "shell/Dialogs.h"
#include "shell/LoginCredentials.h"
#include "shell/WidgetEvents.h"

Tflogin* flogin = nullptr;

namespace {

// The slide height matches the dialog's fixed height of 457 set in the constructor.
constexpr int kSlideWidth = 260;
constexpr int kSlideHeight = 457;

// which must be 0, 1 or 2 because it indexes kTop and kBottom. Each slide is a vertical gradient
// with one white, mostly opaque shape centred on it.
QPixmap SlidePicture(int which) {
  static const QColor kTop[] = {QColor(236, 117, 97), QColor(58, 123, 213), QColor(38, 166, 154)};
  static const QColor kBottom[] = {QColor(243, 166, 131), QColor(0, 210, 255), QColor(129, 199, 132)};
  QPixmap pixmap(kSlideWidth, kSlideHeight);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, kSlideHeight);
  bg.setColorAt(0, kTop[which]);
  bg.setColorAt(1, kBottom[which]);
  p.fillRect(pixmap.rect(), bg);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 230));
  const int cx = kSlideWidth / 2, cy = kSlideHeight / 2;
  if (which == 0) {
    // A barcode.
    static const int kBars[] = {3, 1, 2, 1, 4, 1, 1, 3, 2, 1, 3, 1, 1, 2, 4, 1, 2, 3, 1, 2, 1, 3};
    // Bars alternate dark and light, starting dark, at 3 px per unit. The widths add up to 43
    // units, 129 px, so the code spans cx-80 to cx+49.
    int x = cx - 80;
    bool dark = true;
    for (int w : kBars) {
      if (dark) p.drawRect(x, cy - 60, w * 3, 120);
      x += w * 3;
      dark = !dark;
    }
  } else if (which == 1) {
    // A cloud.
    QPainterPath cloud;
    cloud.addEllipse(QPointF(cx - 45, cy + 10), 38, 34);
    cloud.addEllipse(QPointF(cx + 5, cy - 15), 50, 48);
    cloud.addEllipse(QPointF(cx + 55, cy + 12), 36, 32);
    cloud.addRoundedRect(QRectF(cx - 83, cy + 5, 174, 44), 22, 22);
    // simplified() merges the overlapping ellipses and the base into one outline. With the path's
    // default odd-even fill, the overlaps would otherwise be left empty.
    p.drawPath(cloud.simplified());
  } else {
    // Stacked stock boxes.
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col <= 2 - row; ++col)
        p.drawRoundedRect(QRectF(cx - 90 + row * 30 + col * 60, cy + 50 - row * 55, 54, 48), 4, 4);
  }
  return pixmap;
}

}  // namespace

Tflogin::Tflogin(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  // Being frameless, the dialog has no title bar, so btnClose takes the style's title-bar close
  // icon.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(735, 457);
  btnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  slidePicture1->setPixmap(SlidePicture(0));
  slidePicture2->setPixmap(SlidePicture(1));
  slidePicture3->setPixmap(SlidePicture(2));
  // Without a primary screen the dialog stays where Qt places it.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // Every 5000 ms Timer1Timer moves the slider on by one picture.
  Timer1->setInterval(5000);
  connect(Timer1, &QTimer::timeout, this, &Tflogin::Timer1Timer);
  Timer1->start();

  connect(LoginBtn, &QPushButton::clicked, this, &Tflogin::LoginBtnClick);
  connect(GPCBAutoLogin, &QCheckBox::clicked, this, &Tflogin::GPCBAutoLoginClick);
  connect(btnClose, &QToolButton::clicked, this, &Tflogin::btnCloseClick);
  OnClick(scGPLabel6, [this] { scGPLabel6Click(); });
  // Key preview: every key passes the dialog's filter before the control sees it.
  installEventFilter(this);
  // Only the widgets that exist now get the filter; any widget added later would bypass this key
  // handling.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  // Runs last, once every control exists and is connected.
  FormCreate();
}

// The auto-login tick is set even when reading the credentials fails. In that case both fields and
// the remember tick stay as they were, because both values are read before either field is set.
void Tflogin::FormCreate() {
  RememberedLogin stored = ReadRememberedLogin();
  if (!stored.present) return;
  GPCBAutoLogin->setChecked(stored.autoLogin == "1");
  try {
    const QString usercode = ReadStoredCredential(stored.usercode);
    const QString password = ReadStoredCredential(stored.password);
    Eusercode->setText(usercode);
    Epassword->setText(password);
    CBpassword->setChecked(stored.remember == "1");
  } catch (const std::exception& e) {
    // Nothing the operator can mend here (a folder copied from another user, an older file without its
    // key): the login is asked for again, and the day log keeps the reason.
    WriteZelLog("InOut.ini", std::string("记住的登录无法读取，已舍弃：") + e.what());
  }
}

// Only a show the program asks for runs FormShow. Spontaneous shows come from the window system,
// such as a restore after minimising.
void Tflogin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void Tflogin::FormShow() {
  Eusercode->setFocus();
  if (CBpassword->isChecked() && GPCBAutoLogin->isChecked()) LoginBtnClick();
}

// The window system's close (Alt+F4 among others) is refused; the dialog closes through its own controls.
void Tflogin::closeEvent(QCloseEvent* event) {
  // A close() called by the program is not spontaneous, so it goes ahead.
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape and F4 are swallowed for every watched widget before the field handlers run, so Escape
// never rejects the dialog. Any other key goes to the field handlers or on to QDialog.
bool Tflogin::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (FormKeyDown(key)) return true;
    if (watched == Eusercode) return EusercodeKeyDown(key);
    if (watched == Epassword) return EpasswordKeyDown(key);
  }
  return QDialog::eventFilter(watched, event);
}

bool Tflogin::FormKeyDown(QKeyEvent* key) {
  return key->key() == Qt::Key_Escape || key->key() == Qt::Key_F4;
}

// Enter moves on to the password only when a user code is entered, but it is swallowed either way.
bool Tflogin::EusercodeKeyDown(QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if (!Eusercode->text().isEmpty()) Epassword->setFocus();
  return true;
}

bool Tflogin::EpasswordKeyDown(QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  LoginBtnClick();
  return true;
}

void Tflogin::LoginBtnClick() {
  // Nothing is sent unless both fields hold text.
  if (Eusercode->text().isEmpty() || Epassword->text().isEmpty()) {
    ShowMessage(QStringLiteral("用户密码不能用为空"), this);
    return;
  }
  std::string url = cloud::CloudBaseText() + "InOutLogin";
  std::vector<std::string> fields =
      LoginFields(Eusercode->text().toStdString(), Epassword->text().toStdString());
  // The request runs on a cloud thread. The QPointer lets a reply that arrives after the dialog is
  // gone be dropped.
  QPointer<Tflogin> self(this);
  cloud::StartCloudThread([self, url, fields] {
    std::optional<std::string> reply = cloud::PostCloud(url, fields);
    RunOnMainThread([&] {
      if (!self) return;
      // NoReply asks the operator to check the network and Invalid stays silent. NotAccepted shows
      // msg only for code "-1", and Accepted applies the reply.
      LoginReply r = LoginCheckReply(reply);
      switch (r.kind) {
        case LoginReply::Kind::NoReply:
          ShowMessage(QStringLiteral("检测网络连接"), self);
          break;
        case LoginReply::Kind::Invalid:
          break;
        case LoginReply::Kind::NotAccepted:
          if (r.code == "-1") ShowMessage(QStringLiteral("提示：") + QString::fromStdString(r.msg), self);
          break;
        case LoginReply::Kind::Accepted:
          LoginApplyReply(*self, r);
          break;
      }
    });
  });
}

// Unticking always clears the stored auto-login. Ticking stores it only while a user code is
// entered. A failed write is shown as an error box.
void Tflogin::GPCBAutoLoginClick() {
  try {
    if (!GPCBAutoLogin->isChecked())
      WriteAutoLogin(false);
    else if (!Eusercode->text().isEmpty())
      WriteAutoLogin(true);
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error);
  }
}

void Tflogin::scGPLabel6Click() {
  reject();
}

void Tflogin::btnCloseClick() {
  reject();
}

// With no slides nothing happens. Otherwise the index wraps: index 2 of 3 goes to (2+1)%3 = 0.
void Tflogin::Timer1Timer() {
  int count = dxImageSlider1->count();
  if (count > 0) dxImageSlider1->setCurrentIndex((dxImageSlider1->currentIndex() + 1) % count);
}

// These are the fields posted to InOutLogin; the empty ones are sent too.
std::vector<std::string> LoginFields(const std::string& usercode, const std::string& password) {
  using cloud::ConstField;
  using cloud::Field;
  return {Field("SjSn", ""),
          Field("Info", ""),
          ConstField("appid", CloudAppId),
          Field("usercode", usercode),
          Field("password", password),
          ConstField("logintype", "0"),
          Field("code", "")};
}

// An absent or empty reply returns r untouched, with the kind a default-made LoginReply has. A
// reply that does not parse as an object is Invalid. Otherwise code "1" is Accepted and any other
// code value is NotAccepted.
LoginReply LoginCheckReply(const std::optional<std::string>& reply) {
  LoginReply r;
  if (!reply || reply->empty()) return r;
  rapidjson::Document doc;
  r.kind = LoginReply::Kind::Invalid;
  if (!cloud::ParseCloudObject(*reply, doc)) return r;
  r.code = cloud::MemberText(doc, "code");
  r.msg = cloud::MemberText(doc, "msg");
  r.usercode = cloud::MemberText(doc, "usercode");
  r.username = cloud::MemberText(doc, "username");
  r.mastermobile = cloud::MemberText(doc, "mastermobile");
  r.submobile = cloud::MemberText(doc, "submobile");
  r.kind = r.code == "1" ? LoginReply::Kind::Accepted : LoginReply::Kind::NotAccepted;
  return r;
}

// The remembered login is written before loggedIn is emitted and the dialog accepted. If that
// write throws, the message is shown and the dialog stays open.
void LoginApplyReply(Tflogin& dialog, const LoginReply& reply) {
  try {
    if (dialog.CBpassword->isChecked())
      WriteRememberedLogin(true, dialog.Eusercode->text(), dialog.Epassword->text());
    else
      WriteRememberedLogin(false, QString(), QString());
    emit dialog.loggedIn(
        LoginUser{QString::fromStdString(reply.usercode), QString::fromStdString(reply.username),
                  QString::fromStdString(reply.mastermobile), QString::fromStdString(reply.submobile)});
    dialog.accept();
  } catch (const std::exception& e) {
    ShowMessage(QString::fromUtf8(e.what()), &dialog);
  }
}
