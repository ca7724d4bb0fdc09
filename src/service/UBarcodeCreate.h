// Code 128 symbols (ISO/IEC 15417): the symbol character table as module strings ("b" a bar module, "s" a
// space module), the module string of a whole symbol, and a renderer that draws the bars with the text
// under them into a QImage. Only QImage and QPainter are used, so request threads may draw at once: every
// call has its own image, font and metrics.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// Value 103 starts code set A, 104 code set B, 105 code set C; 106 is the stop pattern with its closing bar.
inline constexpr int kCode128StartA = 103;
inline constexpr int kCode128StartB = 104;
inline constexpr int kCode128StartC = 105;
inline constexpr int kCode128Stop = 106;

// Sets modules to the pattern of value 0..106; any other value leaves modules as it was.
void Code128Pattern(int value, std::string& modules);

// The module string of the whole symbol for text: start, one pattern per character (value = code - 32),
// check symbol, stop. codeSet 'A' starts set A, any other letter set B. A character without a symbol value
// repeats the pattern before it (none for the first) while its value still counts in the check sum.
std::string Code128Modules(const QString& text, QChar codeSet);

// Set C: start C, one symbol per pair of digits, check, stop. Empty when text is not an even count (two or
// more) of digits.
std::optional<std::string> Code128CModules(const QString& digits);

// Set C for runs of digits (four or more, or a whole text of an even count), set B for the rest, with the
// switch symbols between them. Empty when a character has no set-B value.
std::optional<std::string> Code128AutoModules(const QString& text);

// True when every character of text has a data value in set B (codes 32..127).
bool Code128SetBEncodable(const QString& text);
// True when every character of text has a symbol value, code - 32 in 0..106 (codes 32..138).
bool Code128HasSymbolValues(const QString& text);

// The bitmap size DrawCode128 makes: width p * (11 n + 37) + 18, height H, counted in 64 bits so that a
// caller can refuse an oversized request before anything is allocated.
struct Code128Size {
  int64_t width = 0;
  int64_t height = 0;
};
Code128Size Code128ImageSize(const QString& text, int penWidth, int height);

// Windows RGB colour values (0x00BBGGRR), as the callers pass them.
using WinColor = uint32_t;

// Resizes bitmap to Code128ImageSize and draws the symbol from x = leftMargin, bars from y = topMargin down
// to the text line, and the text one character at a time under them. A height that leaves no room for the
// bars draws the text alone. A size that is not positive leaves a null image.
void DrawCode128(QImage& bitmap, const QString& text, int penWidth, int height, WinColor background,
                 WinColor barColor, QChar codeSet, int leftMargin, int topMargin);
