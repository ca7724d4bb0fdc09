/*
 * Writes a file by way of a new temporary file beside it. A unique name is claimed with O_EXCL,
 * the bytes are written in full, the mode is set if asked, and the data is synced before the file
 * is renamed over the target. Once the temporary file exists, every failure removes it, and error
 * texts name the target path, not the temporary one.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Tries before giving up on finding a free temporary name (only a hostile folder fills them all).
constexpr int kNameAttempts = 100;

std::string RandomSuffix() {
  unsigned char raw[6];
  // A short or failed getrandom falls back to a value built from the process id and a counter in
  // the first four bytes; the last two bytes are then zero.
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    static unsigned counter = 0;
    const unsigned v = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    std::memcpy(raw, &v, sizeof v);
    raw[4] = raw[5] = 0;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  // Six characters, each chosen from the 62 letters and digits by one byte.
  for (unsigned char c : raw) s += kChars[c % 62];
  return s;
}

// ".<name>.<random>.tmp" beside the target: same folder, so the rename never crosses file systems.
std::string TemporaryName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For example, /a/b.conf gives /a/.b.conf.<six characters>.tmp, while a bare b.conf puts the
  // temporary file in the current folder.
  return dir + "." + name + "." + RandomSuffix() + ".tmp";
}

bool Fail(const std::string& path, int err, std::string& error) {
  error = path + ": " + std::strerror(err);
  return false;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::string& bytes, int mode, std::string& error) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temp = TemporaryName(path);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name clash is retried with a fresh name; any other open error fails at once.
    if (fd < 0 && errno != EEXIST) return Fail(path, errno, error);
  }
  if (fd < 0) return Fail(path, EEXIST, error);
  auto abandon = [&](int err) {
    close(fd);
    unlink(temp.c_str());
    return Fail(path, err, error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is taken as ENOSPC, so the loop cannot spin; EINTR repeats the same
    // write.
    if (n <= 0) return abandon(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  // With kNewFileMode the file keeps the mode open gave it from 0666 and the umask.
  if (mode != kNewFileMode && fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errno);
  // The bytes reach the disk before the rename, so the target name never points at unwritten data.
  if (fsync(fd) != 0) return abandon(errno);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Fail(path, err, error);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Fail(path, err, error);
  }
  return true;
}

void WriteFileReplacing(const std::string& path, const std::string& bytes) {
  std::string error;
  if (!WriteFileReplacing(path, bytes, kNewFileMode, error)) throw std::runtime_error(error);
}
