// Replacing a file whole: the new bytes and mode, a failure leaving the old file and no temporary one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TestSupport.h"
#include "platform/AtomicFile.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

namespace {

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicFile, ReplacesAFileAndLeavesOnlyIt) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  // A file of the operator's named like a fixed temporary name must survive.
  WriteFile(path + ".tmp", "mine");
  WriteFile(path, "old");
  std::string error;
  ASSERT_TRUE(WriteFileReplacing(path, "new\r\n", kNewFileMode, error)) << error;
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_EQ(ReadFile(path + ".tmp"), "mine");
  EXPECT_EQ(EntriesIn(dir.path()), 2u);

  WriteFileReplacing(path, std::string());  // empty contents are a file too
  EXPECT_EQ(ReadFile(path), "");
}

TEST(AtomicFile, ModeOfANewFileOrTheOneAsked) {
  TempDir dir;
  const mode_t old = umask(022);
  std::string error;
  ASSERT_TRUE(WriteFileReplacing(dir.file("a"), "x", kNewFileMode, error));
  EXPECT_EQ(ModeOf(dir.file("a")), 0644u);  // not a private 0600 file
  ASSERT_TRUE(WriteFileReplacing(dir.file("b"), "x", 0755, error));
  EXPECT_EQ(ModeOf(dir.file("b")), 0755u);
  umask(0077);
  ASSERT_TRUE(WriteFileReplacing(dir.file("c"), "x", 0755, error));
  EXPECT_EQ(ModeOf(dir.file("c")), 0755u);  // the umask cannot take the execute bit
  umask(old);
}

TEST(AtomicFile, FailureKeepsTheOldFileAndNoTemporary) {
  TempDir dir;
  std::string error;
  // Folder missing: nothing can be created.
  EXPECT_FALSE(WriteFileReplacing(dir.file("none/out.txt"), "x", kNewFileMode, error));
  EXPECT_NE(error.find("none/out.txt: "), std::string::npos) << error;

  // The rename fails (the target is a folder that is not empty): the temporary goes again.
  std::filesystem::create_directory(dir.file("target"));
  WriteFile(dir.file("target/keep"), "k");
  EXPECT_FALSE(WriteFileReplacing(dir.file("target"), "x", kNewFileMode, error));
  EXPECT_EQ(ReadFile(dir.file("target/keep")), "k");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  EXPECT_THROW(WriteFileReplacing(dir.file("none/x"), "x"), std::runtime_error);
}
