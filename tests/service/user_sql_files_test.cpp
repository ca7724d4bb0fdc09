// Stored SQL files on a real program folder: the stored format and the replies of the three functions,
// names that try to leave the folder, letter case, the cache around writes, concurrent writers and readers,
// files put in by hand in another encoding, and a delete that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "platform/TextCodec.h"
#include "service/UserSqlFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";

class UserSqlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog());
    fs::create_directories(dir.path() + "outside");
    ApiBaseDir = prog();
    SqlFileCache.Clear();
  }
  void TearDown() override {
    SetSqlFileUnlinkForTesting(nullptr);
    SqlFileCache.Clear();
    ApiBaseDir.clear();
  }
  std::string prog() const { return dir.path() + "prog/"; }
  std::string app(const std::string& folder = "ABC") const { return prog() + "UserSQLFiles/" + folder + "/"; }
  std::vector<std::string> Listing(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  }

  qvtest::TempDir dir;
};

TEST_F(UserSqlFiles, RepliesAndStoredFormat) {
  // Without "sql" the folder is made all the same.
  EXPECT_EQ(CreateSqlFile("abc", "q", std::nullopt).msg, kSqlFileNoSqlMessage);
  EXPECT_TRUE(fs::is_directory(app()));
  EXPECT_EQ(CreateSqlFile("abc", std::nullopt, "x").msg, kSqlFileNoFileMessage);
  EXPECT_EQ(CreateSqlFile("abc", " \t ", "x").msg, kSqlFileBadNameMessage);
  EXPECT_EQ(DeleteSqlFile("abc", std::nullopt).msg, kSqlFileNoFileMessage);
  EXPECT_EQ(DeleteSqlFile("abc", "").msg, kSqlFileBadNameMessage);
  EXPECT_EQ(DeleteSqlFile("abc", "nothing").msg, kSqlFileNotFoundMessage);
  EXPECT_EQ(SqlFromFileText("abc", std::nullopt, true).reply.msg, kSqlFileNoFileMessage);
  EXPECT_EQ(SqlFromFileText("abc", "", true).reply.msg, kSqlFileBadNameMessage);

  const SqlFileReply ok = CreateSqlFile("abc", "q", "select 1");
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.msg, "ok");
  EXPECT_EQ(qvtest::ReadFile(app() + "q.sql"), kBom + "select 1\r\n");
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "select 1\r\n");
  // "abc" and "ABC" share the folder and the entry.
  EXPECT_EQ(LoadUserSqlFile("ABC", "q"), "select 1\r\n");
  EXPECT_EQ(SqlFileCache.Size(), 1u);

  // The missing file is told before the missing "parameter".
  EXPECT_EQ(SqlFromFileText("abc", "none", false).reply.msg, kSqlFileMissingMessage);
  EXPECT_EQ(SqlFromFileText("abc", "q", false).reply.msg, kSqlFileBadParameterMessage);
  const StoredSqlText run = SqlFromFileText("abc", "q", true);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.text, "select 1\r\n");

  // Every line break becomes CR LF; an empty text stores only the mark and runs as a missing file.
  CreateSqlFile("abc", "lines", "a\rb\nc\r\n\r\nd");
  EXPECT_EQ(qvtest::ReadFile(app() + "lines.sql"), kBom + "a\r\nb\r\nc\r\n\r\nd\r\n");
  CreateSqlFile("abc", "empty", "");
  EXPECT_EQ(qvtest::ReadFile(app() + "empty.sql"), kBom);
  EXPECT_EQ(SqlFromFileText("abc", "empty", true).reply.msg, kSqlFileMissingMessage);

  // An empty "appid" keeps its files in UserSQLFiles itself.
  CreateSqlFile("", "top", "select 2");
  EXPECT_EQ(qvtest::ReadFile(prog() + "UserSQLFiles/top.sql"), kBom + "select 2\r\n");

  EXPECT_EQ(DeleteSqlFile("abc", "q").code, 0);
  EXPECT_FALSE(fs::exists(app() + "q.sql"));
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "");
  // No temporary file is left by the writes.
  for (const std::string& n : Listing(app())) EXPECT_TRUE(n.ends_with(".sql")) << n;
}

