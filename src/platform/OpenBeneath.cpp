// openat2 confines the whole resolution to the folder; the calls that take a single name (mkdirat,
// unlinkat, renameat) run on a parent folder that was itself opened that way, with a name that is one
// component, so they cannot leave it either.
#include "platform/OpenBeneath.h"

#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<bool> g_noOpenat2{false};
// A race that outlasts this many tries is kept up on purpose: the open then fails with EAGAIN.
constexpr int kOpenat2Tries = 128;

// Without openat2: the opened file's resolved path must be root's or below it.
bool ResolvedBelow(int root, int fd) {
  char rootPath[PATH_MAX], filePath[PATH_MAX];
  const std::string rootLink = "/proc/self/fd/" + std::to_string(root),
                    fileLink = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t rn = readlink(rootLink.c_str(), rootPath, sizeof rootPath - 1);
  const ssize_t fn = readlink(fileLink.c_str(), filePath, sizeof filePath - 1);
  if (rn <= 0 || fn <= 0) return false;
  if (rn == 1 && rootPath[0] == '/') return true;
  return (fn == rn || (fn > rn && filePath[rn] == '/')) &&
         std::memcmp(rootPath, filePath, static_cast<size_t>(rn)) == 0;
}

}  // namespace

bool WalkComponents(const std::string& path, std::vector<std::string>& parts) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return true;
}

int OpenBeneath(int root, const std::string& rel, int flags, mode_t mode) {
  const char* name = rel.empty() ? "." : rel.c_str();
  flags |= O_CLOEXEC;
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename or mount elsewhere on the system raced a ".." of the name, and the kernel asks
    // for the open to be tried again.
    long fd = -1;
    for (int tries = 0; tries < kOpenat2Tries; ++tries) {
      fd = syscall(SYS_openat2, root, name, &how, sizeof how);
      if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    g_noOpenat2 = true;
  }
  if (rel.starts_with('/')) {
    errno = EXDEV;
    return -1;
  }
  // A create without openat2 must not follow a link that points out before the check could run.
  if (flags & O_CREAT) flags |= O_NOFOLLOW;
  const int fd = openat(root, name, flags, mode);
  if (fd < 0) return -1;
  if (!ResolvedBelow(root, fd)) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

int OpenParentBeneath(int root, const std::string& rel, std::string& base) {
  const size_t slash = rel.find_last_of('/');
  base = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  if (slash == 0) {  // "/x": rooted
    errno = EXDEV;
    return -1;
  }
  return OpenBeneath(root, folder, O_RDONLY | O_DIRECTORY);
}

bool MakeFoldersBeneath(int root, const std::string& rel, mode_t mode) {
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t next = rel.find('/', pos);
    if (next == std::string::npos) next = rel.size();
    const std::string prefix = rel.substr(0, next);
    const std::string part = rel.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == "." || part == "..") {
      if (part == "..") {
        UniqueFd check(OpenBeneath(root, prefix, O_RDONLY | O_DIRECTORY));
        if (!check.Valid()) return false;
      }
      continue;
    }
    UniqueFd existing(OpenBeneath(root, prefix, O_RDONLY | O_DIRECTORY));
    if (existing.Valid()) continue;
    if (errno != ENOENT) return false;
    std::string base;
    UniqueFd parent(OpenParentBeneath(root, prefix, base));
    if (!parent.Valid()) return false;
    if (mkdirat(parent.Get(), base.c_str(), mode) != 0 && errno != EEXIST) return false;
    UniqueFd made(OpenBeneath(root, prefix, O_RDONLY | O_DIRECTORY));
    if (!made.Valid()) return false;
  }
  return true;
}

bool UnlinkBeneath(int root, const std::string& rel) {
  std::string base;
  UniqueFd parent(OpenParentBeneath(root, rel, base));
  if (!parent.Valid()) return false;
  return unlinkat(parent.Get(), base.c_str(), 0) == 0;
}

bool RenameBeneath(int root, const std::string& from, const std::string& to) {
  std::string fromBase, toBase;
  UniqueFd fromParent(OpenParentBeneath(root, from, fromBase));
  if (!fromParent.Valid()) return false;
  UniqueFd toParent(OpenParentBeneath(root, to, toBase));
  if (!toParent.Valid()) return false;
  return renameat(fromParent.Get(), fromBase.c_str(), toParent.Get(), toBase.c_str()) == 0;
}

bool ReplaceFileBeneath(int root, const std::string& rel, const std::string& bytes, std::string& error) {
  std::string base;
  UniqueFd parent(OpenParentBeneath(root, rel, base));
  if (!parent.Valid()) {
    error = std::strerror(errno);
    return false;
  }
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    error = std::strerror(errno);
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string temp = ".qvtmp-";
  for (unsigned char b : random) {
    temp += kHex[b >> 4];
    temp += kHex[b & 15];
  }
  UniqueFd fd(openat(parent.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    error = std::strerror(errno);
    return false;
  }
  const auto fail = [&] {
    const int err = errno;
    error = std::strerror(err);
    unlinkat(parent.Get(), temp.c_str(), 0);
    errno = err;
    return false;
  };
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return fail();
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd.Get()) != 0) return fail();
  if (close(fd.Release()) != 0) return fail();
  if (renameat(parent.Get(), temp.c_str(), parent.Get(), base.c_str()) != 0) return fail();
  return true;
}
