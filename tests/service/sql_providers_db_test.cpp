// The database providers against real servers (SQLite files, the MariaDB and PostgreSQL servers of the
// ctest fixture, and the ODBC class as "SQL Server" through PostgreSQL's ODBC driver): one behaviour table of
// types, sizes and JSON values, several result sets, transactions, bound values, parameter scanning, a
// connection the server killed, and no password in a failure.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DbServers.h"
#include "SqlTestSupport.h"
#include "TestSupport.h"
#include "core/JsonText.h"
#include "core/ProgramState.h"
#include "dac/Dac.h"
#include "dac/OdbcProvider.h"
#include "service/UniConPool.h"
#include "service/Vx_DataSetAndJSON.h"

namespace {

using dac::FieldType;
using dac::Value;

// One row of the behaviour table. It holds the column's DDL per server (ODBC uses the postgres
// text), what the insert writes, and the field type, size and JSON expected back. sqliteType and
// sqliteJson would replace the expectations for SQLite, but every row here leaves sqliteType as
// ftUnknown.
struct Column {
  const char* name;
  const char* sqlite;
  const char* mysql;
  const char* postgres;
  const char* literal;  // inserted as written; empty: the bound value of the test
  FieldType type;
  // Expected FieldDef size: 20 for VARCHAR(20), the scale for the two decimals (2 and 4),
  // otherwise 0.
  int size;
  // Expected JSON text. It is null only for the blob, whose bytes are compared instead.
  const char* json;
  FieldType sqliteType;  // differs in SQLite, else ftUnknown
  const char* sqliteJson;
};

// Bound into txt. It holds an apostrophe, double quotes, a newline and non-ASCII text, each of
// which the JSON text has to escape or carry.
const std::string kText = "it's \"q\"\n中文";

// The expected JSON differs by type. d1 12.50 must come back as the string "12.5", while d2 is a
// bare number. n inserts NULL and expects null. A TIME is expected on the date 1899-12-30. txt, b
// and bo have empty literals and are bound.
const Column kColumns[] = {
    {"big", "BIGINT", "BIGINT", "BIGINT", "3000000000", FieldType::ftLargeint, 0, "3000000000",
     FieldType::ftUnknown, nullptr},
    {"i", "INTEGER", "INT", "INTEGER", "2147483647", FieldType::ftInteger, 0, "2147483647",
     FieldType::ftUnknown, nullptr},
    {"si", "SMALLINT", "SMALLINT", "SMALLINT", "-5", FieldType::ftSmallint, 0, "-5", FieldType::ftUnknown,
     nullptr},
    {"d1", "DECIMAL(10,2)", "DECIMAL(10,2)", "DECIMAL(10,2)", "12.50", FieldType::ftBCD, 2, "\"12.5\"",
     FieldType::ftUnknown, nullptr},
    {"d2", "DECIMAL(20,4)", "DECIMAL(20,4)", "DECIMAL(20,4)", "1234567.125", FieldType::ftFMTBcd, 4,
     "1234567.125", FieldType::ftUnknown, nullptr},
    {"f", "DOUBLE", "DOUBLE", "DOUBLE PRECISION", "0.25", FieldType::ftFloat, 0, "0.25", FieldType::ftUnknown,
     nullptr},
    {"n", "INTEGER", "INT", "INTEGER", "NULL", FieldType::ftInteger, 0, "null", FieldType::ftUnknown,
     nullptr},
    {"txt", "VARCHAR(20)", "VARCHAR(20)", "VARCHAR(20)", "", FieldType::ftWideString, 20,
     "\"it's \\\"q\\\"\\n中文\"", FieldType::ftUnknown, nullptr},
    {"memo", "TEXT", "TEXT", "TEXT", "'abc'", FieldType::ftWideMemo, 0, "\"abc\"", FieldType::ftUnknown,
     nullptr},
    {"b", "BLOB", "VARBINARY(200)", "BYTEA", "", FieldType::ftBlob, 0, nullptr, FieldType::ftUnknown,
     nullptr},
    {"dt", "DATE", "DATE", "DATE", "'2024-03-05'", FieldType::ftDate, 0, "\"2024-03-05T00:00:00.000Z\"",
     FieldType::ftUnknown, nullptr},
    {"ts", "DATETIME", "DATETIME", "TIMESTAMP", "'2024-03-05 14:07:09'", FieldType::ftDateTime, 0,
     "\"2024-03-05T14:07:09.000Z\"", FieldType::ftUnknown, nullptr},
    {"tm", "TIME", "TIME", "TIME", "'12:30:00'", FieldType::ftTime, 0, "\"1899-12-30T12:30:00.000Z\"",
     FieldType::ftUnknown, nullptr},
    {"bo", "BOOLEAN", "BIT(1)", "BOOLEAN", "", FieldType::ftBoolean, 0, "true", FieldType::ftUnknown,
     nullptr},
};

enum class Kind { Sqlite, MySql, Postgres, Odbc };

struct Backend {
  Kind kind;
  std::string connectionString;
  std::unique_ptr<qvtest::TempDir> dir;
};

// Each byte is i*37+1 cut to a char, so byte 0 is 1 and byte 1 is 38. The same function builds
// both the bound value and the expected bytes.
std::string Blob100() {
  std::string b(100, '\0');
  for (int i = 0; i < 100; ++i) b[static_cast<size_t>(i)] = static_cast<char>(i * 37 + 1);
  return b;
}

// SetUp picks the connection string by Kind and skips when it is empty. It then opens c and
// derives a per-test table name, dropping any leftover table of that name; TearDown drops it
// again.
class Providers : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Kind::Sqlite:
        dir = std::make_unique<qvtest::TempDir>();
        // The database file is made empty on disk before the connection string names it.
        qvtest::WriteFile(dir->file("p.db"), "");
        cs = "Provider Name=SQLite;Database=" + dir->file("p.db");
        break;
      case Kind::MySql:
        cs = qvtest::DbServer("MYSQL");
        break;
      case Kind::Postgres:
        cs = qvtest::DbServer("POSTGRES");
        break;
      case Kind::Odbc: {
        const std::string driver = qvtest::UseTestOdbcDriver();
        cs = qvtest::DbServer("POSTGRES");
        if (driver.empty() || cs.empty()) break;
        dac::SetSqlServerOdbcDriver(driver);
        // Replaces everything before the first ';' with the SQL Server provider name and keeps the
        // rest, so "A;B" becomes "Provider Name=SQL Server;B".
        cs.replace(0, cs.find(';'), "Provider Name=SQL Server");
        break;
      }
    }
    if (cs.empty()) GTEST_SKIP() << "test database servers not started (ctest fixture DbServers)";
    c = dac::CreateConnection(cs);
    c->Open();
    // The table name is the hash of the current test's name modulo 1000000. Each test therefore
    // works on its own table, and a table left by an earlier run is dropped first.
    table = "qv_t" + std::to_string(std::hash<std::string>()(
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                                    1000000);
    Exec("drop table if exists " + table);
  }
  void TearDown() override {
    // Only when connected. A test skipped before Open has a null c, and a closed connection cannot
    // run the drop.
    if (c && c->Connected()) Exec("drop table if exists " + table);
  }
  dac::ExecResult Exec(const std::string& sql) {
    dac::Params p;
    return c->Execute(sql, p);
  }
  // ODBC falls through to the postgres DDL because it talks to the PostgreSQL server.
  const char* Ddl(const Column& col) const {
    return GetParam() == Kind::Sqlite ? col.sqlite : GetParam() == Kind::MySql ? col.mysql : col.postgres;
  }
  bool PostgresServer() const { return GetParam() == Kind::Postgres || GetParam() == Kind::Odbc; }

  std::unique_ptr<qvtest::TempDir> dir;
  std::string cs, table;
  std::unique_ptr<dac::Connection> c;
};

