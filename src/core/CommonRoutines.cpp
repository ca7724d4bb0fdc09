/*
 * Supplies the program's clock, a few host and text helpers, and its own date and time formatting.
 * LocalNow reads a replaceable clock under a mutex, and UnixTimestampTextAt and
 * GetUnixTimestampText build decimal millisecond texts from what it returns. FormatLocalDateTime
 * scans a pattern token by token. DateToStr and TimeToStr feed it the formats held in one
 * file-level ProgramDateTimeFormats, which SetProgramDateTimeFormats resets to its defaults.
 */
#include "core/CommonRoutines.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "dac/CivilDays.h"
#include "platform/HostInfo.h"
#include "platform/ProgramFolder.h"

namespace {
std::mutex g_clockMutex;
std::function<LocalDateTime()> g_clock;
}  // namespace

LocalDateTime LocalNow() {
  {
    std::lock_guard lock(g_clockMutex);
    // A test clock is called with the mutex held, so it must not call SetLocalClockForTesting;
    // with none set, the real clock is read outside the lock.
    if (g_clock) return g_clock();
  }
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The wall time is split into whole seconds for localtime_r and the leftover milliseconds, ms %
  // 1000, which are kept as msec.
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900,          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(ms % 1000)};
}

void SetLocalClockForTesting(std::function<LocalDateTime()> clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

std::string UnixTimestampTextAt(const LocalDateTime& t, int width) {
  const int64_t days =
      dac::DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
      dac::kUnixEpochDays;
  // For example, 08:00:01.500 on the epoch day gives days 0 and ms 28,801,500; less eight hours
  // (28,800,000 ms) that is 1,500, so the text is "1500" at any width.
  int64_t ms = ((days * 24 + t.hour) * 60 + t.minute) * 60 * 1000 + t.second * 1000LL + t.msec;
  ms -= 28800000;
  std::string text = std::to_string(ms < 0 ? -ms : ms);
  if (width == 10) return text.substr(0, 10);
  return text;
}

std::string GetUnixTimestampText(int width) {
  return UnixTimestampTextAt(LocalNow(), width);
}

std::string GetComputerNameText() {
  return PlatformComputerName();
}

std::string LastAddress(const std::vector<std::string>& addresses) {
  return addresses.empty() ? std::string() : addresses.back();
}

std::string GetLocalIPAddress() {
  return LastAddress(PlatformHostAddresses());
}

std::string TrimText(const std::string& text) {
  // Only bytes up to 0x20 are stripped, so the UTF-8 bytes of other characters, all at or above
  // 0x80, are kept.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return text.substr(b, e - b);
}

std::string DefaultIfBlank(const std::string& text, const std::string& def) {
  return TrimText(text).empty() ? def : text;
}

std::string GetModuleDir() {
  return ProgramFolder();
}

std::string FormatLocalDateTime(const std::string& pattern, const LocalDateTime& t) {
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  std::string out;
  bool afterHour = false;
  // At each position tokens are tried longest first, so "yyyy" wins over "yy". Any character that
  // matches no token, a single "m" included, is copied as is.
  for (size_t i = 0; i < pattern.size();) {
    auto at = [&](const char* tok) {
      return pattern.compare(i, std::char_traits<char>::length(tok), tok) == 0;
    };
    if (at("yyyy")) {
      out += std::to_string(t.year);
      i += 4;
      afterHour = false;
    } else if (at("yy")) {
      out += two(t.year % 100);
      i += 2;
      afterHour = false;
    } else if (at("zzz")) {
      char b[4];
      snprintf(b, sizeof b, "%03d", t.msec);
      out += b;
      i += 3;
    } else if (at("mm")) {
      // afterHour is set by "hh" and cleared by the date and minute tokens, but not by literals or
      // "zzz". So in "hh:mm" the colon keeps it set and "mm" gives minutes.
      out += afterHour ? two(t.minute) : two(t.month);
      i += 2;
      afterHour = false;
    } else if (at("dd")) {
      out += two(t.day);
      i += 2;
      afterHour = false;
    } else if (at("hh") || at("HH")) {
      out += two(t.hour);
      i += 2;
      afterHour = true;
    } else if (at("nn")) {
      out += two(t.minute);
      i += 2;
      afterHour = false;
    } else if (at("ss")) {
      // Any run of "s" is the two-digit seconds once ("yyyymmddhhmmssss" has 14 digits).
      out += two(t.second);
      while (i < pattern.size() && pattern[i] == 's') ++i;
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

namespace {
ProgramDateTimeFormats g_formats;
}

void SetProgramDateTimeFormats() {
  g_formats = ProgramDateTimeFormats{};
}

std::string DateToStr(const LocalDateTime& t) {
  return FormatLocalDateTime(g_formats.ShortDateFormat, t);
}

std::string TimeToStr(const LocalDateTime& t) {
  return FormatLocalDateTime(g_formats.LongTimeFormat, t);
}
