// Placeholders filled by the connection's own escaping on MariaDB and PostgreSQL, in both backslash modes
// of each server: values with quotes and backslashes find their rows and never change the statement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DbServers.h"
#include "DbTestSupport.h"
#include "dac/Dac.h"
#include "service/SqlPlaceholders.h"

namespace {

using Rows = std::vector<std::string>;

void CheckServer(const std::string& connectionString, const std::vector<std::string>& sessionModes) {
  for (const std::string& mode : sessionModes) {
    SCOPED_TRACE(mode);
    auto c = dac::CreateConnection(connectionString);
    c->Open();
    qvtest::ExecSql(c.get(), "drop table if exists ph_t");
    qvtest::ExecSql(c.get(), "create table ph_t(id integer primary key, name varchar(40))");
    qvtest::ExecSql(c.get(), mode);
    qvtest::ExecSql(c.get(), "insert into ph_t values(1,'a'),(2,'O''Brien'),(3,'c'),(5,'five')");
    // Bound, so that the row is the same in every mode.
    dac::Params p;
    p["n"].value = dac::Value::Text("back\\slash");
    c->Execute("insert into ph_t values(6, :n)", p);
    const auto run = [&](const std::string& text, const PlaceholderValues& values) {
      const std::string sql =
          ReplacePlaceholders(text, values, SqlDialectOfProvider(c->ProviderName()),
                              [&](const std::string& v) { return c->EscapeStringLiteral(v); });
      return qvtest::QueryRows(c.get(), sql);
    };
    EXPECT_EQ(run("select name from ph_t where id=$id$", {{"id", "5"}}), Rows{"five"});
    EXPECT_EQ(run("select id from ph_t where name like '%$n$%'", {{"n", "'Bri"}}), Rows{"2"});
    EXPECT_EQ(run("select id from ph_t where name = '$n$'", {{"n", "back\\slash"}}), Rows{"6"});
    EXPECT_EQ(run("select id from ph_t where name = '$n$' or 1=0", {{"n", "x\\' or 1=1 -- "}}), Rows{});
    EXPECT_EQ(run("select id from ph_t where name = $n$", {{"n", "O'Brien"}}), Rows{"2"});
    EXPECT_EQ(run("select id from ph_t where id in ($ids$) order by id", {{"ids", "1,2,3"}}),
              (Rows{"1", "2", "3"}));
    // Compared as text, so no row (or a conversion failure): the statement stays one statement.
    try {
      run("select id from ph_t where name=$id$", {{"id", "1; drop table ph_t"}});
    } catch (const dac::DacError&) {
    }
    EXPECT_EQ(qvtest::QueryRows(c.get(), "select count(*) from ph_t"), Rows{"5"});
    qvtest::ExecSql(c.get(), "drop table ph_t");
  }
}

TEST(SqlPlaceholdersDb, MariaDbInBothBackslashModes) {
  QV_REQUIRE_DB_SERVER(cs, "MYSQL");
  CheckServer(cs, {"set session sql_mode=''", "set session sql_mode='NO_BACKSLASH_ESCAPES'"});
}

TEST(SqlPlaceholdersDb, PostgreSqlInBothStringModes) {
  QV_REQUIRE_DB_SERVER(cs, "POSTGRES");
  CheckServer(cs, {"set standard_conforming_strings=on", "set standard_conforming_strings=off"});
}

}  // namespace
