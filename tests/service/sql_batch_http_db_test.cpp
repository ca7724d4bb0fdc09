// "/sql" and the signature gate over loopback HTTP, on a SQLite named connection and on PostgreSQL (the
// fixture's server, a database of the test's own): exact replies with each engine's types, the ";"
// transaction rule, failed commits leaving nothing behind, the exhausted pool, a dead server, and the
// gate's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DbServers.h"
#include "DbTestSupport.h"
#include "SqlTestSupport.h"
#include "core/JsonText.h"
#include "dac/Dac.h"
#include "service/ApiGate.h"
#include "service/ApiReply.h"
#include "service/NamedConnection.h"
#include "service/SqlHandlers.h"

namespace {

using qvtest::Fields;
using qvtest::HttpRequest;
using qvtest::SignedTarget;

// The app id and key the gate checks: Open inserts this pair into open_api, and SignedTarget signs
// each request with it.
const char* const kApp = "qvclient";
const char* const kKey = "0123456789abcdef0123456789abcdef";

enum class Kind { Sqlite, Postgres };

// The route's server and its "default" named connection on a database of the test's own, with the app's
// key in it: a SQLite file in the served folder, or a PostgreSQL database.
class SqlHttpBase : public ::testing::Test {
 protected:
  // Both engines get the same tables. The child's foreign key is deferred, so a violation shows
  // only at commit. The server starts last, after the "default" connection is named.
  void Open(Kind kind) {
    if (kind == Kind::Sqlite) {
      std::filesystem::create_directories(server.folder() + "DB");
      db = server.folder() + "DB/t.db";
      auto c = dac::CreateConnection("Provider Name=SQLite;Database=" + db);
      // The provider never creates a file: make it with the sqlite3 API through the test helper.
      qvtest::WriteFile(db, "");
      c->Open();
      qvtest::ExecSql(c.get(),
                      "create table open_api(app_id text, app_key text);"
                      "insert into open_api values('qvclient','0123456789abcdef0123456789abcdef');"
                      "create table t(id integer primary key, name varchar(20));"
                      "insert into t values(1,'a'),(2,'b'),(3,'c');"
                      "create table parent(id integer primary key);"
                      "create table child(id integer, pid integer references parent(id) deferrable initially "
                      "deferred);");
      local = std::move(c);
      // The path is relative. ACopiedFolderUsesItsOwnDatabase shows it is resolved against ExeDir
      // when a request runs, so changing ExeDir changes which file is used.
      NamedConnections.Set("default", "Provider Name=SQLite;Database=DB/t.db");
    } else {
      pg = std::make_unique<qvtest::PgTestDatabase>();
      // GTEST_SKIP only returns from Open; SetUp then returns, and the skipped test's body is not
      // run.
      if (pg->empty()) GTEST_SKIP() << "test database servers not started (ctest fixture DbServers)";
      local = dac::CreateConnection(pg->connectionString());
      local->Open();
      qvtest::ExecSql(local.get(),
                      "create table open_api(app_id text, app_key text);"
                      "insert into open_api values('qvclient','0123456789abcdef0123456789abcdef');"
                      "create table t(id integer primary key, name varchar(20), price numeric(10,2), "
                      "made date, note text, big bigint);"
                      "insert into t values(1,'a''中',12.50,'2024-03-05',null,3000000000),"
                      "(2,'b',0.10,null,'x',null),(3,'c',null,null,null,null);"
                      "create table parent(id integer primary key);"
                      "create table child(id integer, pid integer references parent(id) deferrable initially "
                      "deferred);");
      // The gate's key comes from the same PostgreSQL connection.
      NamedConnections.Set("default", pg->connectionString());
    }
    server.Start();
  }

