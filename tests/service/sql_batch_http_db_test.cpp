// "/sql" over loopback HTTP on a PostgreSQL named connection (the fixture's server, a database of the
// test's own): exact replies with the server's types, the ";" rule through a failing second statement, a
// deferred foreign key whose commit fails, the gate's key read from PostgreSQL, and a dead server.
#include <gtest/gtest.h>

#include <string>

#include "DbServers.h"
#include "DbTestSupport.h"
#include "SqlTestSupport.h"
#include "core/JsonText.h"
#include "dac/Dac.h"
#include "service/ApiReply.h"
#include "service/SqlHandlers.h"

namespace {

using qvtest::Fields;
using qvtest::HttpRequest;
using qvtest::SignedTarget;

const char* const kApp = "qvclient";
const char* const kKey = "0123456789abcdef0123456789abcdef";

class SqlHttpPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (db.empty()) GTEST_SKIP() << "test database servers not started (ctest fixture DbServers)";
    local = dac::CreateConnection(db.connectionString());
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
    NamedConnections.Set("default", db.connectionString());
    server.Start();
  }

  qvtest::HttpReply Sql(const std::string& sql, const std::string& cnstr = "") {
    Fields f = {{"sql", sql}};
    if (!cnstr.empty()) f.push_back({"cnstr", cnstr});
    return HttpRequest(server.port(), "GET", SignedTarget("/QVAPI/sql", f, kApp, kKey));
  }
  std::vector<std::string> Rows(const std::string& sql) { return qvtest::QueryRows(local.get(), sql); }

  qvtest::PgTestDatabase db;
  qvtest::SqlRouteScope scope{2};
  qvtest::TestServer server;
  std::unique_ptr<dac::Connection> local;
};

TEST_F(SqlHttpPostgres, ADeleteAndAQueryAnswerByteExact) {
  auto r =
      Sql(R"j(["delete from t where id=3","select id, name, price, made, note, big from t order by id"])j");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(
      r.body,
      "{\"1\":{\"code\":1,\"msg\":\"ok\"},\"2\":{\"code\":2,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"id\","
      "\"ftInteger\",0],[\"name\",\"ftWideString\",20],[\"price\",\"ftBCD\",2,10],[\"made\",\"ftDate\",0],"
      "[\"note\",\"ftWideMemo\",0],[\"big\",\"ftLargeint\",0]],\"data\":[[1,\"a'中\",\"12.5\","
      "\"2024-03-05T00:00:00.000Z\",null,3000000000],[2,\"b\",\"0.1\",null,\"x\",null]]}]}}");
  // A query without rows, a statement without a result set, and a failure between them.
  auto e = Sql(
      R"j(["select id from t where id>5","create table x(a int)","select * from nosuch"," Update t set note='y'"])j");
  EXPECT_EQ(e.body.rfind("{\"1\":{\"code\":0,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"id\",\"ftInteger\",0]],"
                         "\"data\":[]}]},\"2\":{\"code\":0,\"msg\":\"ok\"},\"3\":{\"code\":-1,\"msg\":\"",
                         0),
            0u)
      << e.body;
  EXPECT_NE(e.body.find("relation \\\"nosuch\\\" does not exist"), std::string::npos) << e.body;
  EXPECT_NE(
      e.body.find(JsonEscapeAscii("客户端提交的sql语句为：") + "select * from nosuch\"},\"4\":{\"code\":2,"
                                                               "\"msg\":\"ok\"}}"),
      std::string::npos)
      << e.body;
}

TEST_F(SqlHttpPostgres, TheSemicolonRuleRollsBackAFailingSecondStatement) {
  for (const char* text : {"insert into t values(20,'x'); insert into nosuch values(1)",
                           "insert into t values(20,'x'); insert into nosuch values(1);"}) {
    auto r = Sql(std::string("[\"") + text + "\",\"select count(*) as n from t\"]");
    EXPECT_EQ(r.body.rfind("{\"1\":{\"code\":-1,\"msg\":\"", 0), 0u) << r.body;
    // The connection is usable at once: no aborted transaction is left on it.
    EXPECT_NE(r.body.find("\"2\":{\"code\":1,\"msg\":\"ok\",\"data\":[{\"meta\":[[\"n\",\"ftLargeint\",0]],"
                          "\"data\":[[3]]}]}}"),
              std::string::npos)
        << r.body;
    EXPECT_TRUE(Rows("select id from t where id=20").empty()) << text;
  }
  // A statement of its own commits as it runs.
  EXPECT_EQ(Sql(R"j(["insert into t values(21,'x');"])j").body, "{\"1\":{\"code\":1,\"msg\":\"ok\"}}");
  EXPECT_EQ(Rows("select id from t where id=21").size(), 1u);
}

TEST_F(SqlHttpPostgres, ADeferredForeignKeyWhoseCommitFailsKeepsNothingAndHoldsNoLock) {
  auto r = Sql(R"j(["insert into child values(1,99); insert into child values(2,98)"])j");
  EXPECT_EQ(r.body.rfind("{\"1\":{\"code\":-1,\"msg\":\"", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("foreign key constraint"), std::string::npos) << r.body;
  EXPECT_TRUE(Rows("select id from child").empty());
  // Nothing holds a lock on child: a lock taken without waiting succeeds on another connection.
  qvtest::ExecSql(local.get(), "begin; lock table child in access exclusive mode nowait; commit");
  qvtest::ExecSql(local.get(), "insert into parent values(1)");
  EXPECT_EQ(Sql(R"j(["insert into child values(3,1)"])j").body, "{\"1\":{\"code\":1,\"msg\":\"ok\"}}");
  EXPECT_EQ(Rows("select id from child"), std::vector<std::string>{"3"});
}

TEST_F(SqlHttpPostgres, ADeadServerFailsEveryStatementWithoutItsPassword) {
  const std::string cs = db.connectionString();
  const std::string password = cs.substr(cs.find("Password=") + 9);
  const uint16_t closed = qvtest::FreePort();
  std::string dead = cs;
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

}  // namespace
