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