TEST_P(Providers, TypesSizesAndJsonValues) {
  std::string create = "create table " + table + " (", cols, values;
  for (const auto& col : kColumns) {
    // One pass builds the create text, the column list and the values list. A column with an empty
    // literal gets ":name", which is bound from p below.
    create += std::string(cols.empty() ? "" : ", ") + col.name + " " + Ddl(col);
    cols += std::string(cols.empty() ? "" : ", ") + col.name;
    values +=
        std::string(values.empty() ? "" : ", ") + (*col.literal ? col.literal : std::string(":") + col.name);
  }
  Exec(create + ")");
  dac::Params p;
  p["txt"].value = Value::Text(kText);
  p["b"].value = Value::Blob(Blob100());
  p["bo"].value = Value::Bool(true);
  // Three values are bound: txt, b and bo. Every other column is written as a literal.
  dac::ExecResult ins = c->Execute("insert into " + table + " (" + cols + ") values (" + values + ")", p);
  EXPECT_EQ(ins.rowsAffected, 1);
  dac::ExecResult r = Exec("select " + cols + " from " + table);
  ASSERT_EQ(r.resultSets.size(), 1u);
  const dac::ResultSet& rs = r.resultSets[0];
  ASSERT_EQ(rs.rows.size(), 1u);
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& col = kColumns[i];
    const dac::FieldDef& f = rs.fields[i];
    EXPECT_EQ(f.name, col.name);
    std::string json;
    // Renders the stored value as JSON text using the field type the server reported, not the
    // expected one.
    AppendJsonFieldValue(json, f.type, rs.rows[0][i]);
    if (GetParam() == Kind::Sqlite && col.sqliteType != FieldType::ftUnknown) {
      EXPECT_STREQ(dac::FieldTypeName(f.type), dac::FieldTypeName(col.sqliteType)) << col.name;
      EXPECT_EQ(json, col.sqliteJson) << col.name;
      continue;
    }
    EXPECT_STREQ(dac::FieldTypeName(f.type), dac::FieldTypeName(col.type)) << col.name;
    EXPECT_EQ(f.size, col.size) << col.name;
    // Only the DECIMAL(10,2) column checks its precision.
    if (col.type == FieldType::ftBCD) {
      EXPECT_EQ(f.precision, 10) << col.name;
    }
    if (col.json) {
      EXPECT_EQ(json, col.json) << col.name;
    } else {
      // The blob has no JSON expectation, so its raw bytes must equal the bound ones.
      EXPECT_EQ(rs.rows[0][i].Bytes(), Blob100()) << col.name;
    }
  }
}

