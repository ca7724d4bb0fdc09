/*
 * Finds the user's desktop folder and writes a launcher into it. DesktopFolder reads
 * user-dirs.dirs from the config folder and parses it with DesktopFolderFromUserDirs, falling back
 * to ~/Desktop. CreateDesktopLauncher composes the entry from the DesktopEntry escapes and writes
 * it with WriteFileReplacing.
 */
#include "platform/DesktopLink.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/DesktopEntry.h"

std::string DesktopFolderFromUserDirs(const std::string& userDirsText, const std::string& home) {
  std::istringstream in(userDirsText);
  std::string line, found;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    // Blanks may precede the key; a line starting with '#' never matches.
    if (b == std::string::npos || line.compare(b, key.size(), key) != 0) continue;
    std::string raw = line.substr(b + key.size()), value;
    // A shell word: double-quoted (with backslash escapes) or bare.
    if (!raw.empty() && raw[0] == '"') {
      for (size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      // A bare word ends at a blank or at a '#' comment.
      value = raw.substr(0, raw.find_first_of(" \t#"));
    }
    // Only a leading $HOME or ${HOME} is expanded: "$HOME/Desktop" with home /home/u gives
    // /home/u/Desktop, and other variables stay as text.
    if (value.rfind("$HOME", 0) == 0)
      value = home + value.substr(5);
    else if (value.rfind("${HOME}", 0) == 0)
      value = home + value.substr(7);
    found = value;  // the file is sourced: the last assignment wins
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

std::string DesktopFolder() {
  std::string home = HomeFolder();
  std::ifstream in(UserConfigFolder() + "/user-dirs.dirs", std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    std::string dir = DesktopFolderFromUserDirs(ss.str(), home);
    // A file that sets no desktop folder is treated like a missing file.
    if (!dir.empty()) return dir;
  }
  return home + "/Desktop";
}

bool CreateDesktopLauncher(const std::string& name, const std::string& programPath,
                           const std::string& description, std::string& error, const std::string& iconPath) {
  std::string dir = DesktopFolder();
  std::error_code ec;
  // A failure here is not reported; the write below then fails and gives the reason.
  std::filesystem::create_directories(dir, ec);
  // The program's own folder becomes Path=, so the launcher starts it there.
  std::string folder = std::filesystem::path(programPath).parent_path().string();
  std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopEscapeString(name) +
                     "\nComment=" + DesktopEscapeString(description) +
                     "\nExec=" + DesktopExecForProgram(programPath) + DesktopIconLine(iconPath) +
                     "\nPath=" + DesktopEscapeString(folder) + "\nTerminal=false\n";
  // Desktops start only launchers that are executable.
  return WriteFileReplacing(dir + "/" + name + ".desktop", text, 0755, error);
}