  // Every request is signed with kApp and kKey. "cnstr" is sent only when a test names a
  // connection, so otherwise the batch runs on "default".
  qvtest::HttpReply Sql(const std::string& sql, const std::string& cnstr = "") {
    Fields f = {{"sql", sql}};
    if (!cnstr.empty()) f.push_back({"cnstr", cnstr});
    return HttpRequest(server.port(), "GET", SignedTarget("/QVAPI/sql", f, kApp, kKey));
  }
  // Reads through the test's own connection, outside the server's pool, to see what was really
  // committed.
  std::vector<std::string> Rows(const std::string& sql) { return qvtest::QueryRows(local.get(), sql); }

  std::unique_ptr<qvtest::PgTestDatabase> pg;
  // The pool size is 2, which the "all 2 in use" message in ExhaustedPoolAnswersItsFailure depends
  // on.
  qvtest::SqlRouteScope scope{2};
  qvtest::TestServer server;
  std::string db;
  std::unique_ptr<dac::Connection> local;
};

// Each TEST_P runs once on SQLite and once on PostgreSQL; Open(GetParam()) picks the engine.
class SqlBatchHttp : public SqlHttpBase, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

// The cases that need nothing of a server: on SQLite alone.
class SqlHttp : public SqlHttpBase {
 protected:
  void SetUp() override { Open(Kind::Sqlite); }
};

// Each entry's "code" is the count of rows touched or returned. SQLite deletes ids 2 and 3 (code
// 2) and then returns one row (code 1); PostgreSQL deletes id 3 (code 1) and returns two rows
// (code 2). Each meta entry is a name, a type name and a size.
TEST_P(SqlBatchHttp, ADeleteAndAQueryAnswerByteExact) {
  if (GetParam() == Kind::Sqlite) {
    auto r = Sql(R"j(["delete from t where id>=2","select id, name from t"])j");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(
        r.body,
        "{\"1\":{\"code\":2,\"msg\":\"ok\"},\"2\":{\"code\":1,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"id\","
        "\"ftInteger\",0],[\"name\",\"ftWideString\",20]],\"data\":[[1,\"a\"]]}]}}");
  } else {
    auto r =
        Sql(R"j(["delete from t where id=3","select id, name, price, made, note, big from t order by id"])j");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
    // PostgreSQL numerics come back as strings with trailing zeros dropped ("12.50" becomes
    // "12.5") and carry precision after scale. A date comes back as an ISO midnight UTC string,
    // and a bigint as a plain number.
    EXPECT_EQ(
        r.body,
        "{\"1\":{\"code\":1,\"msg\":\"ok\"},\"2\":{\"code\":2,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"id\","
        "\"ftInteger\",0],[\"name\",\"ftWideString\",20],[\"price\",\"ftBCD\",2,10],[\"made\",\"ftDate\",0],"
        "[\"note\",\"ftWideMemo\",0],[\"big\",\"ftLargeint\",0]],\"data\":[[1,\"a'中\",\"12.5\","
        "\"2024-03-05T00:00:00.000Z\",null,3000000000],[2,\"b\",\"0.1\",null,\"x\",null]]}]}}");
    // A query without rows, a statement without a result set, and a failure between them.
    auto e = Sql(
        R"j(["select id from t where id>5","create table x(a int)","select * from nosuch"," Update t set note='y'"])j");
    // rfind with position 0 is a prefix test. An empty result and a statement without rows give
    // code 0. Entry 3 fails, yet entry 4 still runs and updates the two rows left, so its code is
    // 2.
    EXPECT_EQ(e.body.rfind("{\"1\":{\"code\":0,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"id\",\"ftInteger\",0]],"
                           "\"data\":[]}]},\"2\":{\"code\":0,\"msg\":\"ok\"},\"3\":{\"code\":-1,\"msg\":\"",
                           0),
              0u)
        << e.body;
    // The quotes are escaped because the engine's message sits inside a JSON string.
    EXPECT_NE(e.body.find("relation \\\"nosuch\\\" does not exist"), std::string::npos) << e.body;
    EXPECT_NE(
        e.body.find(JsonEscapeAscii("客户端提交的sql语句为：") + "select * from nosuch\"},\"4\":{\"code\":2,"
                                                                 "\"msg\":\"ok\"}}"),
        std::string::npos)
        << e.body;
  }
}

// A text with an inner ";" runs in a transaction, with or without a trailing ";". Its failing
// second insert rolls back the first, so id 20 is absent and the count stays at 3.
TEST_P(SqlBatchHttp, TheSemicolonRuleRollsBackAFailingSecondStatement) {
  const bool sqlite = GetParam() == Kind::Sqlite;
  const std::string noTable = sqlite ? "no such table: nosuch" : "relation \\\"nosuch\\\" does not exist";
  for (const char* text : {"insert into t values(20,'x'); insert into nosuch values(1)",
                           "insert into t values(20,'x'); insert into nosuch values(1);"}) {
    auto r = Sql(std::string("[\"") + text + "\",\"select count(*) as n from t\"]");
    // SQLite's message is the engine's text alone.
    EXPECT_EQ(r.body.rfind("{\"1\":{\"code\":-1,\"msg\":\"" + (sqlite ? noTable : ""), 0), 0u) << r.body;
    EXPECT_NE(r.body.find(noTable), std::string::npos) << r.body;
    // The connection is usable at once: no aborted transaction is left on it.
    EXPECT_NE(r.body.find("\"2\":{\"code\":1,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"n\",\"ftLargeint\",0]],"
                          "\"data\":[[3]]}]}}"),
              std::string::npos)
        << r.body;
    EXPECT_TRUE(Rows("select id from t where id=20").empty()) << text;
  }
  // Without a transaction the statement commits as it runs.
  EXPECT_EQ(Sql(R"j(["insert into t values(21,'x');"])j").body, "{\"1\":{\"code\":1,\"msg\":\"ok\"}}");
  EXPECT_EQ(Rows("select id from t where id=21").size(), 1u);
}

TEST_P(SqlBatchHttp, ADeferredForeignKeyWhoseCommitFailsKeepsNothingAndHoldsNoLock) {
  const bool sqlite = GetParam() == Kind::Sqlite;
  // SQLite checks foreign keys only when the connection is told to.
  const std::string first = sqlite ? "\"PRAGMA foreign_keys=ON\"," : "";
  const std::string entry = sqlite ? "2" : "1";
  // Both children name parents that do not exist. The deferred check fails only at commit, and
  // neither row may remain.
  auto r = Sql("[" + first + "\"insert into child values(1,99); insert into child values(2,98)\"]");
  EXPECT_NE(r.body.find("\"" + entry + "\":{\"code\":-1,\"msg\":\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(sqlite ? "FOREIGN KEY constraint failed" : "foreign key constraint"),
            std::string::npos)
      << r.body;
  EXPECT_TRUE(Rows("select id from child").empty());
  // Nothing holds a lock on child: a lock taken without waiting succeeds on another connection.
  if (!sqlite)
    qvtest::ExecSql(local.get(), "begin; lock table child in access exclusive mode nowait; commit");
  // No transaction was left on the pooled connection: another connection writes at once.
  qvtest::ExecSql(local.get(), "insert into parent values(1)");
  // Parent 1 now exists, so child (3,1) satisfies the key, and the pooled connection accepts a
  // write at once.
  EXPECT_EQ(Sql(R"j(["insert into child values(3,1)"])j").body, "{\"1\":{\"code\":1,\"msg\":\"ok\"}}");
  EXPECT_EQ(Rows("select id from child"), std::vector<std::string>{"3"});
}

// Copies the live connection string with its port replaced by a free one, so every statement fails
// to connect, and no message may contain the password.
TEST_P(SqlBatchHttp, ADeadServerFailsEveryStatementWithoutItsPassword) {
  if (GetParam() == Kind::Sqlite) GTEST_SKIP() << "no server";
  const std::string cs = pg->connectionString();
  // Adding 9 skips "Password=" and keeps everything after it to the end; "…;Password=pw" gives
  // "pw".
  const std::string password = cs.substr(cs.find("Password=") + 9);
  const uint16_t closed = qvtest::FreePort();
  std::string dead = cs;
  // Adding 6 skips ";Port=", and the replaced span runs up to the next ";", so "…;Port=5432;…" has
  // only 5432 swapped.
  const size_t at = dead.find(";Port=") + 6;
  dead.replace(at, dead.find(';', at) - at, std::to_string(closed));
  NamedConnections.Set("erp", dead);
  auto r = Sql(R"j(["select 1","select 2"])j", "erp");
  EXPECT_EQ(r.body.rfind("{\"1\":{\"code\":-1,\"msg\":\"", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("\"2\":{\"code\":-1,\"msg\":\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find(password), std::string::npos);
  // The same pooled connections serve the live server again.
  EXPECT_EQ(Sql(R"j(["select count(*) from t"])j").body.rfind("{\"1\":{\"code\":1,", 0), 0u);
}

// The name generator gives readable suffixes, such as ".../SQLite" and ".../PostgreSQL", in place
// of index numbers.
INSTANTIATE_TEST_SUITE_P(Engines, SqlBatchHttp, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) {
                           return info.param == Kind::Sqlite ? std::string("SQLite")
                                                             : std::string("PostgreSQL");
                         });

// Each expected body is compared as a prefix of the reply. A DDL statement gives code 0, and an
// insert with leading space and mixed case still counts its one row.
TEST_F(SqlHttp, EdgeCasesOfTheRoute) {
  struct Case {
    const char* sql;
    const char* body;
  };
  const Case cases[] = {
      {"[]", ""},
      {R"j(["select id from t where id>5"])j",
       "{\"1\":{\"code\":0,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"id\",\"ftInteger\",0]],\"data\":[]}]}}"},
      {R"j(["create table x(a int)"])j", "{\"1\":{\"code\":0,\"msg\":\"ok\"}}"},
      {R"j([" Insert into t values(10,'z')"])j", "{\"1\":{\"code\":1,\"msg\":\"ok\"}}"},
  };
  for (const auto& c : cases) {
    auto r = Sql(c.sql);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, std::string(c.body).size()), c.body) << c.sql;
  }
  // A JSON object is refused: the fixed error text is followed directly by RapidJSON's message,
  // with no separator.
  EXPECT_EQ(Sql(R"j({"a":1})j").body, "{\"1\":{\"code\":-1,\"msg\":\"" +
                                          JsonEscapeAscii("客户端上传的TJSONArray格式有错误") +
                                          "JSON value is not an array\"}}");
  // Not JSON at all, and no "sql": RapidJSON's error text with its offset.
  EXPECT_EQ(Sql("nope").body, "{\"1\":{\"code\":-1,\"msg\":\"" +
                                  JsonEscapeAscii("客户端上传的TJSONArray格式有错误") +
                                  "Invalid value. (offset 1)\"}}");
  // An empty "sql" reaches the parser and gives its empty-document message.
  EXPECT_NE(Sql("").body.find("The document is empty."), std::string::npos);
}

// Nesting as deep as a client likes is a bad array, never an overflow of a request thread's stack; the
// gate is off, as anyone could send it then.
TEST_F(SqlHttp, DeepNestingIsABadArray) {
  // Turning the gate off lets an unsigned form POST through, with the batch in the request body.
  NeedSignature = false;
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  // The text is 1,000,000 "[" and nothing else, so the reported offset 1000000 is its very end:
  // the parser reads all of it and fails only where a value is missing.
  const auto r = HttpRequest(server.port(), "POST", "/QVAPI/sql", "sql=" + std::string(1000000, '['), form);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"1\":{\"code\":-1,\"msg\":\"" + JsonEscapeAscii("客户端上传的TJSONArray格式有错误") +
                        "Invalid value. (offset 1000000)\"}}");
}

TEST_F(SqlHttp, ElementsOfOtherKindsRunTheirText) {
  auto r = Sql(R"j([true, null, {"a":1}, [1]])j");
  // "true" and "null" are the words; an object or array is an empty text.
  EXPECT_NE(r.body.find("\"1\":{\"code\":-1"), std::string::npos);
  // All four elements run, and each gets its entry; entries 1 and 4 are checked here.
  EXPECT_NE(r.body.find("\"4\":"), std::string::npos);
}

// Entries 1 and 3 succeed around the failing entry 2. The failure's message is the engine's text,
// then a fixed label, then the statement itself.
TEST_F(SqlHttp, AFailingStatementGetsItsEntryAndTheBatchGoesOn) {
  auto r = Sql(R"j(["delete from t where id=3","select * from nosuch","select count(*) as n from t"])j");
  EXPECT_EQ(r.body.rfind("{\"1\":{\"code\":1,\"msg\":\"ok\"},\"2\":", 0), 0u) << r.body;
  const std::string two = "\"2\":{\"code\":-1,\"msg\":\"no such table: nosuch" +
                          JsonEscapeAscii("客户端提交的sql语句为：") + "select * from nosuch\"}";
  EXPECT_NE(r.body.find(two), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"3\":{\"code\":1,\"msg\":\"ok\",\"data\":"), std::string::npos);
}

