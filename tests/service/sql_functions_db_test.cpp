// "storedproc" and "sqlfromstr" over loopback HTTP on the MariaDB and PostgreSQL servers of the ctest
// fixture, and on PostgreSQL through the ODBC class as "SQL Server": procedures with input, output and
// in-out parameters, several result sets in order, functions, unknown parameters, a name that would
// change the call text, and a failing write rolled back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbServers.h"
#include "DbTestSupport.h"
#include "SqlTestSupport.h"
#include "core/PercentEncoding.h"
#include "dac/Dac.h"
#include "dac/OdbcProvider.h"
#include "service/UrlCoding.h"

namespace {

using qvtest::HttpRequest;

enum class Kind { MySql, Postgres, Odbc };

std::string Encoded(const std::string& msg) {
  return "{\"code\":-1,\"msg\":\"" + PercentEncode(msg, kPercentParamName) + "\"}";
}

class SqlFunctionsDb : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    NeedSignature = false;  // the functions, not the gate, are under test here
    std::string cs = qvtest::DbServer(GetParam() == Kind::MySql ? "MYSQL" : "POSTGRES");
    if (cs.empty()) GTEST_SKIP() << "test database servers not started (ctest fixture DbServers)";
    admin = dac::CreateConnection(cs);
    admin->Open();
    if (GetParam() == Kind::Odbc) {
      const std::string driver = qvtest::UseTestOdbcDriver();
      if (driver.empty()) GTEST_SKIP() << "PostgreSQL's ODBC driver is not registered";
      dac::SetSqlServerOdbcDriver(driver);
      cs.replace(0, cs.find(';'), "Provider Name=SQL Server");
    }
    // Test cases run at once in separate processes: each has objects of its own names.
    suffix = std::to_string(
        std::hash<std::string>()(::testing::UnitTest::GetInstance()->current_test_info()->name()) % 1000000);
    t = "qvf_t" + suffix;
    p = "qvf_p" + suffix;
    Drop();
    Exec("create table " + t + "(id int primary key, name varchar(20))");
    Exec("insert into " + t + " values (1,'a'),(2,'b'),(3,'c')");
    NamedConnections.Set("default", cs);
    server.Start();
  }
  void TearDown() override {
    if (admin && admin->Connected()) Drop();
  }
  void Drop() {
    if (GetParam() == Kind::Odbc)
      Exec("drop function if exists " + p + "(int, int)");
    else
      Exec("drop procedure if exists " + p);
    if (GetParam() != Kind::MySql) {
      Exec("drop function if exists " + p + "_set");
      Exec("drop function if exists " + p + "_out");
    }
    Exec("drop table if exists " + t);
  }
  dac::ExecResult Exec(const std::string& sql) {
    dac::Params none;
    return admin->Execute(sql, none);
  }
  std::vector<std::string> Rows(const std::string& sql) { return qvtest::QueryRows(admin.get(), sql); }

  // The procedure p(a in, b out, c in-out): b = 'got <a> "中"', c = c * 2; on MariaDB it also answers the
  // rows of t up to a and then the count of t (PostgreSQL procedures answer no rows). PostgreSQL's ODBC
  // driver calls functions only: there p is a function, and its one row is also its result set.
  void CreateProcedure() {
    if (GetParam() == Kind::MySql) {
      Exec("create procedure " + p +
           "(in a int, out b varchar(50), inout c int) begin set b = concat('got ', a, ' \"中\"'); "
           "set c = c * 2; select id, name from " +
           t + " where id <= a order by id; select count(*) as n from " + t + "; end");
    } else {
      Exec(std::string("create ") + (GetParam() == Kind::Odbc ? "function " : "procedure ") + p +
           "(in a int, out b varchar, inout c int) language plpgsql as $$ begin "
           "b := 'got ' || a || ' \"中\"'; c := c * 2; end $$");
    }
  }
  std::string Proc(const std::string& members) {
    return R"j({"function":"storedproc","storedprocname":")j" + p + "\"" + members + "}";
  }
  qvtest::HttpReply Call(const std::string& request) {
    return HttpRequest(server.port(), "GET",
                       qvtest::SignedTarget("/QVAPI/sqljson", {{"json", request}}, "", ""));
  }

  qvtest::SqlRouteScope scope{4};
  qvtest::TestServer server;
  std::unique_ptr<dac::Connection> admin;
  std::string suffix, t, p;
};

