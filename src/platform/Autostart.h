// The autostart entry that stands in for the value under the Windows "Run" key: an XDG autostart file
// <title>.desktop whose Exec= names the program. It goes into the system folder ($XDG_CONFIG_DIRS' first
// folder, default /etc/xdg, + "/autostart") when that folder is writable or can be made, else into the
// user's ($XDG_CONFIG_HOME or ~/.config, + "/autostart"), as the Run key falls back from HKLM to HKCU.
#pragma once

#include <string>

// The folder the entry is read from and written to, chosen as above; no trailing '/'.
std::string AutostartFolder();
std::string AutostartEntryPath(const std::string& title);

// The program path that the entry starts; empty when there is no entry.
std::string ReadAutostart(const std::string& title);
// Writes the entry, replacing one of the same title; Icon= names iconPath when it is given. false with the
// reason in error.
bool WriteAutostart(const std::string& title, const std::string& programPath, std::string& error,
                    const std::string& iconPath = {});
// Removes the entry; removed says whether there was one. false with the reason in error.
bool DeleteAutostart(const std::string& title, bool& removed, std::string& error);
