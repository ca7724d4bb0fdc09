// Placeholders of stored SQL texts: where a value lands decides how it is written, as the server will lex
// the result; and the filled texts run on a real SQLite database without a value changing a statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "dac/Dac.h"
#include "service/SqlPlaceholders.h"

namespace {

using namespace std::string_literals;

std::string Doubled(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\'') out += c;
    out += c;
  }
  return out;
}

// As a server that takes backslash escapes (MySQL's default mode).
std::string Backslashed(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\'' || c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST(SqlPlaceholders, EachPlaceWritesItsValueSafely) {
  struct Case {
    SqlDialect dialect;
    std::string text;
    PlaceholderValues values;
    std::string result;  // empty: refused
  };
  const auto S = SqlDialect::Sqlite, P = SqlDialect::Postgres, M = SqlDialect::MySql, O = SqlDialect::Odbc;
  const Case cases[] = {
      {S, "select * from t where id=$id$ or x=$ID$", {{"id", "5"}}, "select * from t where id=5 or x=$ID$"},
      {S, "where n like '%$n$%'", {{"n", "O'Brien"}}, "where n like '%O''Brien%'"},
      {S, "where id in ($ids$)", {{"ids", "1,2,3"}}, "where id in (1,2,3)"},
      {S, "where id=$id$", {{"id", "1; drop table t"}}, "where id='1; drop table t'"},
      {S, "order by $c$ desc", {{"c", "t.name"}}, "order by t.name desc"},
      {S, "where x=$v$", {{"v", "-12.5"}}, "where x=-12.5"},
      // One pass: a value is not searched again; a missing name stays.
      {S, "$a$ $b$ $c$", {{"a", "$b$"}, {"b", "x"}}, "'$b$' x $c$"},
      // The first value of a name counts.
      {S, "$a$", {{"a", "1"}, {"a", "2"}}, "1"},
      // No value joins what stands beside it: a comment, a prefix, a doubled quote.
      {S, "1-$v$", {{"v", "-5"}}, "1-(-5)"},
      {P, "E$v$", {{"v", "a b"}}, "E 'a b'"},
      {S, "'x'$v$", {{"v", "a'b"}}, "'x' 'a''b'"},
      {S, "$v$'x'", {{"v", "N"}}, "N 'x'"},
      {S, "-$e$- 1", {{"e", ""}}, "-- 1"},
      // A quote inside a literal is what the literal rule says; '' is not an end.
      {S, "'it''s $v$'", {{"v", "x' or '1'='1"}}, "'it''s x'' or ''1''=''1'"},
      // Comments stay comments.
      {S, "-- $v$\nselect 1", {{"v", "a\ndrop table t"}}, "-- a drop table t\nselect 1"},
      {S, "/* $v$ */select 1", {{"v", "*/drop"}}, "/*   drop */select 1"},
      {M, "#$v$\nselect 1", {{"v", "\r\ndrop"}}, "#  drop\nselect 1"},
      {M, "select 1 --$v$", {{"v", "a b"}}, "select 1 --'a b'"},
      {P, "select 1 --$v$", {{"v", "a\nb"}}, "select 1 --a b"},
      {O, "-- x\r$v$", {{"v", "1"}}, ""},
      // Quoted names and dollar-quoted bodies take plain tokens only.
      {S, "select \"$c$\" from t", {{"c", "name"}}, "select \"name\" from t"},
      {S, "select \"$c$\" from t", {{"c", "a\" from x --"}}, ""},
      {S, "select [$c$] from t", {{"c", "a] from x"}}, ""},
      {M, "select `$c$` from t", {{"c", "a` b"}}, ""},
      {P, "do $$ begin $v$ end $$", {{"v", "x; y"}}, ""},
      {P, "do $$ begin perform $v$; end $$", {{"v", "f1"}}, "do $$ begin perform f1; end $$"},
      {P, "do $ab$ x $a$v$$ $ab$", {{"v", "b"}}, ""},
      // Backslashes: by the connection's rule in a plain literal, always in a PostgreSQL E'' literal.
      {M, "where n='$v$'", {{"v", "a\\' or 1=1 -- "}}, "where n='a\\\\\\' or 1=1 -- '"},
      {M, "where n='x\\'$v$'", {{"v", "'"}}, "where n='x\\'\\''"},
      {M, "where n='x\\$v$'", {{"v", "'"}}, ""},
      {P, "where n=E'$v$'", {{"v", "a\\'b"}}, "where n=E'a\\\\''b'"},
      {P, "where n='$v$'", {{"v", "a\\'b"}}, "where n='a\\''b'"},
      {M, "where n=\"$v$\"", {{"v", "a\" or 1"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LiteralEscape escape =
        c.dialect == SqlDialect::MySql ? LiteralEscape(Backslashed) : LiteralEscape(Doubled);
    if (c.result.empty()) {
      EXPECT_THROW(ReplacePlaceholders(c.text, c.values, c.dialect, escape), PlaceholderError);
    } else {
      EXPECT_EQ(ReplacePlaceholders(c.text, c.values, c.dialect, escape), c.result);
    }
  }
}

TEST(SqlPlaceholders, FilledTextsRunOnSqliteWithoutChangingTheStatement) {
  qvtest::TempDir dir;
  const std::string db = dir.file("t.db");
  qvtest::WriteFile(db, "");
  auto c = dac::CreateConnection("Provider Name=SQLite;Database=" + db);
  c->Open();
  qvtest::ExecSql(c.get(),
                  "create table t(id integer primary key, name text);"
                  "insert into t values(1,'a'),(2,'O''Brien'),(3,'c'),(5,'five'),(6,'back\\slash')");
  const auto run = [&](const std::string& text, const PlaceholderValues& values) {
    const std::string sql =
        ReplacePlaceholders(text, values, SqlDialectOfProvider(c->ProviderName()),
                            [&](const std::string& v) { return c->EscapeStringLiteral(v); });
    return qvtest::QueryRows(c.get(), sql);
  };
  using Rows = std::vector<std::string>;
  EXPECT_EQ(run("select name from t where id=$id$", {{"id", "5"}}), Rows{"five"});
  EXPECT_EQ(run("select id from t where name like '%$n$%'", {{"n", "'Bri"}}), Rows{"2"});
  EXPECT_EQ(run("select id from t where name like '%$n$%'", {{"n", "\\"}}), Rows{"6"});
  EXPECT_EQ(run("select id from t where id in ($ids$) order by id", {{"ids", "1,2,3"}}),
            (Rows{"1", "2", "3"}));
  EXPECT_EQ(run("select id from t where id=$id$", {{"id", "1; drop table t"}}), Rows{});
  EXPECT_EQ(run("select id from t where id=$id$ -- $id$\n and 1=1", {{"id", "1\nor 1=1"}}), Rows{});
  EXPECT_EQ(qvtest::QueryRows(c.get(), "select count(*) from t"), Rows{"5"});
}

}  // namespace
