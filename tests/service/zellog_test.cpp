// The scanning app's day log: one line per entry, whatever the logged values hold.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "service/ZelLog.h"

TEST(ZelLog, LineBreaksInsideValuesCannotForgeEntries) {
  qvtest::TempDir dir;
  ExeDir = dir.path();
  SetLocalClockForTesting([] { return LocalDateTime{2026, 12, 14, 12, 34, 56, 789}; });
  EXPECT_EQ(WriteZelLog("ZelBillup", "{\"a\":\"x\"}\r\n2026-12-14----forged\nline\r"), "OK");
  EXPECT_EQ(WriteZelLog("second", "plain \\n stays"), "OK");
  SetLocalClockForTesting({});
  ExeDir.clear();
  EXPECT_EQ(qvtest::ReadFile(dir.file("Log20261214/20261214_zellog.txt")),
            "\xEF\xBB\xBFZelBillup----{\"a\":\"x\"}\\r\\n2026-12-14----forged\\nline\\r\r\n"
            "second----plain \\n stays\r\n");
}

// A control character reaching a terminal could hide or rewrite what is shown of the log, and a bidirectional
// control or an invisible character could make a line read otherwise: every C0 and C1 control, DEL, the two
// Unicode line breaks, the bidirectional controls, U+200B and U+FEFF are written as \uXXXX; other text
// stays as it came.
TEST(ZelLog, ControlCharactersAreWrittenEscaped) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\x1b[2J\x1b]0;t\x07", "\\u001B[2J\\u001B]0;t\\u0007"},
      {"\t\b\x0b\x0c\x1f", "\\u0009\\u0008\\u000B\\u000C\\u001F"},
      {"x\x7fy", "x\\u007Fy"},
      {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "\\u0080\\u0085\\u009B\\u009F"},
      {"up\xE2\x80\xA8\xE2\x80\xA9", "up\\u2028\\u2029"},
      {"条码 \xC2\xA0\xC2\xA9 \xE2\x80\xA7\xE2\x80\xAF ~",
       "条码 \xC2\xA0\xC2\xA9 \xE2\x80\xA7\xE2\x80\xAF ~"},
      {"\r\n", "\\r\\n"},
      {"\xE2\x80\xAEtxt.exe\xE2\x80\xAC", "\\u202Etxt.exe\\u202C"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD", "\\u202A\\u202B\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
      {"a\xE2\x80\x8B"
       "b\xEF\xBB\xBF",
       "a\\u200Bb\\uFEFF"},
      {"\xE2\x80\x8C\xE2\x80\x8D\xD8\x9B", "\xE2\x80\x8C\xE2\x80\x8D\xD8\x9B"},
  };
  qvtest::TempDir dir;
  ExeDir = dir.path();
  SetLocalClockForTesting([] { return LocalDateTime{2026, 12, 15, 8, 0, 0, 0}; });
  std::string expected = "\xEF\xBB\xBF";
  for (const Case& c : cases) {
    EXPECT_EQ(WriteZelLog(c.value, c.value), "OK");
    expected += c.written + "----" + c.written + "\r\n";
  }
  SetLocalClockForTesting({});
  ExeDir.clear();
  EXPECT_EQ(qvtest::ReadFile(dir.file("Log20261215/20261215_zellog.txt")), expected);
}
