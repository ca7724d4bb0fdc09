// Confinement below a folder descriptor: names and links that lead out are refused for every form, and
// nothing is made or changed outside.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/OpenBeneath.h"

namespace fs = std::filesystem;

namespace {

class OpenBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("qv_beneath_" + std::to_string(getpid()));
    fs::remove_all(top_);
    fs::create_directories(top_ / "root" / "sub");
    std::ofstream(top_ / "outside.txt") << "sentinel";
    std::ofstream(top_ / "root" / "sub" / "in.txt") << "inside";
    fs::create_directory_symlink(top_, top_ / "root" / "out");
    fs::create_symlink(top_ / "outside.txt", top_ / "root" / "outfile");
    fs::create_symlink("sub/in.txt", top_ / "root" / "infile");
    root_ = UniqueFd(open((top_ / "root").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(root_.Valid());
  }
  void TearDown() override { fs::remove_all(top_); }
  std::string Sentinel() {
    std::ifstream f(top_ / "outside.txt");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path top_;
  UniqueFd root_;
};

TEST_F(OpenBeneathTest, ReadsInsideAndFollowsLinksThatStayInside) {
  UniqueFd a(OpenBeneath(root_.Get(), "sub/in.txt"));
  EXPECT_TRUE(a.Valid());
  UniqueFd b(OpenBeneath(root_.Get(), "infile"));
  EXPECT_TRUE(b.Valid());
  UniqueFd c(OpenBeneath(root_.Get(), "sub/../sub/in.txt"));
  EXPECT_TRUE(c.Valid());
}

TEST_F(OpenBeneathTest, EveryFormRefusesNamesThatLeadOut) {
  const char* escapes[] = {"../outside.txt", "/etc/passwd", "sub/../../outside.txt", "out/outside.txt",
                           "outfile"};
  for (const char* name : escapes) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(OpenBeneath(root_.Get(), name), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(OpenBeneath(root_.Get(), name, O_WRONLY | O_CREAT | O_APPEND), -1);
    EXPECT_EQ(OpenBeneath(root_.Get(), name, O_WRONLY | O_CREAT | O_TRUNC), -1);
    if (std::string(name) !=
        "outfile") {  // the link itself lies inside: removing or replacing it is no escape
      EXPECT_FALSE(UnlinkBeneath(root_.Get(), name));
      EXPECT_FALSE(RenameBeneath(root_.Get(), "sub/in.txt", name));
    }
    EXPECT_FALSE(MakeFoldersBeneath(root_.Get(), std::string(name) + "/made"));
  }
  EXPECT_FALSE(RenameBeneath(root_.Get(), "out/outside.txt", "stolen.txt"));
  EXPECT_EQ(Sentinel(), "sentinel");
  EXPECT_FALSE(fs::exists(top_ / "made"));
  EXPECT_FALSE(fs::exists(top_ / "outside.txt" / "made"));
  EXPECT_TRUE(fs::exists(top_ / "root" / "sub" / "in.txt"));
  EXPECT_TRUE(UnlinkBeneath(root_.Get(), "outfile"));  // the link goes, not what it points at
  EXPECT_EQ(Sentinel(), "sentinel");
}

TEST_F(OpenBeneathTest, CreatesFoldersUnlinksAndRenamesInside) {
  ASSERT_TRUE(MakeFoldersBeneath(root_.Get(), "a/b/c"));
  EXPECT_TRUE(fs::is_directory(top_ / "root" / "a" / "b" / "c"));
  EXPECT_TRUE(MakeFoldersBeneath(root_.Get(), "a/b/c"));  // all there already
  UniqueFd w(OpenBeneath(root_.Get(), "a/b/c/new.txt", O_WRONLY | O_CREAT | O_EXCL));
  ASSERT_TRUE(w.Valid());
  ASSERT_EQ(write(w.Get(), "x", 1), 1);
  EXPECT_TRUE(RenameBeneath(root_.Get(), "a/b/c/new.txt", "a/moved.txt"));
  EXPECT_TRUE(fs::exists(top_ / "root" / "a" / "moved.txt"));
  EXPECT_TRUE(UnlinkBeneath(root_.Get(), "a/moved.txt"));
  EXPECT_FALSE(fs::exists(top_ / "root" / "a" / "moved.txt"));
  errno = 0;
  EXPECT_FALSE(UnlinkBeneath(root_.Get(), "a/missing"));
  EXPECT_EQ(errno, ENOENT);
}

// The lexical walk both name resolvers share; rooted names and drives are their callers' to refuse.
// A rename anywhere on the system while a name with ".." is resolved makes the kernel ask for the open to
// be tried again; it is, so that a busy disk never fails an open that is inside.
TEST_F(OpenBeneathTest, RenamesElsewhereDoNotFailANameThatClimbs) {
  std::ofstream(top_ / "a") << "x";
  std::atomic<bool> stop{false};
  std::atomic<int> renames{0};
  std::thread renamer([&] {
    const std::string a = (top_ / "a").string(), b = (top_ / "b").string();
    for (int i = 0; !stop; ++i) {
      if (rename(i % 2 ? b.c_str() : a.c_str(), i % 2 ? a.c_str() : b.c_str()) == 0) ++renames;
    }
  });
  while (renames < 1) std::this_thread::yield();
  int failed = 0, lastError = 0;
  for (int i = 0; i < 20000; ++i) {
    UniqueFd fd(OpenBeneath(root_.Get(), "sub/../sub/./../sub/in.txt", O_RDONLY));
    if (!fd.Valid()) {
      ++failed;
      lastError = errno;
    }
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(failed, 0) << std::strerror(lastError);
}

TEST(WalkComponents, ResolvesSeparatorsDotsAndClimbs) {
  using Parts = std::vector<std::string>;
  struct Case {
    Parts start;
    const char* path;
    bool ok;
    Parts parts;
  } cases[] = {
      {{}, "a\\b/../c", true, {"a", "c"}},
      {{}, "..", false, {}},
      {{}, "a/../..", false, {}},
      {{}, "./x", true, {"x"}},
      {{}, "a//b", true, {"a", "b"}},
      {{}, "/x", true, {"x"}},
      {{}, "\\x\\", true, {"x"}},
      {{}, "", true, {}},
      {{}, ".", true, {}},
      {{}, "C:x", true, {"C:x"}},
      {{}, "Ab/cD", true, {"Ab", "cD"}},
      {{"APP"}, "../OTHER/x", true, {"OTHER", "x"}},
      {{"APP"}, "../../x", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Parts parts = c.start;
    EXPECT_EQ(WalkComponents(c.path, parts), c.ok);
    if (c.ok) {
      EXPECT_EQ(parts, c.parts);
    }
  }
}

}  // namespace
