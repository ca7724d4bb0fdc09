// Text in the "ANSI code page" of the Windows program: files that it wrote in the system code page are
// read and written here in a configured code page (default GBK). Everything inside the program is UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The code page used for ANSI text files; "GBK" unless set (from the deployment settings at start).
std::string AnsiCodePage();
void SetAnsiCodePage(const std::string& iconvName);

// Conversions between UTF-8 and the ANSI code page. A character the target cannot hold becomes "?";
// invalid input bytes become "?" too, so a conversion never fails.
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// Conversions between UTF-8 and a named code page, with the same replacement rule.
std::string ConvertText(const std::string& text, const std::string& from, const std::string& to);

// UTF-8 as the program reads it, by the one decoder of dac/Utf8.h: overlong forms, surrogates and code
// points above U+10FFFF are invalid.
// True when the bytes are valid UTF-8.
bool IsValidUtf8(std::string_view text);
// Length of the valid multi-byte sequence at text[i], 0 when none starts there (ASCII bytes included).
size_t Utf8SequenceLength(std::string_view text, size_t i);
// The code point at text[i], advancing i past it; a byte that starts no valid sequence reads as U+FFFD
// and advances i by one, so that every invalid byte gives one U+FFFD.
char32_t NextUtf8CodePoint(std::string_view text, size_t& i);
void AppendUtf8(std::string& out, char32_t codePoint);
// The bytes with every invalid byte replaced by U+FFFD ("read as UTF-8 text").
std::string Utf8Clean(std::string_view text);