TEST_F(UserSqlFiles, NamesThatLeaveTheFolderTouchNothingOutside) {
  fs::create_directories(app());
  const std::string outside = dir.path() + "outside/";
  qvtest::WriteFile(outside + "target.sql", kBom + "select 'outside'\r\n");
  qvtest::WriteFile(prog() + "UserSQLFiles/x.sql", kBom + "select 'other app'\r\n");
  fs::create_symlink(outside + "target.sql", app() + "link.sql");
  fs::create_symlink(outside, app() + "sub");
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string p = e.path().string();
      if (p.starts_with(app()) || !e.is_regular_file()) continue;
      files[p] = qvtest::ReadFile(p);
    }
    files["outside listing"] = std::to_string(Listing(outside).size());
    return files;
  };
  const auto before = snapshot();

  enum Outcome { Refused, Fails, Missing };
  struct Case {
    std::string appid, name;
    Outcome create, remove;
  };
  const Case cases[] = {
      {"abc", "../x", Refused, Refused},
      {"abc", "..\\x", Refused, Refused},
      {"abc", "a/../../x", Refused, Refused},
      {"abc", "sub/../../x", Refused, Refused},
      {"abc", outside + "target", Fails, Missing},
      {"abc", "q\0x"s, Refused, Refused},
      {"../..", "x", Refused, Refused},
      {"..", "x", Refused, Refused},
      {"abc", "link", Fails, Missing},
      {"abc", "sub/target", Fails, Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appid + " " + c.name);
    EXPECT_EQ(LoadUserSqlFile(c.appid, c.name), "");
    EXPECT_EQ(SqlFromFileText(c.appid, c.name, true).reply.msg, kSqlFileMissingMessage);
    EXPECT_EQ(DeleteSqlFile(c.appid, c.name).msg,
              c.remove == Missing ? kSqlFileNotFoundMessage : kSqlFileBadNameMessage);
    if (c.name == "link") {
      // The link itself is in the folder: replacing it writes a file there, the target stays.
      EXPECT_EQ(CreateSqlFile(c.appid, c.name, "select 3").code, 0);
      EXPECT_FALSE(fs::is_symlink(app() + "link.sql"));
      continue;
    }
    if (c.create == Refused) {
      EXPECT_EQ(CreateSqlFile(c.appid, c.name, "select 3").msg, kSqlFileBadNameMessage);
    } else {
      EXPECT_THROW(CreateSqlFile(c.appid, c.name, "select 3"), SqlFileError);
    }
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(SqlFileCache.Size(), 0u);
}

TEST_F(UserSqlFiles, LetterCaseFindsTheFileThatExists) {
  ASSERT_EQ(CreateSqlFile("abc", "Q", "select 1").code, 0);
  ASSERT_EQ(CreateSqlFile("Abc", "q", "select 2").code, 0);
  EXPECT_EQ(Listing(app()), std::vector<std::string>{"Q.sql"});
  EXPECT_EQ(qvtest::ReadFile(app() + "Q.sql"), kBom + "select 2\r\n");
  EXPECT_EQ(LoadUserSqlFile("ABC", "q"), "select 2\r\n");
  EXPECT_EQ(LoadUserSqlFile("abc", "Q"), "select 2\r\n");
  // A folder made by hand in another spelling is the application's folder.
  fs::create_directories(prog() + "UserSQLFiles/xy");
  ASSERT_EQ(CreateSqlFile("xy", "f", "select 4").code, 0);
  EXPECT_EQ(Listing(prog() + "UserSQLFiles/xy"), std::vector<std::string>{"f.sql"});
  EXPECT_EQ(DeleteSqlFile("aBC", "Q").code, 0);
  EXPECT_TRUE(Listing(app()).empty());
}

TEST_F(UserSqlFiles, CacheReadsOnceAndWritesReplaceIt) {
  ASSERT_EQ(CreateSqlFile("abc", "q", "select 1").code, 0);
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "select 1\r\n");
  // A text once read comes from the cache.
  qvtest::WriteFile(app() + "q.sql", kBom + "select 9\r\n");
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "select 1\r\n");
  // A blank-padded name writes q.sql and drops the entry of q too.
  ASSERT_EQ(CreateSqlFile("abc", "  q \t", "select 2").code, 0);
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "select 2\r\n");
  // Other spellings of the same file share its entry.
  EXPECT_EQ(LoadUserSqlFile("abc", "./Q"), "select 2\r\n");
  ASSERT_EQ(CreateSqlFile("abc", "x/../q", "select 3").code, 0);
  EXPECT_EQ(LoadUserSqlFile("ABC", "q"), "select 3\r\n");
  // deletesqlfile keeps the blanks of its name.
  EXPECT_EQ(DeleteSqlFile("abc", " q ").msg, kSqlFileNotFoundMessage);
}