// The recursive query never ends by itself. A one-second statement limit on the pool stops it;
// entry 1 names the limit and the statement, and entry 2 still runs.
TEST_F(SqlHttp, AStatementPastItsTimeLimitFailsWithTheLimitAndTheBatchGoesOn) {
  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  ConnectionPool->SetStatementTimeout(std::chrono::seconds(1));
  auto r = Sql("[\"" + endless + "\",\"select count(*) from t\"]");
  EXPECT_EQ(
      r.body.rfind("{\"1\":{\"code\":-1,\"msg\":\"" +
                       JsonEscapeAscii("语句执行超过 1 秒，已中止客户端提交的sql语句为：") + endless + "\"},",
                   0),
      0u)
      << r.body;
  EXPECT_NE(r.body.find("\"2\":{\"code\":1,\"msg\":\"ok\",\"data\":"), std::string::npos) << r.body;
}

// An unknown name gives a single entry 1 without running any statement. A named file that is
// missing fails every statement, and the provider does not create the file.
TEST_F(SqlHttp, UnknownOrMissingNamedConnection) {
  EXPECT_EQ(Sql("[]", "nosuch").body, "{\"1\":{\"code\":-1,\"msg\":\"" +
                                          JsonEscapeAscii("没有找到客户端指定的数据连接字符串名称") +
                                          "nosuch\"}}");
  NamedConnections.Set("other", "Provider Name=SQLite;Database=DB/missing.db");
  auto r = Sql(R"j(["select 1","select 2"])j", "other");
  EXPECT_NE(r.body.find("\"1\":{\"code\":-1,\"msg\":\"unable to open database file"), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("\"2\":{\"code\":-1"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(server.folder() + "DB/missing.db"));
}

TEST_F(SqlHttp, ExhaustedPoolAnswersItsFailure) {
  // This first request caches the app's key, so the gate needs no pooled connection once both are
  // locked below.
  EXPECT_EQ(Sql("[]").body, "");  // the app's key is cached: the gate needs no connection now
  // Holds both pooled connections, so the next statement finds none free. They are handed back
  // before the final delete, which then succeeds.
  TUniConnection* a = ConnectionPool->LockConnection();
  TUniConnection* b = ConnectionPool->LockConnection();
  EXPECT_EQ(Sql("[\"select 1\"]").body,
            "{\"1\":{\"code\":-1,\"msg\":\"No free database connection in the pool (all 2 in use)\"}}");
  ConnectionPool->UnlockConnection(a);
  ConnectionPool->UnlockConnection(b);
  EXPECT_EQ(Sql("[\"delete from t where id=1\"]").body, "{\"1\":{\"code\":1,\"msg\":\"ok\"}}");
}

// The copy includes DB/t.db. Row 99 is added only there, and ExeDir points at the copy for one
// request, so the answer comes from the copy while the original keeps no row 99.
TEST_F(SqlHttp, ACopiedFolderUsesItsOwnDatabase) {
  qvtest::TempDir copy;
  std::filesystem::copy(server.folder(), copy.path(), std::filesystem::copy_options::recursive);
  auto c = dac::CreateConnection("Provider Name=SQLite;Database=" + copy.path() + "DB/t.db");
  c->Open();
  qvtest::ExecSql(c.get(), "insert into t values(99,'copy')");
  // Closes the copy's connection before the server opens the same file.
  c.reset();
  const std::string original = ExeDir;
  ExeDir = copy.path();
  auto r = Sql(R"j(["select name from t where id=99"])j");
  // Restored right after the request, before any check, so later code sees the original folder.
  ExeDir = original;
  EXPECT_NE(r.body.find("[[\"copy\"]]"), std::string::npos) << r.body;
  EXPECT_TRUE(Rows("select id from t where id=99").empty());
}

// --- the gate

TEST(ApiGateUnits, HmacSha1MatchesRfc2202) {
  struct Case {
    std::string key, data, base64;
  };
  // Each expected value is the base64 of the HMAC-SHA1 digest. The last key is 80 bytes, longer
  // than SHA-1's 64-byte block, so the key is hashed before use.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
      {"Jefe", "what do ya want for nothing?", "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "El1zQrmsEc2Ro5r0iqF7T2PxddM="},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
  };
  for (const auto& c : cases) EXPECT_EQ(HmacSha1Base64(c.data, c.key), c.base64) << c.data;
}

TEST(ApiGateUnits, TextToSignAndUrlCoding) {
  const RequestParams params = {"appid=a1", "timestamp=100", "sig=x"};
  // The signed text is the method, the encoded path and the encoded, sorted "k=v" entries joined
  // by "&". The key is the app key plus "&", and the sig entry is left out. Entries sort as whole
  // texts, so "a1=1" comes before "a=1" because "1" (0x31) is below "=" (0x3D).
  EXPECT_EQ(ComputeApiSignature(params, "GET", "sig", "k", "/QVAPI/GetAID"),
            HmacSha1Base64("GET&%2FQVAPI%2FGetAID&appid%3Da1%26timestamp%3D100", "k&"));
  // Order does not matter, Sig and SIG are left out, a sorts before ab and a1 before a.
  EXPECT_EQ(ComputeApiSignature({"ab=1", "Sig=q", "a=1", "SIG=z", "a1=1"}, "POST", "sig", "k", "/p"),
            HmacSha1Base64("POST&%2Fp&" + SignatureUrlEncode("a1=1&a=1&ab=1"), "k&"));
  // A space becomes %20, not "+", and "~" and "*" are escaped too.
  EXPECT_EQ(SignatureUrlEncode(" +=&/~*"), "%20%2B%3D%26%2F%7E%2A");
  EXPECT_EQ(SignatureUrlDecode("a%20b%2Ac%3D"), "a b*c=");
  // A trailing "%" without two hex digits makes the whole decode return an empty string.
  EXPECT_EQ(SignatureUrlDecode("100%"), "");
  // The pre-pass comes first: "%%20" reads as "%+", a malformed escape; a decoded byte that is no UTF-8
  // becomes U+FFFD.
  EXPECT_EQ(SignatureUrlDecode("%%20"), "");
  EXPECT_EQ(SignatureUrlDecode("%%41"), "%41");
  EXPECT_EQ(SignatureUrlDecode("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  // Escapes that the coding rewrites, two MiB of them: in time linear in the text.
  const size_t n = 700000;
  std::string escapes;
  for (size_t i = 0; i < n; ++i) escapes += "%2A";
  EXPECT_EQ(SignatureUrlDecode(escapes), std::string(n, '*'));
  EXPECT_EQ(SignatureUrlEncode(std::string(n, '*')), escapes);
  // The value's "%2A" escapes are decoded to "*" and encoded back, so the signed text holds "%2A",
  // not "%252A".
  EXPECT_EQ(ComputeApiSignature({"v=" + escapes}, "GET", "sig", "k", "/p"),
            HmacSha1Base64("GET&%2Fp&v%3D" + escapes, "k&"));
}

// Sends raw targets without signing, so each refusal can be provoked by the parameters that are
// left out.
class GateHttp : public SqlHttp {
 protected:
  qvtest::HttpReply Get(const std::string& target) { return HttpRequest(server.port(), "GET", target); }
  std::string Refusal(const std::string& msg) { return "{\"code\":-1,\"msg\":\"" + msg + "\"}"; }
};

// Each case adds one parameter, so the order of the checks shows: appid, sig, timestamp, skew over
// 300 seconds, unknown app, bad signature. A timestamp in milliseconds, a non-numeric one and a
// bad escape all give the verification-error refusal, not the skew one.
TEST_F(GateHttp, RefusalsInTheirOrder) {
  const long long now = std::time(nullptr);
  const std::string sig = "&sig=x";
  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/QVAPI/sql", Refusal("请指定appid")},
      {"/QVAPI/sql?appid=qvclient", Refusal("请指定签名sig")},
      {"/QVAPI/sql?appid=qvclient&sig=x", Refusal("请指定timestamp(Unix时间戳)")},
      {"/QVAPI/sql?appid=qvclient&sig=x&timestamp=" + std::to_string(now - 400),
       Refusal("时间戳与标准时间相差不可超过300秒")},
      {"/QVAPI/sql?appid=nobody&sig=x&timestamp=" + std::to_string(now), Refusal("appid不正确")},
      {"/QVAPI/sql?appid=qvclient&sig=x&timestamp=" + std::to_string(now), Refusal("签名错误")},
      {"/QVAPI/sql?appid=qvclient&sig=x&timestamp=" + std::to_string(now * 1000), Refusal("签名验证时出错")},
      {"/QVAPI/sql?appid=qvclient&sig=x&timestamp=abc", Refusal("签名验证时出错")},
      {"/QVAPI/sql?appid=qvclient&sig=x&timestamp=" + std::to_string(now) + "&x=%zz",
       Refusal("签名验证时出错")},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  // The time route is not gated.
  EXPECT_EQ(Get("/QVAPI/getservernowtime").body.size(), 19u);
  NeedSignature = false;
  // With the gate off, an unsigned request passes, and an empty array answers with an empty body.
  EXPECT_EQ(Get("/QVAPI/sql?sql=%5B%5D").body, "");
}

// On a fixed gate clock, skews of exactly ±300 pass and ±301 are refused, so the bound is
// inclusive. The real clock is put back at the end.
TEST_F(GateHttp, ClockSkewOfExactly300Passes) {
  const long long now = 1700000000;
  SetGateClockForTesting([&] { return now; });
  for (long long skew : {-300LL, 300LL}) {
    auto r = Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, kApp, kKey, now + skew));
    EXPECT_EQ(r.body, "") << skew;
  }
  for (long long skew : {-301LL, 301LL}) {
    auto r = Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, kApp, kKey, now + skew));
    EXPECT_EQ(r.body, Refusal("时间戳与标准时间相差不可超过300秒")) << skew;
  }
  SetGateClockForTesting(nullptr);
}