TEST_P(SqlFunctionsDb, StoredProcedureWithAndWithoutResultParams) {
  CreateProcedure();
  const Kind kind = GetParam();
  // MariaDB: both result sets in order, the code the record count of the last. PostgreSQL: a procedure's
  // outputs and no rows. Through ODBC: the function's one row, as its result set and as its outputs.
  const auto expect = [&](const std::string& msg, const std::string& mysqlData, const std::string& odbcRow) {
    if (kind == Kind::MySql) return "{\"code\":1,\"msg\":" + msg + ",\"data\":" + mysqlData + "}";
    if (kind == Kind::Odbc)
      return "{\"code\":1,\"msg\":" + msg + ",\"data\":[[{\"data\":[" + odbcRow + "]}]]}";
    return "{\"code\":0,\"msg\":" + msg + "}";
  };
  const std::string got2 = "got 2 \\\"中\\\"";
  EXPECT_EQ(
      Call(
          Proc(
              R"j(,"parameter":{"a":2,"c":"5"},"resultparams":["b","c"],"needfielddef":0,"needfieldname":0)j"))
          .body,
      expect("{\"b\":\"" + got2 + "\",\"c\":\"10\"}",
             "[[{\"data\":[[1,\"a\"],[2,\"b\"]]}],[{\"data\":[[3]]}]]", "[\"" + got2 + "\",10]"));
  // Without "resultparams" the object is empty; parameter names compare without regard to case.
  EXPECT_EQ(Call(Proc(R"j(,"parameter":{"A":2,"C":1},"needfielddef":"0","needfieldname":"false")j")).body,
            expect("{}", "[[{\"data\":[[1,\"a\"],[2,\"b\"]]}],[{\"data\":[[3]]}]]", "[\"" + got2 + "\",2]"));
  // An output that stays NULL reads as "".
  EXPECT_EQ(
      Call(Proc(R"j(,"parameter":{"a":1},"resultparams":["c"],"needfielddef":"0","needfieldname":"1")j"))
          .body,
      expect("{\"c\":\"\"}", "[[{\"data\":[{\"id\":1,\"name\":\"a\"}]}],[{\"data\":[{\"n\":3}]}]]",
             "{\"b\":\"got 1 \\\"中\\\"\",\"c\":null}"));
}

TEST_P(SqlFunctionsDb, UnknownParametersAndBadNamesFailBeforeTheCall) {
  CreateProcedure();
  const std::vector<std::string> requests = {Proc(R"j(,"parameter":{"a":1,"zz":2})j"),
                                             Proc(R"j(,"parameter":{"a":1},"resultparams":["zz"])j")};
  for (const auto& request : requests)
    EXPECT_EQ(Call(request).body, Encoded("Parameter 'zz' not found，您提交的信息为：" + request));
  EXPECT_EQ(Call(Proc(R"j(,"resultparams":{"b":1})j")).body,
            "{\"code\":-1,\"msg\":\"客户端上传的JSON格式有错误，resultparams值格式可能有误\"}");
  const std::string bad = "p; drop table " + t;
  const std::string request = R"j({"function":"storedproc","storedprocname":")j" + bad + "\"}";
  EXPECT_EQ(Call(request).body,
            Encoded("'" + bad + "' is not a valid procedure name，您提交的信息为：" + request));
  EXPECT_EQ(Rows("select count(*) from " + t), std::vector<std::string>{"3"});
  // A quoted name, and a name the server does not have.
  const std::string quoted = GetParam() == Kind::MySql ? "`" + p + "`" : "\\\"" + p + "\\\"";
  auto r = Call(R"j({"function":"storedproc","storedprocname":")j" + quoted +
                R"j(","parameter":{"a":2,"c":1},"resultparams":["c"]})j");
  EXPECT_NE(r.body.find("\"msg\":{\"c\":\"2\"}"), std::string::npos) << r.body;
  r = Call(R"j({"function":"storedproc","storedprocname":"qvf_none)j" + suffix + "\"}");
  EXPECT_EQ(r.body.rfind("{\"code\":-1,\"msg\":\"", 0), 0u) << r.body;
}

