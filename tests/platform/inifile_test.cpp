// The ini layer against the profile-file rules the settings files rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // Section and key names match without regard to case. The line keeps the file's own spelling
  // "Cloud", and only the value after '=' changes.
  ASSERT_TRUE(ini.WriteString("qvsys", "CLOUD", "-1"));      // in place, spelling of the file kept
  // A new key in an existing section goes right after that section's last entry, "runself=1". It
  // lands ahead of the blank line that separates the sections.
  ASSERT_TRUE(ini.WriteString("QVSYS", "extra", "x"));       // end of its section, before the blank line
  // A section that does not exist is appended at the end of the file, with CRLF line ends like the
  // rest.
  ASSERT_TRUE(ini.WriteString("outputformat", "TXT", "1"));  // new section at the end
  ASSERT_TRUE(ini.WriteString("Sys", "HttpPort", "30000"));

  EXPECT_EQ(ReadFile(path),
            "[QvSys]\r\nCloud=-1\r\nrunself=1\r\nextra=x\r\n\r\n[Sys]\r\nhttpport=30000\r\n"
            "[outputformat]\r\nTXT=1\r\n");
  EXPECT_EQ(ini.ReadString("QVSYS", "cloud"), "-1");
  EXPECT_EQ(ini.ReadString("sys", "HTTPPORT"), "30000");
  EXPECT_EQ(ini.ReadString("Sys", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("NoSection", "Cloud", "d"), "d");
  // Key names come back in file order and in the file's spelling, including the key appended
  // above.
  EXPECT_EQ(ini.ReadSection("qvsys"), (std::vector<std::string>{"Cloud", "runself", "extra"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"QvSys", "Sys", "outputformat"}));
}

TEST(IniFile, NewFileIsWrittenInTheAnsiCodePage) {
  TempDir dir;
  const std::string path = dir.file("QvSys.ini");
  IniFile ini(path);
  ASSERT_TRUE(ini.WriteString("outputformat", "Title", "盘点单"));
  // The file had no byte-order mark and did not exist, so the value is stored in the code page.
  // Three characters take six bytes here, not the nine UTF-8 would use. Reading converts back to
  // UTF-8.
  EXPECT_EQ(ReadFile(path), "[outputformat]\r\nTitle=\xC5\xCC\xB5\xE3\xB5\xA5\r\n");
  EXPECT_EQ(ini.ReadString("outputformat", "Title"), "盘点单");

  // A file that came with a byte-order mark keeps its encoding.
  const std::string utf8 = dir.file("u.ini");
  WriteFile(utf8, "\xEF\xBB\xBF[s]\r\nk=盘\r\n");
  IniFile u(utf8);
  EXPECT_EQ(u.ReadString("s", "k"), "盘");
  ASSERT_TRUE(u.WriteString("s", "k", "单"));
  // The mark stays at the front of the rewritten file, and the new value is stored as UTF-8.
  EXPECT_EQ(ReadFile(utf8), "\xEF\xBB\xBF[s]\r\nk=单\r\n");

  // Bytes that only look like UTF-8 (an overlong form) are text in the code page.
  const std::string overlong = dir.file("o.ini");
  WriteFile(overlong, "[s]\r\nk=\xC0\xAF\r\n");
  // The expected text goes through the same AnsiToUtf8 conversion. The test therefore checks only
  // that the overlong pair was not taken as UTF-8.
  EXPECT_EQ(IniFile(overlong).ReadString("s", "k"), AnsiToUtf8("\xC0\xAF"));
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
  // The same key is overwritten each time: quotes, '=', commas, brackets and ';' inside a value
  // all read back unchanged. The section keeps a single key.
  for (const std::string& v : values) {
    ASSERT_TRUE(ini.WriteString("SQL", "SQLstr", v));
    EXPECT_EQ(ini.ReadString("SQL", "SQLstr"), v);
  }
  EXPECT_EQ(ini.ReadSection("SQL").size(), 1u);
  // Blanks around a value are not part of it, as the profile functions read it.
  ASSERT_TRUE(ini.WriteString("outputformat", "Delimiter", " "));
  // The key exists, so the default "d" is not used. The stored blank is trimmed on reading, giving
  // an empty string.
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
  // Only an absent key, or a file that does not exist, yields the default.
  EXPECT_EQ(ini.ReadInteger("s", "absent", 7), 7);
  EXPECT_EQ(IniFile(dir.file("none.ini")).ReadInteger("s", "k", 5), 5);
}