// Tries up to 200 values of "n" until a signature contains "+", then sends it both percent-encoded
// and raw; the gate must accept both. The test fails if none is found.
TEST_F(GateHttp, PlusSignsEncodedOrNotAndLetterCaseOfThePath) {
  // Find a signature with a "+" in it, then send it both ways.
  for (int i = 0; i < 200; ++i) {
    const Fields f = {{"sql", "[]"}, {"n", std::to_string(i)}};
    const long long ts = std::time(nullptr);
    RequestParams entries = {"sql=%5B%5D", "n=" + std::to_string(i), "appid=qvclient",
                             "timestamp=" + std::to_string(ts)};
    const std::string sig = ComputeApiSignature(entries, "GET", "sig", kKey, "/QVAPI/sql");
    if (sig.find('+') == std::string::npos) continue;
    std::string base =
        "/QVAPI/sql?sql=%5B%5D&n=" + std::to_string(i) + "&appid=qvclient&timestamp=" + std::to_string(ts);
    EXPECT_EQ(Get(base + "&sig=" + qvtest::PercentEncode(sig)).body, "");
    EXPECT_EQ(Get(base + "&sig=" + sig).body, "");
    // The same route in lower case is signed over another path.
    std::string lower = "/qvapi/sql" + base.substr(10);
    EXPECT_EQ(Get(lower + "&sig=" + qvtest::PercentEncode(sig)).body, Refusal("签名错误"));
    return;
  }
  FAIL() << "no signature with a plus sign";
}

