// The program folder: every file the system keeps lies below the folder of the running executable.
#pragma once

#include <string>

// Full path of the running executable.
std::string ProgramFilePath();

// Folder of the running executable with a trailing '/'. QV_EXE_DIR, when set, takes its place, so that
// tests and the service harness run on a staged folder of their choice.
std::string ProgramFolder();

// The program file's name without its extension, first letter as it is and the rest in lower case
// ("QvServer" gives "Qvserver").
std::string ApplicationTitle();
std::string ApplicationTitleFor(const std::string& programFile);
