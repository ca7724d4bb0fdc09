// "sqlfromfile" over loopback HTTP on MariaDB and PostgreSQL named connections: the placeholders are
// filled by the borrowed connection's own escaping, so quotes and backslashes in values find their rows
// and never change the statement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DbServers.h"
#include "DbTestSupport.h"
#include "SqlTestSupport.h"
#include "core/JsonText.h"
#include "core/PercentEncoding.h"
#include "dac/Dac.h"
#include "service/ApiReply.h"

namespace {

// Each test starts with signature checks off, the API folder at the server's folder, an empty
// SQL-file cache and a running server.
class UserSqlFilesHttpDb : public ::testing::Test {
 protected:
  void SetUp() override {
    NeedSignature = false;
    ApiBaseDir = server.folder();
    SqlFileCache.Clear();
    server.Start();
  }
  void TearDown() override { SqlFileCache.Clear(); }

  std::string Call(const std::string& cnstr, const std::string& text) {
    // Percent-encoded twice because the form body is decoded once when it is split and again when
    // apoststr is read.
    const std::string body = "apoststr=" + qvtest::PercentEncode(qvtest::PercentEncode(text));
    auto r = qvtest::HttpRequest(server.port(), "POST", "/QVAPI/poststr?appid=abc&cnstr=" + cnstr, body,
                                 {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(r.status, 200);
    return r.body;
  }

  // Check registers the named connection, builds the table through its own connection, stores one
  // file through the service, and runs every case against it.
  void Check(const std::string& cnstr, const std::string& connectionString) {
    NamedConnections.Set(cnstr, connectionString);
    auto c = dac::CreateConnection(connectionString);
    c->Open();
    qvtest::ExecSql(c.get(), "drop table if exists ufh_t");
    qvtest::ExecSql(c.get(), "create table ufh_t(id integer primary key, name varchar(40))");
    dac::Params p;
    // The backslash row is bound as a parameter, so it is stored the same whatever escaping mode
    // the server uses.
    p["n"].value = dac::Value::Text("back\\slash");
    c->Execute("insert into ufh_t values(1,'a'),(2,'O''Brien'),(6,:n)", p);
    // $n$ sits inside a LIKE literal and $m$ stands bare, so each position is filled by its own
    // rule.
    const std::string sql = "select id from ufh_t where name like '%$n$%' or name = $m$ order by id";
    ASSERT_EQ(Call(cnstr, R"j({"function":"createsqlfile","file":"q","sql":")j" + JsonEscape(sql) + "\"}"),
              "{\"code\":0,\"msg\":\"ok\"}");
    struct Case {
      std::string n, m, ids;
    };
    // ids is the expected data row. An empty value means no rows, which gives code 0. "[2]" gives
    // data [[2]] and code 1.
    const Case cases[] = {
        {"'Bri", "no one", "[2]"}, {"zz", "back\\slash", "[6]"}, {"x\\' or 1=1 -- ", "no one", ""},
        {"zz", "O'Brien", "[2]"},  {"zz", "x' or 1=1 -- ", ""},  {"zz", "1; drop table ufh_t", ""},
    };
    for (const Case& k : cases) {
      const std::string parameter = "{\"n\":\"" + JsonEscape(k.n) + "\",\"m\":\"" + JsonEscape(k.m) + "\"}";
      EXPECT_EQ(
          Call(
              cnstr,
              R"j({"function":"sqlfromfile","file":"q","needfielddef":"0","needfieldname":"0","parameter":)j" +
                  parameter + "}"),
          "{\"code\":" + std::string(k.ids.empty() ? "0" : "1") + ",\"msg\":\"ok\",\"data\":[[{\"data\":[" +
              k.ids + "]}]]}")
          << cnstr << " " << parameter;
    }
    // Three rows remain, so no value ended the statement or ran the drop.
    EXPECT_EQ(qvtest::QueryRows(c.get(), "select count(*) from ufh_t"), std::vector<std::string>{"3"});
    qvtest::ExecSql(c.get(), "drop table ufh_t");
  }

  qvtest::SqlRouteScope scope{4};
  qvtest::TestServer server;
};

TEST_F(UserSqlFilesHttpDb, MariaDb) {
  QV_REQUIRE_DB_SERVER(cs, "MYSQL");
  Check("my", cs);
}

TEST_F(UserSqlFilesHttpDb, PostgreSql) {
  QV_REQUIRE_DB_SERVER(cs, "POSTGRES");
  Check("pg", cs);
}

}  // namespace
