// Text in the "ANSI code page" of the Windows program: files that it wrote in the system code page are
// read and written here in a configured code page (default GBK). Everything inside the program is UTF-8.
#pragma once

#include <string>

// The code page used for ANSI text files; "GBK" unless set (from the deployment settings at start).
std::string AnsiCodePage();
void SetAnsiCodePage(const std::string& iconvName);

// Conversions between UTF-8 and the ANSI code page. A character the target cannot hold becomes "?";
// invalid input bytes become "?" too, so a conversion never fails.
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// Conversions between UTF-8 and a named code page, with the same replacement rule.
std::string ConvertText(const std::string& text, const std::string& from, const std::string& to);

// True when the bytes are valid UTF-8.
bool IsValidUtf8(const std::string& text);
