// The ini layer against the profile-file rules the settings files rely on.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

TEST(IniFile, RewritesInPlaceAppendsToSectionAndAddsSections) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  WriteFile(path, "[QvSys]\r\nCloud=0\r\nrunself=1\r\n\r\n[Sys]\r\nhttpport=20221\r\n");
  IniFile ini(path);

  ASSERT_TRUE(ini.WriteString("qvsys", "CLOUD", "-1"));      // in place, spelling of the file kept
  ASSERT_TRUE(ini.WriteString("QVSYS", "extra", "x"));       // end of its section, before the blank line
  ASSERT_TRUE(ini.WriteString("outputformat", "TXT", "1"));  // new section at the end
  ASSERT_TRUE(ini.WriteString("Sys", "HttpPort", "30000"));

  EXPECT_EQ(ReadFile(path),
            "[QvSys]\r\nCloud=-1\r\nrunself=1\r\nextra=x\r\n\r\n[Sys]\r\nhttpport=30000\r\n"
            "[outputformat]\r\nTXT=1\r\n");
  EXPECT_EQ(ini.ReadString("QVSYS", "cloud"), "-1");
  EXPECT_EQ(ini.ReadString("sys", "HTTPPORT"), "30000");
  EXPECT_EQ(ini.ReadString("Sys", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("NoSection", "Cloud", "d"), "d");
  EXPECT_EQ(ini.ReadSection("qvsys"), (std::vector<std::string>{"Cloud", "runself", "extra"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"QvSys", "Sys", "outputformat"}));
}

TEST(IniFile, NewFileIsWrittenInTheAnsiCodePage) {
  TempDir dir;
  const std::string path = dir.file("QvSys.ini");
  IniFile ini(path);
  ASSERT_TRUE(ini.WriteString("outputformat", "Title", "盘点单"));
  EXPECT_EQ(ReadFile(path), "[outputformat]\r\nTitle=\xC5\xCC\xB5\xE3\xB5\xA5\r\n");
  EXPECT_EQ(ini.ReadString("outputformat", "Title"), "盘点单");

  // A file that came with a byte-order mark keeps its encoding.
  const std::string utf8 = dir.file("u.ini");
  WriteFile(utf8, "\xEF\xBB\xBF[s]\r\nk=盘\r\n");
  IniFile u(utf8);
  EXPECT_EQ(u.ReadString("s", "k"), "盘");
  ASSERT_TRUE(u.WriteString("s", "k", "单"));
  EXPECT_EQ(ReadFile(utf8), "\xEF\xBB\xBF[s]\r\nk=单\r\n");
}

TEST(IniFile, ValuesAreKeptAsWritten) {
  TempDir dir;
  IniFile ini(dir.file("v.ini"));
  const std::string values[] = {
      "select a,b from goods where c='x=1' and d=\"y\"",
      "\"quoted\"",
      "a=b=c",
      "1,2,3",
      "[not a section]",
      "中文 值;分号",
  };
  for (const std::string& v : values) {
    ASSERT_TRUE(ini.WriteString("SQL", "SQLstr", v));
    EXPECT_EQ(ini.ReadString("SQL", "SQLstr"), v);
  }
  EXPECT_EQ(ini.ReadSection("SQL").size(), 1u);
  // Blanks around a value are not part of it, as the profile functions read it.
  ASSERT_TRUE(ini.WriteString("outputformat", "Delimiter", " "));
  EXPECT_EQ(ini.ReadString("outputformat", "Delimiter", "d"), "");
}

TEST(IniFile, IntegersReadAsDecimalAndOtherTextAsZero) {
  TempDir dir;
  const std::string path = dir.file("i.ini");
  WriteFile(path, "[s]\r\n");
  IniFile ini(path);
  const struct {
    const char* text;
    int value;
  } cases[] = {{"1", 1},   {"-1", -1},   {" 42 ", 42}, {"0", 0},           {"", 0},
               {"abc", 0}, {"12abc", 0}, {"1.5", 0},   {"99999999999", 0}, {"-2147483648", -2147483647 - 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ini.WriteString("s", "k", c.text));
    EXPECT_EQ(ini.ReadInteger("s", "k", 7), c.value) << "'" << c.text << "'";
  }
  EXPECT_EQ(ini.ReadInteger("s", "absent", 7), 7);
  EXPECT_EQ(IniFile(dir.file("none.ini")).ReadInteger("s", "k", 5), 5);
}