TEST_F(UserSqlFiles, ConcurrentWritersNeverLeaveACutText) {
  constexpr int kThreads = 8, kRounds = 40;
  // Large texts, so a write that is not whole would be seen.
  std::vector<std::string> texts;
  for (int t = 0; t < kThreads; ++t) texts.push_back("select '" + std::string(200000, char('a' + t)) + "'");
  std::set<std::string> whole;
  for (const auto& t : texts) whole.insert(t + "\r\n");
  ASSERT_EQ(CreateSqlFile("abc", "q", texts[0]).code, 0);
  std::latch start(kThreads);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        if ((r + t) % 2 == 0) CreateSqlFile(t % 2 ? "ABC" : "abc", t % 3 ? "q" : " Q ", texts[t]);
        if (!whole.count(LoadUserSqlFile("abc", "q"))) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Listing(app()), std::vector<std::string>{"q.sql"});
}

TEST_F(UserSqlFiles, FilesPutInByHandAreReadByTheirMarkElseTheAnsiCodePage) {
  SetAnsiCodePage("GBK");
  fs::create_directories(app());
  const std::string text = "select '中文' -- 备注\nfrom t";
  const std::string expected = "select '中文' -- 备注\r\nfrom t\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"gbk", ConvertText(text, "UTF-8", "GBK")},
      {"utf8", kBom + text},
      {"utf16le", "\xFF\xFE"s + ConvertText(text, "UTF-8", "UTF-16LE")},
      {"utf16be", "\xFE\xFF"s + ConvertText(text, "UTF-8", "UTF-16BE")},
  };
  for (const Case& c : cases) {
    qvtest::WriteFile(app() + c.name + ".sql", c.bytes);
    EXPECT_EQ(LoadUserSqlFile("abc", c.name), expected) << c.name;
  }
  // Only regular files are read.
  fs::create_directories(app() + "folder.sql");
  ASSERT_EQ(mkfifo((app() + "fifo.sql").c_str(), 0600), 0);
  EXPECT_EQ(LoadUserSqlFile("abc", "folder"), "");
  EXPECT_EQ(LoadUserSqlFile("abc", "fifo"), "");
  EXPECT_EQ(DeleteSqlFile("abc", "fifo").msg, kSqlFileNotFoundMessage);
}

// Out of descriptors, a stored file that is there is not "missing": the request fails with the system's
// reason, as the file routes do.
TEST_F(UserSqlFiles, OutOfDescriptorsAFileThatIsThereIsNotMissing) {
  ASSERT_EQ(CreateSqlFile("abc", "q", "select 1").code, 0);
  SqlFileCache.Clear();
  qvtest::DescriptorsExhausted none;
  std::vector<std::string> failures;
  // Read only once descriptors are back: the sanitizers' own checks of a virtual call need one.
  std::vector<std::exception_ptr> thrown;
  for (const bool remove : {false, true}) {
    try {
      if (remove)
        failures.push_back("deleted: " + DeleteSqlFile("abc", "q").msg);
      else
        failures.push_back("read: " + SqlFromFileText("abc", "q", true).reply.msg);
    } catch (const SqlFileError&) {
      thrown.push_back(std::current_exception());
    }
  }
  none.Release();
  for (const auto& e : thrown) {
    try {
      std::rethrow_exception(e);
    } catch (const SqlFileError& x) {
      failures.push_back(x.what());
    }
  }
  ASSERT_EQ(none.error(), EMFILE);
  const std::string expected = "Cannot open file \"" + app() + "q.sql\". " + std::strerror(EMFILE);
  EXPECT_EQ(failures, std::vector<std::string>({expected, expected}));
  EXPECT_TRUE(SqlFromFileText("abc", "q", true).found);
}

TEST_F(UserSqlFiles, AFailedDeleteFailsAndDropsTheEntry) {
  ASSERT_EQ(CreateSqlFile("abc", "q", "select 1").code, 0);
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "select 1\r\n");
  SetSqlFileUnlinkForTesting([](int, const char*) {
    errno = EBUSY;
    return -1;
  });
  try {
    DeleteSqlFile("abc", "q");
    ADD_FAILURE() << "no failure";
  } catch (const SqlFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot delete file \"" + app() + "q.sql\". " + std::strerror(EBUSY));
  }
  EXPECT_TRUE(fs::exists(app() + "q.sql"));
  // The file is read again the next time.
  qvtest::WriteFile(app() + "q.sql", kBom + "select 2\r\n");
  EXPECT_EQ(LoadUserSqlFile("abc", "q"), "select 2\r\n");
}

}  // namespace
