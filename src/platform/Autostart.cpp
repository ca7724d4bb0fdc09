/*
 * Finds the autostart folder and reads, writes and removes <title>.desktop there. The system
 * folder is preferred when it exists or can be made and is writable and searchable. The folder is
 * chosen anew on every call, so read and delete look only where a write would go at that moment.
 */
#include "platform/Autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/DesktopEntry.h"

namespace {

std::string SystemConfigFolder() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  // Only the first entry of XDG_CONFIG_DIRS counts. A relative or empty entry gives /etc/xdg, and
  // trailing slashes are dropped, so /usr/etc/xdg/:/etc gives /usr/etc/xdg.
  std::string first = (dirs && *dirs) ? std::string(dirs).substr(0, std::string(dirs).find(':')) : "";
  if (first.empty() || first[0] != '/') first = "/etc/xdg";
  while (first.size() > 1 && first.back() == '/') first.pop_back();
  return first;
}

bool UsableFolder(const std::string& dir) {
  std::error_code ec;
  // Creation is tried with its error ignored, so merely choosing the folder may create it.
  if (!std::filesystem::is_directory(dir, ec)) std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec) && access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string AutostartFolder() {
  std::string system = SystemConfigFolder() + "/autostart";
  if (UsableFolder(system)) return system;
  return UserConfigFolder() + "/autostart";
}

std::string AutostartEntryPath(const std::string& title) {
  return AutostartFolder() + "/" + title + ".desktop";
}

std::string ReadAutostart(const std::string& title) {
  std::ifstream in(AutostartEntryPath(title), std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  std::string exec = DesktopEntryValue(ss.str(), "Exec");
  // A missing file and an entry with no Exec line both give an empty path.
  return exec.empty() ? "" : DesktopExecProgram(exec);
}

bool WriteAutostart(const std::string& title, const std::string& programPath, std::string& error,
                    const std::string& iconPath) {
  std::string dir = AutostartFolder();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopEscapeString(title) +
                     "\nExec=" + DesktopExecForProgram(programPath) + DesktopIconLine(iconPath) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Mode 0644 is set exactly. The title goes raw into the file name but escaped into Name=.
  return WriteFileReplacing(dir + "/" + title + ".desktop", text, 0644, error);
}

bool DeleteAutostart(const std::string& title, bool& removed, std::string& error) {
  removed = false;
  std::string path = AutostartEntryPath(title);
  if (unlink(path.c_str()) == 0) {
    removed = true;
    return true;
  }
  // A missing entry counts as success, with removed left false.
  if (errno == ENOENT) return true;
  error = path + ": " + std::strerror(errno);
  return false;
}