TEST(IniFile, NamesAndValuesThatWouldMakeLinesOfTheirOwnAreRefused) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  const std::string before = "[NamedConnections]\r\ndefault=x\r\n[Sys]\r\npath=C:/a\r\n";
  WriteFile(path, before);
  IniFile ini(path);
  struct Case {
    std::string section, key, value;
  } refused[] = {
      {"Sys", "path", "C:/b\r\n[NamedConnections]\r\nevil=Provider Name=MySQL"},
      {"Sys", "path", "a\nb"},
      {"Sys", "path", "a\rb"},
      {"Sys", "[NamedConnections]", "1"},
      {"Sys", " [x", "1"},
      {"Sys", "a=b", "1"},
      {"Sys", "", "1"},
      {"Sys]\r\n[NamedConnections", "evil", "1"},
      {"Sys\n", "k", "1"},
      {"a]b", "k", "1"},
      {"Sys", "k\r\nevil", "1"},
  };
  // A CR or LF anywhere is refused, in the section, key or value. So is a key that starts with '['
  // after blanks, contains '=' or is empty, and a section name containing ']'. The file stays
  // byte-for-byte as before, so no "evil" entry reaches [NamedConnections].
  for (const auto& c : refused) EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.key << c.value;
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ini.ReadSection("NamedConnections"), std::vector<std::string>{"default"});
  // Brackets and '=' are harmless inside a value, since a value never begins a line.
  EXPECT_TRUE(ini.WriteString("Sys", "path", "[not a section] = fine"));
  EXPECT_EQ(ini.ReadString("Sys", "path"), "[not a section] = fine");
}

TEST(IniFile, ARewriteKeepsOtherLinesBytesTheModeAndTheLink) {
  TempDir dir;
  // UTF-8 without a byte-order mark; blanks, a comment, LF-only and unterminated lines.
  const std::string path = dir.file("real.ini");
  const std::string odd = "  spaced  =  kept  \r\n; 注释";
  // The file mixes LF and CRLF line ends, has blank padding around "=" and a comment line, and its
  // last line has no terminator. The test checks that a rewrite leaves all of these alone.
  WriteFile(path, "[Sys]\nname=仓库一\r\n" + odd + "\r\nport=1\r\n[Other]\r\nlast=z");
  chmod(path.c_str(), 0600);
  const std::string link = dir.file("link.ini");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);

  // Opened through the symlink: writes must go to the target, leave the link a link, and keep the
  // target's 0600 mode.
  IniFile ini(link);
  EXPECT_EQ(ini.ReadString("Sys", "name"), "仓库一");
  ASSERT_TRUE(ini.WriteString("Sys", "port", "2"));
  ASSERT_TRUE(ini.WriteString("Other", "new", "值"));
  // The unterminated "last=z" gets a CRLF added so that the new key starts a line of its own.
  EXPECT_EQ(ReadFile(path), "[Sys]\nname=仓库一\r\n" + odd + "\r\nport=2\r\n[Other]\r\nlast=z\r\nnew=值\r\n");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An ANSI (GBK) file keeps its other lines' bytes too, and new text goes in GBK.
  const std::string gbk = dir.file("gbk.ini");
  // The bytes on the bad= line are not valid text in the code page. A rewrite of another key must
  // still copy them unchanged.
  WriteFile(gbk, "[Sys]\r\nname=\xB2\xD6\xBF\xE2\r\nbad=\x80\xFF\r\nport=1\r\n");
  IniFile ansi(gbk);
  EXPECT_EQ(ansi.ReadString("Sys", "name"), "仓库");
  // The value arrives as UTF-8 (three bytes) and is stored converted to the file's code page (two
  // bytes).
  ASSERT_TRUE(ansi.WriteString("Sys", "port", "\xE4\xB8\x80"));  // 一
  EXPECT_EQ(ReadFile(gbk), "[Sys]\r\nname=\xB2\xD6\xBF\xE2\r\nbad=\x80\xFF\r\nport=\xD2\xBB\r\n");
}