// After its first use, qvclient's key is cached, so deleting its row changes nothing. "Second" is
// found on first use without a restart, and "third", which has no row, is refused.
TEST_F(GateHttp, ACachedKeyOutlivesItsRowAndANewAppPassesWithoutRestart) {
  EXPECT_EQ(Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, kApp, kKey)).body, "");
  qvtest::ExecSql(local.get(), "delete from open_api; insert into open_api values('Second','k2')");
  EXPECT_EQ(Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, kApp, kKey)).body, "");
  EXPECT_EQ(Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, "Second", "k2")).body, "");
  // Cache keys compare without case, so the cached key of "Second" serves "SECOND".
  std::string cached;
  // Cache entries are keyed "openapi_" plus the appid.
  EXPECT_TRUE(AppKeyCache.Get("openapi_SECOND", cached));
  EXPECT_EQ(cached, "k2");
  EXPECT_EQ(Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, "third", "k3")).body, Refusal("appid不正确"));
}

TEST_F(GateHttp, ALookupWithoutAPoolOrTableRefusesTheApp) {
  // Without a pool the lookup returns an empty key, and the app is refused like an unknown one.
  ConnectionPool.reset();
  EXPECT_EQ(Get(SignedTarget("/QVAPI/sql", {{"sql", "[]"}}, kApp, kKey)).body, Refusal("appid不正确"));
  EXPECT_EQ(LookupAppKey(kApp), "");
}

// A statement is a write only when it starts with delete or insert, with leading spaces and letter
// case ignored; replace, create and with are not writes. A transaction is needed when a ";" comes
// before other text, and a ";" inside a quoted literal counts too.
TEST(SqlRules, KindAndTransaction) {
  struct Case {
    const char* sql;
    bool write, transaction;
  };
  const Case cases[] = {
      {"delete from t where id=1", true, false},
      {"delete from t where id=1;", true, false},
      {"delete from a; delete from b", true, true},
      {"delete from a; delete from b;", true, true},
      {"  select 1 ;  ", false, false},
      {" Insert into t values(1)", true, false},
      {"insert", true, false},
      {"replace into t values(1)", false, false},
      {"create table x(a int)", false, false},
      {"with a as (select 1) select * from a", false, false},
      {"select ';'", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SqlIsWrite(c.sql), c.write) << c.sql;
    EXPECT_EQ(SqlNeedsTransaction(c.sql), c.transaction) << c.sql;
  }
}

}  // namespace
