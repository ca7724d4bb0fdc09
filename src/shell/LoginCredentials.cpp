/*
 * Keeps the remembered login in InOut.ini beside the program. New values are written through the
 * platform's per-user protection, while reading also accepts the older XOR-and-hex form, keyed by
 * an 8-byte key from the deployment settings. The write functions throw at the first key that
 * can't be written. ReadRememberedLogin returns the stored strings unchanged, and callers decode
 * each credential with ReadStoredCredential.
 */
#include "shell/LoginCredentials.h"

#include <QFile>
#include <stdexcept>

#include "core/ProgramState.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"

namespace {

std::runtime_error WriteError(const std::string& path) {
  return std::runtime_error("无法写入 " + path);
}

// Value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool AllHexDigits(const std::string& text) {
  for (char c : text)
    if (HexDigit(c) < 0) return false;
  return true;
}

}  // namespace

std::string InOutIniPath() {
  return ExeDir + "InOut.ini";
}

// Each character becomes two hex digits, so the output is twice the input length. E.g. with key
// byte 0x20, 'A' (0x41) gives 0x61, written "61". Characters above 0xFF lose their high byte and
// do not come back unchanged.
std::string ScrambleCredential(const QString& plain, const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  if (key.empty()) throw std::runtime_error("CredentialKey 为空");
  std::string out;
  for (qsizetype i = 0; i < plain.size(); ++i) {
    auto b = static_cast<unsigned char>((plain[i].unicode() & 0xFF) ^
                                        static_cast<unsigned char>(key[static_cast<size_t>(i) % key.size()]));
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

QString UnscrambleCredential(const std::string& scrambled, const std::string& key) {
  if (key.empty()) throw std::runtime_error("CredentialKey 为空");
  QString out;
  // Steps over pairs: the i + 1 < size test stops before a last lone digit, and key index i / 2
  // matches the character index used when scrambling.
  for (size_t i = 0; i + 1 < scrambled.size(); i += 2) {
    int hi = HexDigit(scrambled[i]), lo = HexDigit(scrambled[i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("“" + scrambled.substr(i, 2) + "”不是两位十六进制数字");
    auto b =
        static_cast<unsigned char>((hi << 4 | lo) ^ static_cast<unsigned char>(key[(i / 2) % key.size()]));
    out += QChar(b);
  }
  return out;
}

std::string CredentialKey() {
  std::string path = DeploySettingsPath();
  std::string text = IniFile(path).ReadString("Secrets", "CredentialKey", "");
  std::string key;
  // Runs only when the text is exactly 16 characters and stops at the first non-hex pair. A bad or
  // wrong-length value therefore leaves fewer than 8 bytes, and the check below throws with the
  // settings path.
  for (size_t i = 0; text.size() == 16 && i < 16; i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    key += static_cast<char>(hi << 4 | lo);
  }
  if (key.size() != 8)
    throw std::runtime_error(path + " 的 [Secrets] CredentialKey 未设置为 16 位十六进制数字");
  return key;
}

std::string StoreCredential(const QString& plain) {
  if (plain.isEmpty()) return "";
  return ProtectText(plain.toStdString());
}

// Empty text reads as empty. The protected form is tried first; only text that fails to unprotect
// and is all hex digits is taken as the older form.
QString ReadStoredCredential(const std::string& stored) {
  if (stored.empty()) return QString();
  if (auto plain = UnprotectText(stored)) return QString::fromStdString(*plain);
  // Text that is not hexadecimal was meant as a sealed value: one sealed for another user or machine.
  if (!AllHexDigits(stored))
    throw std::runtime_error(
        "不是本机本用户保存的值（程序文件夹复制自其他用户或机器？），也不是旧的十六进制形式");
  return UnscrambleCredential(stored, CredentialKey());
}

void WriteRememberedLogin(bool remember, const QString& usercode, const QString& password) {
  IniFile ini(InOutIniPath());
  // Both credentials are protected before anything is written. The || chain writes remember,
  // usercode, then password, and stops at the first failure.
  std::string user = StoreCredential(usercode), pass = StoreCredential(password);
  if (!ini.WriteString("InOut", "remember", remember ? "1" : "0") ||
      !ini.WriteString("InOut", "usercode", user) || !ini.WriteString("InOut", "password", pass))
    throw WriteError(ini.FileName());
}

void WriteAutoLogin(bool on) {
  IniFile ini(InOutIniPath());
  if (!ini.WriteString("InOut", "AutoLogin", on ? "1" : "0")) throw WriteError(ini.FileName());
}

RememberedLogin ReadRememberedLogin() {
  RememberedLogin r;
  IniFile ini(InOutIniPath());
  // Without the file, `present` stays false and every string stays empty.
  if (!QFile::exists(QString::fromStdString(ini.FileName()))) return r;
  r.present = true;
  r.remember = ini.ReadString("InOut", "remember", "");
  r.usercode = ini.ReadString("InOut", "usercode", "");
  r.password = ini.ReadString("InOut", "password", "");
  r.autoLogin = ini.ReadString("InOut", "AutoLogin", "");
  return r;
}
