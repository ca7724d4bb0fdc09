// The cloud login dialog: logs the operator in with a user code and a password, remembers both in
// InOut.ini when asked, and logs in by itself when shown with both boxes ticked. A successful login is
// announced with loggedIn; the main window takes the user from there.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "ui_login.h"

class QKeyEvent;

// The user of an accepted login.
struct LoginUser {
  QString usercode, username, mastermobile, submobile;
};

class Tflogin : public QDialog, public Ui::Tflogin {
  Q_OBJECT
 public:
  explicit Tflogin(QWidget* parent = nullptr);

  void LoginBtnClick();
  void GPCBAutoLoginClick();
  void scGPLabel6Click();
  void btnCloseClick();
  void Timer1Timer();

  QTimer* Timer1 = nullptr;

 signals:
  // After the remembered login was written; the receiver must not throw.
  void loggedIn(const LoginUser& user);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  bool FormKeyDown(QKeyEvent* key);
  bool EusercodeKeyDown(QKeyEvent* key);
  bool EpasswordKeyDown(QKeyEvent* key);
};

extern Tflogin* flogin;

// The InOutLogin fields in their order.
std::vector<std::string> LoginFields(const std::string& usercode, const std::string& password);

// What a login reply says.
struct LoginReply {
  enum class Kind { NoReply, Invalid, NotAccepted, Accepted };
  Kind kind = Kind::NoReply;
  std::string code, msg, usercode, username, mastermobile, submobile;
};
// Reads the reply text of an exchange (nullopt or empty: no reply).
LoginReply LoginCheckReply(const std::optional<std::string>& reply);
// Applies an accepted login on the main thread: InOut.ini, loggedIn, then closes the dialog. An error
// shows its text and stops the steps after it.
void LoginApplyReply(Tflogin& dialog, const LoginReply& reply);
