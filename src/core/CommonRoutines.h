// Small routines shared across the program: change marks, the host's name and address, a default for
// blank texts and the program folder. JSON string escaping is core/JsonText.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A local date and time, as the clock gives it.
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
};

// The local clock; tests put a fixed one in its place.
LocalDateTime LocalNow();
void SetLocalClockForTesting(std::function<LocalDateTime()> clock);  // empty function: the real clock

// Milliseconds from 1970-01-01 00:00 of the local clock to now, minus eight hours, in decimal; width 10
// gives the first ten digits, any other width the whole text.
std::string GetUnixTimestampText(int width);
std::string UnixTimestampTextAt(const LocalDateTime& t, int width);

std::string GetComputerNameText();
std::string GetLocalIPAddress();
// The last of a host's addresses, or empty.
std::string LastAddress(const std::vector<std::string>& addresses);

// text unchanged when it holds more than blanks and control characters, else def.
std::string DefaultIfBlank(const std::string& text, const std::string& def);

// Folder of the program file with a trailing '/'.
std::string GetModuleDir();

// Trimmed: leading and trailing characters U+0000 to U+0020 removed.
std::string TrimText(const std::string& text);

// Formats a LocalDateTime with the program's own patterns: "yyyy-mm-dd", "hh:nn:ss" and the like
// (yyyy, yy, mm, dd, hh, nn, ss, zzz; "mm" right after "hh" means minutes).
std::string FormatLocalDateTime(const std::string& pattern, const LocalDateTime& t);

// The program's own date and time formats, fixed at entry: short and long date "yyyy-mm-dd", short and
// long time "hh:nn:ss", separators '-' and ':'. Dates and times turned into text without a format of
// their own use them.
struct ProgramDateTimeFormats {
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "yyyy-mm-dd";
  std::string ShortTimeFormat = "hh:nn:ss";
  std::string LongTimeFormat = "hh:nn:ss";
  char DateSeparator = '-';
  char TimeSeparator = ':';
};
void SetProgramDateTimeFormats();
std::string DateToStr(const LocalDateTime& t);  // short date
std::string TimeToStr(const LocalDateTime& t);  // long time
