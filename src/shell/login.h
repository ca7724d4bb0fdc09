// The cloud login dialog: logs the operator in with a user code and a password, remembers both in
// InOut.ini when asked, and logs in by itself when shown with both boxes ticked. A successful login stores
// the user on the main window and starts a first download.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "ui_login.h"

class QKeyEvent;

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

// Shows the login dialog modeless, creating one when there is none.
void ShowLoginDialog();

// InOut.ini in the program folder.
std::string InOutIniPath();

// The older installations' hexadecimal form: each character's low 8 bits XOR key byte i mod 8, as two
// upper-case hex digits. Unscrambling ignores a last single digit and throws std::runtime_error on a pair
// that is no hex number.
std::string ScrambleCredential(const QString& plain, const std::string& key);
QString UnscrambleCredential(const std::string& scrambled, const std::string& key);
// The 8-byte key of that form: QvDeploy.ini [Secrets] CredentialKey, 16 hex digits. Throws when unset.
std::string CredentialKey();

// A remembered credential as stored: the per-user protected form; empty stays empty.
std::string StoreCredential(const QString& plain);
// A stored credential read back, in the protected form or the older scrambled one; throws when neither.
QString ReadStoredCredential(const std::string& stored);
// Writes remember, usercode and password of InOut.ini; throws std::runtime_error when it can't.
void WriteRememberedLogin(bool remember, const QString& usercode, const QString& password);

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
// Applies an accepted login on the main thread: the main window's user, GPBtLogin, InOut.ini, a first
// download, then closes the dialog. An error shows its text and stops the steps after it.
void LoginApplyReply(Tflogin& dialog, const LoginReply& reply);
