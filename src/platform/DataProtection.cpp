// Sealed form: Base64 of version byte, 12-byte nonce, cipher text and 16-byte GCM tag.
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Fed to GCM as associated data, so a box sealed under different associated data fails the tag
// check.
constexpr char kAad[] = "QvServer data protection 1";

std::mutex g_keyMutex;
// Keys are cached per key file path, so each file is read once per process; access is guarded by
// g_keyMutex.
std::map<std::string, std::string> g_keys;  // by key file path

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME must be set and non-empty.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/QvServer/";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("数据保护：找不到存放密钥文件的主目录");
  return std::string(home) + "/.config/QvServer/";
}

// A key that another user could have planted or can read protects nothing: such a file is refused, never
// replaced, so that the operator sees why.
bool ReadKeyFile(const std::string& path, std::string& key) {
  // With O_NOFOLLOW a symlink at path fails to open and is thrown as an error, not followed; only
  // a missing file returns false.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("数据保护：无法读取 " + path + "：" + std::strerror(errno));
  }
  struct stat st {};
  // The owner must be the effective user and no group or other bit may be set, so mode 0600 passes
  // and 0640 is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw std::runtime_error("数据保护：拒绝使用密钥文件 " + path +
                             "：它必须是本用户的普通文件，且他人不能读写（属主 " + std::to_string(st.st_uid) +
                             "，权限 " + mode + "）");
  }
  char buf[kKeySize + 1];
  // One byte more than the key is read so that a longer file is caught; only exactly 32 bytes are
  // accepted.
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeySize)) throw std::runtime_error("数据保护：密钥文件已损坏 " + path);
  key.assign(buf, kKeySize);
  return true;
}

// Writes a fresh key beside the target and links it into place, so that a second process either finds the
// whole key or makes its own attempt lose.
void CreateKeyFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  unsigned char key[kKeySize];
  if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("数据保护：没有随机数来源");
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("数据保护：无法创建 " + tmp + "：" + std::strerror(errno));
  bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  ::close(fd);
  OPENSSL_cleanse(key, sizeof key);
  // link, unlike rename, fails with EEXIST instead of replacing the target. A key that another
  // process placed first is therefore kept and this one discarded, and that clash still counts as
  // success.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  if (!ok) throw std::runtime_error("数据保护：无法写入 " + path);
}

std::string UserKey() {
  std::string path = DataProtectionKeyPath();
  std::lock_guard lock(g_keyMutex);
  // path is computed before the lock; a key already cached for it is returned without touching the
  // file.
  if (auto it = g_keys.find(path); it != g_keys.end()) return it->second;
  std::string key;
  if (!ReadKeyFile(path, key)) {
    CreateKeyFile(path);
    // The new file is read back through the same checks, so the key cached is whichever one won
    // the link.
    if (!ReadKeyFile(path, key)) throw std::runtime_error("数据保护：无法读取 " + path);
  }
  g_keys[path] = key;
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string DataProtectionKeyPath() {
  return ConfigFolder() + "data-protection.key";
}

std::string ProtectText(const std::string& text) {
  std::string key = UserKey();
  // The box holds the version byte, nonce, cipher text the size of text, then the tag. For
  // example, 5 bytes of text give a 34-byte box and 48 Base64 characters.
  std::string box(1 + kNonceSize + text.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  out[0] = kVersion;
  unsigned char* nonce = out + 1;
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + text.size();
  if (RAND_bytes(nonce, kNonceSize) != 1) throw std::runtime_error("数据保护：没有随机数来源");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The IV length is set before key and nonce are given. The update with no output buffer feeds
  // the associated data before the text, and the tag is read only after the final step.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                              sizeof kAad - 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) throw std::runtime_error("数据保护：加密失败");
  // The result is standard Base64 of the whole box, with padding.
  return QByteArray(box.data(), static_cast<qsizetype>(box.size())).toBase64().toStdString();
}

std::optional<std::string> UnprotectText(const std::string& stored) {
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(stored),
                                                QByteArray::AbortOnBase64DecodingErrors);
  // Decoding aborts on any invalid Base64, which gives nullopt.
  if (!decoded) return std::nullopt;
  const QByteArray& box = *decoded;
  // A box shorter than 29 bytes, or with another version byte, is refused; exactly 29 bytes is the
  // box of an empty text.
  if (static_cast<size_t>(box.size()) < 1 + kNonceSize + kTagSize ||
      static_cast<unsigned char>(box[0]) != kVersion)
    return std::nullopt;
  std::string key;
  try {
    // A failure to get the key is reported as nullopt, like a damaged box, rather than thrown.
    key = UserKey();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(box.constData());
  const unsigned char* nonce = in + 1;
  const unsigned char* cipher = nonce + kNonceSize;
  // The tag is the last 16 bytes, and everything between the nonce and the tag is cipher text.
  size_t cipherSize = static_cast<size_t>(box.size()) - 1 - kNonceSize - kTagSize;
  unsigned char tag[kTagSize];
  std::memcpy(tag, cipher + cipherSize, kTagSize);
  std::string text(cipherSize, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(text.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The tag is set before the final step, which verifies it, so a changed nonce, cipher text or
  // tag fails here.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                              sizeof kAad - 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain, &len, cipher, static_cast<int>(cipherSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain + len, &len) == 1;
  // On failure the partly decrypted text is discarded.
  if (!ok) return std::nullopt;
  return text;
}
