// The remembered login of InOut.ini: where it lives, the per-user protected form new credentials are
// stored in, and the older installations' scrambled form, which is still read.
#pragma once

#include <QString>
#include <string>

// InOut.ini in the program folder.
std::string InOutIniPath();

// The older form: each character's low 8 bits XOR key byte i mod 8, as two upper-case hex digits.
// Unscrambling ignores a last single digit and throws std::runtime_error on a pair that is no hex number.
std::string ScrambleCredential(const QString& plain, const std::string& key);
QString UnscrambleCredential(const std::string& scrambled, const std::string& key);
// The 8-byte key of that form: QvDeploy.ini [Secrets] CredentialKey, 16 hex digits. Throws when unset.
std::string CredentialKey();

// A remembered credential as stored: the per-user protected form; empty stays empty.
std::string StoreCredential(const QString& plain);
// A stored credential read back, in the protected form or the older scrambled one; throws when neither,
// with the reason (sealed for another user or machine, the older form without its key).
QString ReadStoredCredential(const std::string& stored);
// Writes remember, usercode and password of InOut.ini; throws std::runtime_error when it can't.
void WriteRememberedLogin(bool remember, const QString& usercode, const QString& password);
// Writes AutoLogin of InOut.ini; throws std::runtime_error when it can't.
void WriteAutoLogin(bool on);

// What InOut.ini holds, as stored (absent keys empty); `present` is false when there is no file.
struct RememberedLogin {
  bool present = false;
  std::string remember, usercode, password, autoLogin;
};
RememberedLogin ReadRememberedLogin();
