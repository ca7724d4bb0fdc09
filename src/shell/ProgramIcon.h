// The program's icon and its other built-in pictures. The icon serves the windows and the tray, and is
// shipped as a file beside the program (scripts/stage.d) for the desktop launcher and the autostart entry,
// which name it by path.
#pragma once

#include <QIcon>
#include <string>

// The file's name in the program folder.
inline constexpr const char* kProgramIconFileName = "QvServer.svg";

// Makes the program's built-in pictures (the icon, the dashboard's) reachable under ":/"; repeatable.
void InitProgramResources();
QIcon ProgramIcon();
// The icon file in the program folder; empty when it is not there, so that no entry names a missing file.
std::string ProgramIconFile();