TEST_P(SqlFunctionsDb, FunctionsAnswerRowsOrOutputValues) {
  if (GetParam() == Kind::MySql) GTEST_SKIP() << "MariaDB functions are called by SELECT, not as procedures";
  Exec("create function " + p +
       "_set(a int) returns table(id int, name varchar) language sql as $$ select id, name from " + t +
       " where id <= a order by id $$");
  Exec("create function " + p +
       "_out(a int, out b text, out c int) language sql as $$ select 'x' || a, a * 2 $$");
  auto r = Call(R"j({"function":"storedproc","storedprocname":")j" + p +
                R"j(_set","parameter":{"a":"2"},"needfielddef":"0","needfieldname":"0"})j");
  EXPECT_EQ(r.body, "{\"code\":2,\"msg\":{},\"data\":[[{\"data\":[[1,\"a\"],[2,\"b\"]]}]]}");
  r = Call(R"j({"function":"storedproc","storedprocname":")j" + p +
           R"j(_out","parameter":{"a":"4"},"resultparams":["c","b"]})j");
  EXPECT_EQ(r.body, GetParam() == Kind::Odbc
                        ? "{\"code\":1,\"msg\":{\"c\":\"8\",\"b\":\"x4\"},\"data\":[[{\"meta\":[[\"b\","
                          "\"ftWideMemo\",0],[\"c\",\"ftInteger\",0]],\"data\":[[\"x4\",8]]}]]}"
                        : "{\"code\":0,\"msg\":{\"c\":\"8\",\"b\":\"x4\"}}");
}

TEST_P(SqlFunctionsDb, SqlTextGivesEverySetAndRollsBackAFailingWrite) {
  auto r =
      Call(R"j({"function":"sqlfromstr","sql":"select id from )j" + t + " where id=1; select name from " + t +
           R"j( where id>1 order by id","needfielddef":"0","needfieldname":"0"})j");
  EXPECT_EQ(r.body,
            "{\"code\":2,\"msg\":\"ok\",\"data\":[[{\"data\":[[1]]}],[{\"data\":[[\"b\"],[\"c\"]]}]]}");
  const std::string sql =
      "insert into " + t + " values (10,'x'); insert into nosuch" + suffix + " values (1)";
  r = Call(R"j({"function":"sqlfromstr","sql":")j" + sql + "\"}");
  EXPECT_EQ(r.body.rfind("{\"code\":-1,\"msg\":\"", 0), 0u) << r.body;
  EXPECT_NE(qvurl::DecodeValue(r.body).find("，要执行的sql为：" + sql), std::string::npos) << r.body;
  EXPECT_TRUE(Rows("select id from " + t + " where id=10").empty());
  r = Call(R"j({"function":"sqlfromstr","sql":"update )j" + t + " set name='z' where id>1\"}");
  EXPECT_EQ(r.body, "{\"code\":2,\"msg\":\"ok\"}");
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlFunctionsDb, ::testing::Values(Kind::MySql, Kind::Postgres, Kind::Odbc),
                         [](const auto& info) {
                           return info.param == Kind::MySql      ? "MariaDB"
                                  : info.param == Kind::Postgres ? "PostgreSQL"
                                                                 : "Odbc";
                         });

}  // namespace
