// Where code is loaded from beside the program. By default Qt looks for plugins in the program's own folder
// too (imageformats/, platforms/ ... below it) and reads a qt6.conf or qt.conf there that can name any plugin
// folder; the file routes of the request service write below that folder: a file a client uploaded there
// would run in the program at its next start. So Qt's paths are fixed by the program, and the file routes
// refuse the places named here.
#pragma once

#include <string>

// Fixes Qt's paths: its folders are those this Qt was installed with, embedded when the program is built as
// the qt.conf that Qt reads before any file beside the program; and the program's own folder leaves Qt's
// library paths (Qt's own plugin folder and QT_PLUGIN_PATH stay). Call before the application object is
// made: its constructor loads the platform plugin already.
void FixQtPaths();

// True when rel ("/"-separated, below the program folder, letter case aside) is a place code is loaded from:
// a shared library (x.so, x.so.N) or a folder of a Qt plugin type at any depth, plugins/ or lib/ at the top,
// or the qt6.conf and qt.conf that Qt reads from the program folder (they can move the plugin folder).
bool IsCodeLoadingPath(const std::string& rel);
