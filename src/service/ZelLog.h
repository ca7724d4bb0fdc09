// The scanning app's day log: Log<yyyymmdd>/<yyyymmdd>_zellog.txt below the program folder, UTF-8 with a
// byte-order mark at the start of a new file, one "a----b" line per entry, CR LF line ends. Concurrent
// requests wait for each other at the file; a failure is reported in the result only.
#pragma once

#include <string>

// Appends a + "----" + b, each CR and LF inside them written as \r and \n and the other control
// characters, U+2028, U+2029, the bidirectional controls, U+200B and U+FEFF as \uXXXX; "OK", or
// "ERROR: " + the reason.
std::string WriteZelLog(const std::string& a, const std::string& b);