// rowsAffected adds up the inserts: 1 + 2 = 3. There are two result sets, one per select, and the
// count over a > 5 is 0.
TEST_P(Providers, EveryResultSetAndCountOfAMultiStatementText) {
  Exec("create table " + table + " (a integer)");
  dac::ExecResult r =
      Exec("insert into " + table + " values (1); insert into " + table + " values (2), (3); select a from " +
           table + " order by a; select count(*) as n from " + table + " where a > 5");
  EXPECT_EQ(r.rowsAffected, 3);
  ASSERT_EQ(r.resultSets.size(), 2u);
  EXPECT_EQ(r.resultSets[0].rows.size(), 3u);
  ASSERT_EQ(r.resultSets[1].rows.size(), 1u);
  EXPECT_EQ(r.resultSets[1].rows[0][0].AsInt64(), 0);
  // A statement without rows gives no result set: the route's "SQL statement doesn't return rows".
  EXPECT_TRUE(Exec("update " + table + " set a = a where a < 0").resultSets.empty());
}

// The rolled-back 1 disappears and the committed 2 stays. A failing statement throws DacError but
// leaves the connection open.
TEST_P(Providers, CommitRollbackAndAFailureStopsTheText) {
  Exec("create table " + table + " (a integer)");
  c->StartTransaction();
  EXPECT_TRUE(c->InTransaction());
  Exec("insert into " + table + " values (1)");
  c->Rollback();
  EXPECT_FALSE(c->InTransaction());
  c->StartTransaction();
  Exec("insert into " + table + " values (2)");
  c->Commit();
  EXPECT_FALSE(c->InTransaction());
  dac::ExecResult r = Exec("select a from " + table);
  ASSERT_EQ(r.resultSets.at(0).rows.size(), 1u);
  EXPECT_EQ(r.resultSets[0].rows[0][0].AsInt64(), 2);
  EXPECT_THROW(Exec("select * from qv_no_such_table"), dac::DacError);
  EXPECT_TRUE(c->Connected());
}

