/*
 * Checks the shared helpers: the Unix timestamp text of a local date and time read as UTC+8, cut
 * to a chosen width, the blank-text default, the last host address, the module directory and the
 * date-time pattern formatter. SetLocalClockForTesting fixes the clock that GetUnixTimestampText
 * reads, so its result can be compared with UnixTimestampTextAt.
 */
#include <gtest/gtest.h>

#include "core/CommonRoutines.h"

namespace {

TEST(CommonRoutines, TimestampOfTheLocalClockMinusEightHours) {
  const LocalDateTime t{2026, 12, 14, 12, 34, 56, 789};
  // Width 13 is the milliseconds text and width 10 its first ten digits, the whole seconds.
  EXPECT_EQ(UnixTimestampTextAt(t, 13), "1797222896789");
  EXPECT_EQ(UnixTimestampTextAt(t, 10), "1797222896");
  EXPECT_EQ(UnixTimestampTextAt(t, 7), "1797222896789");  // any other width: the whole text

  SetLocalClockForTesting([] { return LocalDateTime{2026, 12, 14, 12, 34, 56, 789}; });
  EXPECT_EQ(GetUnixTimestampText(13), "1797222896789");
  EXPECT_EQ(GetUnixTimestampText(10), GetUnixTimestampText(13).substr(0, 10));
  // An empty function puts the real clock back, so later tests read the time of day.
  SetLocalClockForTesting({});
  // The fallback mark of the synchronisation: 2023-01-01 00:00 at UTC+8.
  EXPECT_EQ(UnixTimestampTextAt({2023, 1, 1, 0, 0, 0, 0}, 13), "1672502400000");
}

TEST(CommonRoutines, DefaultIfBlankKeepsTextUntrimmed) {
  EXPECT_EQ(DefaultIfBlank("  ", "default"), "default");
  // Tab, a control byte and newline count as blank just like spaces.
  EXPECT_EQ(DefaultIfBlank(std::string("\t\x01\n", 3), "default"), "default");
  EXPECT_EQ(DefaultIfBlank(" main ", "default"), " main ");
  EXPECT_EQ(DefaultIfBlank("", "default"), "default");
}

TEST(CommonRoutines, LastAddressOfTheHost) {
  EXPECT_EQ(LastAddress({"192.168.1.5", "10.0.0.7"}), "10.0.0.7");
  // An empty list gives an empty string, not an error.
  EXPECT_EQ(LastAddress({}), "");
}

TEST(CommonRoutines, ModuleDirEndsWithSlash) {
  std::string dir = GetModuleDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
}

TEST(CommonRoutines, DateTimePatterns) {
  const LocalDateTime t{2026, 3, 7, 9, 5, 4, 32};
  EXPECT_EQ(FormatLocalDateTime("yyyy-mm-dd", t), "2026-03-07");
  EXPECT_EQ(FormatLocalDateTime("hh:nn:ss", t), "09:05:04");
  EXPECT_EQ(FormatLocalDateTime("yyyy-mm-dd HH:mm:ss", t), "2026-03-07 09:05:04");
  EXPECT_EQ(FormatLocalDateTime("yyyymmddhhmmsszzz", t), "20260307090504032");
  // Four s letters still print the two seconds digits only once.
  EXPECT_EQ(FormatLocalDateTime("yyyymmddhhmmssss", t), "20260307090504");
  EXPECT_EQ(FormatLocalDateTime("mmsszzz", t), "0304032");  // mm not after an hour: the month
}

}  // namespace
