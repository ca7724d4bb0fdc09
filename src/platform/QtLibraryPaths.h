// Where code is loaded from beside the program. By default Qt looks for plugins in the program's own folder
// too (imageformats/, platforms/ ... below it), and the file routes of the request service write below that
// folder: a file a client uploaded there would run in the program at its next start. So the program folder
// leaves Qt's library paths, and the file routes refuse the places named here.
#pragma once

#include <string>

// Takes the program's own folder out of Qt's library paths; Qt's own plugin folder and QT_PLUGIN_PATH stay.
// Call before the application object is made: its constructor loads the platform plugin already.
void KeepProgramFolderOutOfQtLibraryPaths();

// True when rel ("/"-separated, below the program folder, letter case aside) is a place code is loaded from:
// a folder of Qt plugins or of the loader's libraries, Qt's qt.conf (which can move the plugin folder), or
// a shared library at the program folder's top.
bool IsCodeLoadingPath(const std::string& rel);
