#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

std::string SingleInstanceLockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (runtime && *runtime) ? runtime : "/tmp";
  std::string suffix = (runtime && *runtime) ? "" : "-" + std::to_string(getuid());
  return dir + "/" + name + suffix + ".lock";
}

bool AcquireSingleInstance(const std::string& name) {
  int fd = open(SingleInstanceLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no place for the marker: run rather than refuse
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  // fd stays open on purpose: the lock lives as long as the process.
  return true;
}
