// The desktop shortcut: a .desktop launcher in the user's desktop folder, found as `xdg-user-dir DESKTOP`
// finds it (XDG_DESKTOP_DIR of user-dirs.dirs in the user's config folder, default ~/Desktop).
#pragma once

#include <string>

// The desktop folder; no trailing '/'.
std::string DesktopFolder();
// The user-dirs.dirs text's XDG_DESKTOP_DIR with $HOME expanded; empty when the text sets none.
std::string DesktopFolderFromUserDirs(const std::string& userDirsText, const std::string& home);

// Writes <desktop folder>/<name>.desktop (replacing a file of that name), starting programPath in its own
// folder, with the icon file iconPath when it is given; the folder is made when missing. false with the
// reason in error.
bool CreateDesktopLauncher(const std::string& name, const std::string& programPath,
                           const std::string& description, std::string& error,
                           const std::string& iconPath = {});
