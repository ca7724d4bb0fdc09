// The autostart entry and the desktop launcher on the XDG folders, with HOME and the XDG folders pointed
// at temporary ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/Autostart.h"
#include "platform/DesktopEntry.h"
#include "platform/DesktopLink.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

namespace {

// Fixture that points HOME, XDG_CONFIG_HOME and XDG_CONFIG_DIRS at folders inside a temporary one,
// so autostart and launcher files land there.
class XdgFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (home.path() + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.path() + "etc-xdg").c_str(), 1);
  }
  // A system folder that cannot be made: its parent is a file.
  void SystemFolderNotWritable() {
    // A plain file named file makes file/xdg impossible to create.
    WriteFile(home.file("file"), "x");
    setenv("XDG_CONFIG_DIRS", (home.path() + "file/xdg").c_str(), 1);
  }
  TempDir home;
};

}  // namespace

TEST(DesktopEntry, ExecOfAProgramPathReadsBackAsThatPath) {
  const std::string paths[] = {"/opt/qv/QvServer", "/opt/my dir/Qv Server", "/opt/100%/QvServer",
                               "/opt/a\"b\\c$d`e/QvServer", "/opt/扫码/QvServer"};
  // Each path is written by DesktopExecForProgram and parsed back by DesktopExecProgram. It
  // returns unchanged even with blanks, a percent sign, a quote, a backslash, a dollar sign, a
  // backtick or non-ASCII text.
  for (const std::string& p : paths) {
    std::string exec = DesktopExecForProgram(p);
    std::string file = "[Desktop Entry]\nName=x\nExec=" + exec + "\n";
    EXPECT_EQ(DesktopExecProgram(DesktopEntryValue(file, "Exec")), p) << exec;
  }
  // A path with no special characters is left bare, and one with a blank is wrapped in double
  // quotes.
  EXPECT_EQ(DesktopExecForProgram("/opt/qv/QvServer"), "/opt/qv/QvServer");
  EXPECT_EQ(DesktopExecForProgram("/opt/my dir/Qv"), "\"/opt/my dir/Qv\"");
  // Only the [Desktop Entry] group is read, and the blanks around the equals sign are dropped.
  EXPECT_EQ(DesktopEntryValue("[Other]\nExec=a\n[Desktop Entry]\nExec = b c\n", "Exec"), "b c");
}

TEST_F(XdgFolders, AutostartEntryIsWrittenReadAndDeleted) {
  bool removed = true;
  std::string error;
  // Deleting an entry that does not exist still succeeds, but removed is set to false.
  ASSERT_TRUE(DeleteAutostart("Qvserver", removed, error)) << error;
  EXPECT_FALSE(removed);  // nothing there: no entry was removed
  EXPECT_EQ(ReadAutostart("Qvserver"), "");

  // The autostart folder under XDG_CONFIG_DIRS is used when it can be made.
  EXPECT_EQ(AutostartFolder(), home.path() + "etc-xdg/autostart");
  ASSERT_TRUE(WriteAutostart("Qvserver", "/opt/my dir/QvServer", error)) << error;
  std::string text = ReadFile(home.path() + "etc-xdg/autostart/Qvserver.desktop");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(ReadAutostart("Qvserver"), "/opt/my dir/QvServer");

  ASSERT_TRUE(DeleteAutostart("Qvserver", removed, error)) << error;
  EXPECT_TRUE(removed);
  EXPECT_EQ(ReadAutostart("Qvserver"), "");
}

TEST_F(XdgFolders, AutostartFallsBackToTheUserFolder) {
  SystemFolderNotWritable();
  // When the system folder cannot be made, the autostart folder under XDG_CONFIG_HOME is used
  // instead.
  EXPECT_EQ(AutostartFolder(), home.path() + "config/autostart");
  std::string error;
  ASSERT_TRUE(WriteAutostart("Qvserver", "/opt/qv/QvServer", error)) << error;
  EXPECT_EQ(ReadFile(home.path() + "config/autostart/Qvserver.desktop").find("Exec=/opt/qv/QvServer\n") !=
                std::string::npos,
            true);
  EXPECT_EQ(ReadAutostart("Qvserver"), "/opt/qv/QvServer");
}

TEST_F(XdgFolders, DesktopFolderFollowsUserDirs) {
  const std::string h = "/home/u";
  const struct {
    const char* text;
    const char* folder;
  } cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n", "/home/u/桌面"},
      {"XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", ""},
  };
  // $HOME is replaced by the given home, a trailing slash is dropped, the last definition wins,
  // and the result is empty when there is no XDG_DESKTOP_DIR.
  for (const auto& c : cases) EXPECT_EQ(DesktopFolderFromUserDirs(c.text, h), c.folder) << c.text;

  // Without a user-dirs.dirs file, the folder is Desktop under HOME; once the file is written, its
  // value is followed.
  EXPECT_EQ(DesktopFolder(), home.path() + "home/Desktop");
  WriteFile(home.path() + "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  EXPECT_EQ(DesktopFolder(), home.path() + "home/桌面");
}

TEST_F(XdgFolders, LauncherIsAnExecutableDesktopEntry) {
  std::string error;
  ASSERT_TRUE(CreateDesktopLauncher("Qorvan扫码", "/opt/qv dir/QvServer", "www.example.com\r\n", error))
      << error;
  const std::string path = home.path() + "home/Desktop/Qorvan扫码.desktop";
  std::string text = ReadFile(path);
  // Name and Comment read back exactly as given, CR LF included. Path is the program's folder, and
  // the file is made executable with mode 0755.
  EXPECT_EQ(DesktopEntryValue(text, "Name"), "Qorvan扫码");
  EXPECT_EQ(DesktopEntryValue(text, "Comment"), "www.example.com\r\n");
  EXPECT_EQ(DesktopExecProgram(DesktopEntryValue(text, "Exec")), "/opt/qv dir/QvServer");
  EXPECT_EQ(DesktopEntryValue(text, "Path"), "/opt/qv dir");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A second one replaces the first.
  ASSERT_TRUE(CreateDesktopLauncher("Qorvan扫码", "/opt/other/QvServer", "", error)) << error;
  EXPECT_EQ(DesktopExecProgram(DesktopEntryValue(ReadFile(path), "Exec")), "/opt/other/QvServer");
}
