// Desktop entry files (.desktop, UTF-8) as the autostart entry and the desktop launcher write them: the
// quoting of a program path in Exec=, reading it back, the string escapes, and the user's XDG folders.
#pragma once

#include <string>

// The user's home folder ($HOME, else the password database); no trailing '/'.
std::string HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; no trailing '/'.
std::string UserConfigFolder();

// A string value with the escapes of the format (\\, \n, \r, \t; a leading blank as \s).
std::string DesktopEscapeString(const std::string& text);
std::string DesktopUnescapeString(const std::string& value);

// The Exec= value (escaped) that starts exactly this program file with no arguments.
std::string DesktopExecForProgram(const std::string& programPath);
// The program path of an Exec= value (as DesktopEntryValue gives it): its first argument, unquoted.
std::string DesktopExecProgram(const std::string& execValue);

// "\nIcon=<iconPath>" (escaped) for an entry's text; empty for an empty path.
std::string DesktopIconLine(const std::string& iconPath);

// The value of key in the [Desktop Entry] group of a .desktop file's text, unescaped; empty when absent.
std::string DesktopEntryValue(const std::string& fileText, const std::string& key);