TEST_P(Providers, BoundValuesAndTextsLeftAlone) {
  if (GetParam() == Kind::Sqlite) GTEST_SKIP() << "SQLite binds by its own scan";
  dac::Params p;
  p["v"].value = Value::Text("it's");
  // Only the bare :v may be bound. The ':v' inside a string literal, the one in the comment and
  // the ':30' in '12:30' stay text. On PostgreSQL the ::int cast is written out and must not be
  // read as a parameter either.
  const std::string sql = PostgresServer() ? "select '12:30' as t, 5::int as n, :v as v, ':v' as lit -- :v\n"
                                           : "select '12:30' as t, 5 as n, :v as v, ':v' as lit -- :v\n";
  dac::ExecResult r = c->Execute(sql, p);
  ASSERT_EQ(r.resultSets.size(), 1u);
  const auto& row = r.resultSets[0].rows.at(0);
  EXPECT_EQ(row[0].AsString(), "12:30");
  EXPECT_EQ(row[1].AsInt64(), 5);
  EXPECT_EQ(row[2].AsString(), "it's");
  EXPECT_EQ(row[3].AsString(), ":v");
}

TEST_P(Providers, AKilledConnectionIsReopenedAfterIdlingAndNoPasswordInAFailure) {
  if (GetParam() == Kind::Sqlite) GTEST_SKIP() << "no server";
  const bool pg = PostgresServer();
  TUniConnection pooled;
  pooled.SetConnectionString(cs);
  pooled.Connect();
  dac::Params none;
  // The server's own id for the pooled session. It is used to kill that session from c and to see
  // a new session after reconnecting.
  const auto id = pooled.Execute(pg ? "select pg_backend_pid()" : "select connection_id()", none)
                      .resultSets.at(0)
                      .rows.at(0)
                      .at(0)
                      .AsInt64();
  const auto kill = [&] {
    // PostgreSQL ends a session by pid with pg_terminate_backend; MariaDB does it with KILL.
    Exec(pg ? "select pg_terminate_backend(" + std::to_string(id) + ")" : "kill " + std::to_string(id));
  };
  kill();
  // A statement on the dead connection fails with its text and closes it; the next use reconnects.
  EXPECT_THROW(pooled.Execute("select 1", none), dac::DacError);
  EXPECT_FALSE(pooled.Connected());
  pooled.Connect();
  const auto id2 = pooled.Execute(pg ? "select pg_backend_pid()" : "select connection_id()", none)
                       .resultSets.at(0)
                       .rows.at(0)
                       .at(0)
                       .AsInt64();
  EXPECT_NE(id2, id);
  // After idling, Connect asks the server first and reopens a dead connection before the statement.
  pooled.SetIdleCheckAfterForTesting(std::chrono::milliseconds(0));
  // This time no statement fails first. Connect alone has to find the killed session and reopen,
  // so select 7 succeeds.
  Exec(pg ? "select pg_terminate_backend(" + std::to_string(id2) + ")" : "kill " + std::to_string(id2));
  pooled.Connect();
  EXPECT_EQ(pooled.Execute("select 7", none).resultSets.at(0).rows.at(0).at(0).AsInt64(), 7);

  // Neither the wrong password nor the real one from cs may appear anywhere in the error text.
  const std::string wrong = "Wr0ngSecret";
  auto bad = dac::CreateConnection(cs + ";Password=" + wrong);
  try {
    bad->Open();
    FAIL() << "opened with a wrong password";
  } catch (const dac::DacError& e) {
    EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos) << e.what();
    // The real password is taken as everything after "Password=" (9 characters) in cs.
    const std::string real = cs.substr(cs.find("Password=") + 9);
    EXPECT_EQ(std::string(e.what()).find(real), std::string::npos);
  }
}

