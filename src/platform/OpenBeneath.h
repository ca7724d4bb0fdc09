// Opening, creating, making folders, removing and renaming below a folder descriptor, so that no name a
// client sends (a "..", an absolute name, a symbolic link) can reach outside that folder. Names use "/".
// On kernels with openat2, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS decides; without it, the resolved path of
// what was opened is checked against the folder's.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

// Owns one descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  bool Valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Applies the components of path to parts, lexically: "/" and "\" both separate, empty components and "."
// are skipped, ".." drops the last part. False when ".." climbs above parts (parts is then unspecified).
// Refusing rooted names or drives is the caller's rule.
bool WalkComponents(const std::string& path, std::vector<std::string>& parts);

inline constexpr int kOpenBeneathReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Opens rel (relative, "/"-separated; "" is root itself) below root with flags (O_CLOEXEC is added; with
// O_CREAT the file gets mode). -1 with errno on failure; EXDEV when the name leads out of root.
int OpenBeneath(int root, const std::string& rel, int flags = kOpenBeneathReadFlags, mode_t mode = 0644);

// The folder of rel opened below root (O_DIRECTORY), and rel's last component in base. Fails with EXDEV
// when the folder lies outside root, EINVAL when rel has no last name ("", ".", "..", a trailing "/").
int OpenParentBeneath(int root, const std::string& rel, std::string& base);

// Makes every missing folder of rel (a folder path) below root. False with errno on failure.
bool MakeFoldersBeneath(int root, const std::string& rel, mode_t mode = 0755);

// Removes the file rel below root. False with errno on failure.
bool UnlinkBeneath(int root, const std::string& rel);

// Renames from over to, both below root. False with errno on failure.
bool RenameBeneath(int root, const std::string& from, const std::string& to);

// Replaces (or creates) the file rel below root with bytes: a temporary file of a unique name in the same
// folder, written, flushed and renamed over rel. On failure false with the reason in error and errno (EXDEV
// when rel leads out); the old file stays and no temporary file is left.
bool ReplaceFileBeneath(int root, const std::string& rel, const std::string& bytes, std::string& error);
