// "createsqlfile", "deletesqlfile" and "sqlfromfile" over loopback HTTP on a SQLite named connection: the
// exact replies and messages, placeholders that do not change a statement, names that leave the folder,
// failed writes and deletes failing the request, a file in the ANSI code page, and eight clients writing
// and running one name at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "DbTestSupport.h"
#include "SqlTestSupport.h"
#include "core/JsonText.h"
#include "core/PercentEncoding.h"
#include "dac/Dac.h"
#include "platform/TextCodec.h"
#include "service/ApiReply.h"
#include "service/SqlFunctions.h"
#include "service/UserSqlFiles.h"

namespace {

using qvtest::HttpRequest;
using Rows = std::vector<std::string>;

// The failure envelope with the message as given. Encoded percent-encodes the message the way the
// server writes messages that carry SQL or system errors.
std::string Plain(const std::string& msg) {
  return "{\"code\":-1,\"msg\":\"" + msg + "\"}";
}
std::string Encoded(const std::string& msg) {
  return "{\"code\":-1,\"msg\":\"" + PercentEncode(msg, kPercentParamName) + "\"}";
}
const std::string kOk = "{\"code\":0,\"msg\":\"ok\"}";

// JsonEscape keeps quotes and backslashes in the name or SQL from breaking the request JSON.
std::string CreateFile(const std::string& file, const std::string& sql) {
  return R"j({"function":"createsqlfile","file":")j" + JsonEscape(file) + R"j(","sql":")j" + JsonEscape(sql) +
         "\"}";
}
// The parameter goes in as raw JSON, so cases can pass objects, arrays or numbers. needfielddef
// and needfieldname set to "0" leave only the data rows in the reply.
std::string RunFile(const std::string& file, const std::string& parameter = "{}") {
  return R"j({"function":"SqlFromFile","file":")j" + JsonEscape(file) + R"j(","parameter":)j" + parameter +
         R"j(,"needfielddef":"0","needfieldname":"0"})j";
}
std::string DeleteFile(const std::string& file) {
  return R"j({"function":"deletesqlfile","file":")j" + JsonEscape(file) + "\"}";
}

class UserSqlFilesHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    NeedSignature = false;  // the functions, not the gate, are under test here
    ApiBaseDir = server.folder();
    SqlFileCache.Clear();
    std::filesystem::create_directories(server.folder() + "DB");
    // The database file is created empty. The local connection opens it by its full path to seed
    // rows and to check them after the requests.
    const std::string db = server.folder() + "DB/t.db";
    qvtest::WriteFile(db, "");
    local = dac::CreateConnection("Provider Name=SQLite;Database=" + db);
    local->Open();
    // Four seeded rows: the final count of 5 means exactly one insert ran, the one for id 7.
    qvtest::ExecSql(local.get(),
                    "create table t(id integer primary key, name varchar(20));"
                    "insert into t values(1,'a'),(2,'O''Brien'),(3,'c'),(5,'five');");
    NamedConnections.Set("default", "Provider Name=SQLite;Database=DB/t.db");
    server.Start();
  }
  void TearDown() override {
    // Restores the real unlink after tests that replaced it with a failing one.
    SetSqlFileUnlinkForTesting(nullptr);
    SqlFileCache.Clear();
  }

  std::string Call(const std::string& text, const std::string& appid = "abc",
                   const std::string& route = "/poststr") {
    // A form body, decoded when split and again when read.
    const std::string body = std::string(route == "/sqljson" ? "json" : "apoststr") + "=" +
                             qvtest::PercentEncode(qvtest::PercentEncode(text));
    auto r = HttpRequest(server.port(), "POST", "/QVAPI" + route + "?appid=" + qvtest::PercentEncode(appid),
                         body, {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
  // Requests send appid "abc", but the folder is ABC, as the shared-folder checks below confirm.
  std::string App() const { return server.folder() + "UserSQLFiles/ABC/"; }
  Rows Query(const std::string& sql) { return qvtest::QueryRows(local.get(), sql); }

  qvtest::SqlRouteScope scope{12};
  qvtest::TestServer server{HttpServerRequest, {}, 8};
  std::unique_ptr<dac::Connection> local;
};

TEST_F(UserSqlFilesHttp, RepliesOfTheThreeFunctions) {
  const std::string sel = "select id, name from t where id<3";
  const std::string rows2 = "[[{\"data\":[[1,\"a\"],[2,\"O'Brien\"]]}]]";
  struct Case {
    std::string request, body;
  };
  // The cases run in order and build on one another: q is replaced, run, and later deleted by
  // another spelling.
  const Case cases[] = {
      {CreateFile("q", sel), kOk},
      {RunFile("q"), "{\"code\":2,\"msg\":\"ok\",\"data\":" + rows2 + "}"},
      // A new text replaces the cached one; $ID$ is not $id$.
      {CreateFile("q", "select name from t where id=$id$ or '$ID$'='x'"), kOk},
      {RunFile("q", R"j({"id":5})j"), "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[\"five\"]]}]]}"},
      {RunFile("q", R"j({"id":"1; drop table t"})j"),
       "{\"code\":0,\"msg\":\"ok\",\"data\":[[{\"data\":[]}]]}"},
      {CreateFile("like", "select id from t where name like '%$n$%'"), kOk},
      {RunFile("like", R"j({"n":"'Bri"})j"), "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[2]]}]]}"},
      {RunFile("like", R"j({"n":"x' or '1'='1"})j"),
       "{\"code\":0,\"msg\":\"ok\",\"data\":[[{\"data\":[]}]]}"},
      {CreateFile("in", "select id from t where id in ($ids$) order by id"), kOk},
      {RunFile("in", R"j({"ids":"1,2,3"})j"),
       "{\"code\":3,\"msg\":\"ok\",\"data\":[[{\"data\":[[1],[2],[3]]}]]}"},
      // A write runs in its own transaction, with the values as literals.
      {CreateFile("ins", "insert into t values($id$, $name$)"), kOk},
      {RunFile("ins", R"j({"id":7,"name":"it's"})j"), "{\"code\":1,\"msg\":\"ok\"}"},
      // The failure carries the text as run.
      {CreateFile("bad", "select * from nosuch where id=$id$"), kOk},
      {RunFile("bad", R"j({"id":"1 or 1=1"})j"),
       Encoded("no such table: nosuch，要执行的sql为：select * from nosuch where id='1 or 1=1'\r\n")},
      // The missing file is told before the parameter.
      {RunFile("none", "[]"), Plain(kSqlFileMissingMessage)},
      {RunFile("q", "[]"), Plain(kSqlFileBadParameterMessage)},
      {R"j({"function":"sqlfromfile","file":"q"})j", Plain(kSqlFileBadParameterMessage)},
      {R"j({"function":"sqlfromfile"})j", Plain(kSqlFileNoFileMessage)},
      {RunFile(""), Plain(kSqlFileBadNameMessage)},
      {R"j({"function":"createsqlfile","file":"nosql"})j", Plain(kSqlFileNoSqlMessage)},
      {R"j({"function":"createsqlfile","sql":"select 1"})j", Plain(kSqlFileNoFileMessage)},
      {CreateFile("  ", "select 1"), Plain(kSqlFileBadNameMessage)},
      {CreateFile("empty", ""), kOk},
      {RunFile("empty"), Plain(kSqlFileMissingMessage)},
      // Names that leave the folder.
      {CreateFile("../x", "select 1"), Plain(kSqlFileBadNameMessage)},
      {DeleteFile("..\\x"), Plain(kSqlFileBadNameMessage)},
      {RunFile("a/../../q"), Plain(kSqlFileMissingMessage)},
      // Blanks: created as q, deleted only by the name with its blanks.
      {CreateFile(" q ", "select 'new'"), kOk},
      {RunFile("q"), "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[\"new\"]]}]]}"},
      {DeleteFile(" q "), Plain(kSqlFileNotFoundMessage)},
      {DeleteFile("Q"), kOk},
      {RunFile("q"), Plain(kSqlFileMissingMessage)},
      {DeleteFile(""), Plain(kSqlFileBadNameMessage)},
  };
  // id 7 holds "it's" and the count is 5, so the drop-table value never ran as a statement.
  for (const auto& c : cases) EXPECT_EQ(Call(c.request), c.body) << c.request;
  EXPECT_EQ(Query("select name from t where id=7"), Rows{"it's"});
  EXPECT_EQ(Query("select count(*) from t"), Rows{"5"});
  // "abc" and "ABC" share the folder; the other routes answer the same.
  EXPECT_EQ(Call(CreateFile("shared", "select 1 as one"), "ABC", "/sqljson"), kOk);
  EXPECT_EQ(Call(RunFile("shared"), "abc", "/sqljson"),
            "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[1]]}]]}");
  EXPECT_TRUE(std::filesystem::exists(App() + "shared.sql"));
  EXPECT_TRUE(std::filesystem::is_directory(App()));
  // The refused "../x" left no file one level above the app folder.
  EXPECT_FALSE(std::filesystem::exists(server.folder() + "UserSQLFiles/x.sql"));
}

// A link that gives the deployment settings a name in the store: they are not run, nor shown in an error.
TEST_F(UserSqlFilesHttp, TheDeploymentSettingsAreNoStoredFile) {
  // The settings file sits where ExeDir points. A hard link gives it the stored name leak.sql
  // inside the app folder.
  ExeDir = server.folder();
  qvtest::WriteFile(server.folder() + "QvDeploy.ini", "[NamedConnections]\r\nsecret=Password=hunter2\r\n");
  std::filesystem::create_directories(App());
  ASSERT_EQ(link((server.folder() + "QvDeploy.ini").c_str(), (App() + "leak.sql").c_str()), 0);
  const std::string reply = Call(RunFile("leak"));
  EXPECT_EQ(reply.find("hunter2"), std::string::npos) << reply;
  // The reply equals the one for a missing file, so nothing reveals that the settings exist.
  EXPECT_EQ(reply, Call(RunFile("missing")));
}

TEST_F(UserSqlFilesHttp, FailedWritesAndDeletesFailTheRequest) {
  // The folder sub does not exist, so the write fails with ENOENT. The message carries the request
  // text and the full path.
  std::string request = CreateFile("sub/q", "select 1");
  EXPECT_EQ(Call(request), Encoded("客户端提交的字符串为:" + request + "  系统错误提示Cannot create file \"" +
                                   App() + "sub/q.sql\". " + std::strerror(ENOENT)));
  ASSERT_EQ(Call(CreateFile("q", "select 1")), kOk);
  ASSERT_EQ(Call(RunFile("q")), "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[1]]}]]}");
  // Every delete now fails with EBUSY without touching the file.
  SetSqlFileUnlinkForTesting([](int, const char*) {
    errno = EBUSY;
    return -1;
  });
  request = DeleteFile("q");
  EXPECT_EQ(Call(request), Encoded("客户端提交的字符串为:" + request + "  系统错误提示Cannot delete file \"" +
                                   App() + "q.sql\". " + std::strerror(EBUSY)));
  // The file stays and is read again.
  qvtest::WriteFile(App() + "q.sql", "\xEF\xBB\xBFselect 2\r\n");
  EXPECT_EQ(Call(RunFile("q")), "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[2]]}]]}");
}

TEST_F(UserSqlFilesHttp, AFileWithoutMarkRunsInTheAnsiCodePage) {
  // This file has no byte-order mark, so its bytes are decoded from the GBK code page set here.
  SetAnsiCodePage("GBK");
  std::filesystem::create_directories(App());
  qvtest::WriteFile(App() + "gbk.sql", ConvertText("select '中文' as v", "UTF-8", "GBK"));
  EXPECT_EQ(Call(RunFile("gbk")), "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[\"中文\"]]}]]}");
}

// Eight threads start together at the latch. Writers alternate "q" and " Q ", which name one file,
// so every run must return one writer's text whole.
TEST_F(UserSqlFilesHttp, EightClientsWritingAndRunningOneNameNeverRunACutText) {
  constexpr int kThreads = 8, kRounds = 12;
  std::vector<std::string> marks;
  // Each mark is 100000 copies of one letter, so a partly written or mixed text would show.
  for (int t = 0; t < kThreads; ++t) marks.push_back(std::string(100000, static_cast<char>('a' + t)));
  ASSERT_EQ(Call(CreateFile("q", "select '" + marks[0] + "' as v")), kOk);
  std::latch start(kThreads);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        // A thread writes on every other round, offset by its index, so writes overlap with other
        // threads' runs.
        if ((r + t) % 2 == 0 &&
            Call(CreateFile(t % 2 ? "q" : " Q ", "select '" + marks[t] + "' as v")) != kOk)
          ++bad;
        const std::string reply = Call(RunFile("q"));
        bool whole = false;
        for (const auto& m : marks)
          whole = whole || reply == "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[\"" + m + "\"]]}]]}";
        // bad counts both refused writes and replies that match none of the whole texts.
        if (!whole) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