// "/sql" on the provider's named connection: an endless statement fails at a one-second limit with the
// limit's text; without a limit, the stop past its grace interrupts it and the server ends.
TEST_P(Providers, AnEndlessStatementEndsAtItsLimitOrAtTheStop) {
  // MariaDB ends a recursion after max_recursive_iterations (1000) without an error.
  const std::string endless =
      std::string(GetParam() == Kind::MySql ? "SET STATEMENT max_recursive_iterations=4294967295 FOR " : "") +
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  qvtest::SqlRouteScope scope{2};
  // The Restore destructor sets NeedSignature back to true at scope end, however the test leaves
  // it.
  NeedSignature = false;
  struct Restore {
    ~Restore() { NeedSignature = true; }
  } restore;
  // Names the connection "p", which the request's cnstr=p selects.
  NamedConnections.Set("p", cs);
  qvtest::TestServer server;
  server.Start();
  // The sql parameter is a percent-encoded JSON array holding the one statement.
  const std::string target = "/QVAPI/sql?cnstr=p&sql=" + qvtest::PercentEncode("[\"" + endless + "\"]");
  // A failure answer starts with an object keyed "1" whose code is -1. rfind(x, 0) == 0 tests that
  // a body starts with x.
  const std::string failed = "{\"1\":{\"code\":-1,\"msg\":\"";
  const char* interrupted = GetParam() == Kind::Sqlite  ? "interrupted"
                            : GetParam() == Kind::MySql ? "Query execution was interrupted"
                                                        : "canceling statement due to user request";
  // The timeout text, escaped to ASCII as the body carries it. The statement itself follows it in
  // the expected answer.
  const std::string timedOut = JsonEscapeAscii("语句执行超过 1 秒，已中止客户端提交的sql语句为：");

  ConnectionPool->SetStatementTimeout(std::chrono::seconds(1));
  const std::string body = qvtest::HttpRequest(server.port(), "GET", target).body;
  EXPECT_EQ(body.rfind(failed + timedOut + endless + "\"}}", 0), 0u) << body;

  ConnectionPool->SetStatementTimeout(std::chrono::seconds(0));
  auto running =
      std::async(std::launch::async, [&] { return qvtest::HttpRequest(server.port(), "GET", target); });
  // Polls every 2 ms until the statement is running, so the shutdown meets a live statement rather
  // than racing the request.
  while (ConnectionPool->RunningStatementCount() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The server gets a 200 ms grace, then the callback cancels running statements. The test expects
  // Shutdown to report true.
  EXPECT_TRUE(server.server().Shutdown(std::chrono::milliseconds(200), {},
                                       [] { ConnectionPool->CancelRunningStatements(); }));
  const std::string stopped = running.get().body;
  EXPECT_EQ(stopped.rfind(failed, 0), 0u) << stopped;
  // The failure body has to carry the engine's own cancel text.
  EXPECT_NE(stopped.find(interrupted), std::string::npos) << stopped;
}

// A row guard that refuses ends a result as its rows arrive, long before the time limit, and the
// connection answers the next statement (opened again where the provider closed it to stop the rows).
TEST_P(Providers, ARowGuardEndsAnEndlessResultAsItArrives) {
  // MariaDB makes a recursive result whole before it sends a row, and PostgreSQL's ODBC driver reads a
  // whole result before it hands one over: there a result of many rows stands for the endless one.
  const std::string endless =
      GetParam() == Kind::MySql ? "SELECT seq FROM seq_1_to_4000000000"
      : GetParam() == Kind::Odbc
          ? "SELECT generate_series(1, 1000000)"
          : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c";
  // Ten seconds is only the backstop; the guard has to end the result long before it.
  c->SetStatementTimeout(std::chrono::seconds(10));
  size_t seen = 0;
  // Returns true for rows 1 to 4999 and false for row 5000. The statement therefore throws
  // RowRefused with seen at exactly 5000.
  const dac::Connection::RowGuard guard = [&seen](const std::vector<dac::Value>&) { return ++seen < 5000; };
  // The guard is passed by address and cleared below, while guard is still in scope.
  c->SetRowGuard(&guard);
  EXPECT_THROW(Exec(endless), dac::RowRefused);
  EXPECT_EQ(seen, 5000u);
  c->SetRowGuard(nullptr);
  if (!c->Connected()) c->Open();
  const auto r = Exec("SELECT 7");
  ASSERT_EQ(r.resultSets.size(), 1u);
  EXPECT_EQ(r.resultSets[0].rows.at(0).at(0).AsString(), "7");
}

// Names the instances by engine rather than by index, as in
// All/Providers.TypesSizesAndJsonValues/SQLite.
INSTANTIATE_TEST_SUITE_P(All, Providers,
                         ::testing::Values(Kind::Sqlite, Kind::MySql, Kind::Postgres, Kind::Odbc),
                         [](const auto& info) {
                           return info.param == Kind::Sqlite     ? std::string("SQLite")
                                  : info.param == Kind::MySql    ? std::string("MariaDB")
                                  : info.param == Kind::Postgres ? std::string("PostgreSQL")
                                                                 : std::string("OdbcPostgreSQL");
                         });

}  // namespace
