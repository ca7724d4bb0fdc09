// The SQLite provider on real database files made from db/schema.sql.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dac/Dac.h"
#include "dac/SqliteProvider.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

namespace {

using qvtest::ErrorOf;

using dac::DacError;
using dac::ExecResult;
using dac::FieldType;
using dac::Params;
using dac::Value;

// The local store's connection string, exactly as the main window builds it (with the doubled ';').
std::string LocalConnectionString(const std::string& file) {
  // The Database value goes in unquoted and the doubled ';' leaves an empty entry, so every
  // fixture and open test makes the provider accept exactly this key layout.
  return "Provider Name=SQLite;Direct=True;Use Unicode=True;;Database=" + file + ";Login Prompt=False";
}

// Each test gets a fresh file built from the schema in its own temporary directory, already open.
// Members are destroyed in reverse order, so db_ ends before file_ and dir_; keep dir_ declared
// first.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("DB/QvInOut.db");
    qvtest::CreateSchemaDatabase(file_);
    db_ = dac::CreateConnection(LocalConnectionString(file_));
    // Tests start connected; OpensCloseAndRefusesWorkWhenClosed relies on this to check that a
    // second Open does nothing.
    db_->Open();
  }

  // Execute takes Params by non-const reference (see the overload below), so a named empty object
  // is needed; a temporary would not bind.
  ExecResult Exec(const std::string& sql) {
    Params none;
    return db_->Execute(sql, none);
  }
  ExecResult Exec(const std::string& sql, Params& params) { return db_->Execute(sql, params); }
  // The first column of the first row of the first result set.
  Value Scalar(const std::string& sql) {
    // Zero result sets records a non-fatal failure but still returns Null. A query whose one
    // result set has no rows returns Null without a failure.
    ExecResult r = Exec(sql);
    EXPECT_FALSE(r.resultSets.empty()) << sql;
    if (r.resultSets.empty() || r.resultSets[0].rows.empty()) return Value::Null();
    return r.resultSets[0].rows[0][0];
  }
  // The table name is concatenated into the SQL, so only fixture table names are passed. at(0)
  // throws if the query gave no result set, which fails the test instead of reading out of range.
  std::vector<int64_t> Ids(const std::string& table) {
    std::vector<int64_t> ids;
    ExecResult r = Exec("SELECT id FROM " + table + " ORDER BY id");
    for (const auto& row : r.resultSets.at(0).rows) ids.push_back(row[0].AsInt64());
    return ids;
  }

  qvtest::TempDir dir_;
  std::string file_;
  std::unique_ptr<dac::Connection> db_;
};

// The cases share one directory. For each case the test records whether the path existed, then
// expects SQLite's own message, a connection left unconnected and no change in existence. Together
// these show the provider opens without permission to create the file.
TEST(SqliteOpen, MissingUnreadableOrGarbageFilesFailAndNothingIsCreated) {
  qvtest::TempDir dir;
  // The content must be non-empty: an empty file opens as an empty database (transaction_test
  // relies on that), so only bytes that are not a database give "file is not a database".
  qvtest::WriteFile(dir.file("garbage.db"), std::string(4096, 'x'));
  qvtest::WriteFile(dir.file("text.db"), "this is a text file, not a database\n");
  // A directory with a database-like name must fail the same way a missing file does.
  std::filesystem::create_directories(dir.file("folder.db"));
  struct Case {
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.file("missing.db"), "unable to open database file"},
      {dir.file("no/such/folder/QvInOut.db"), "unable to open database file"},
      {dir.file("folder.db"), "unable to open database file"},
      {dir.file("garbage.db"), "file is not a database"},
      {dir.file("text.db"), "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const bool existed = std::filesystem::exists(c.file);
    auto db = dac::CreateConnection(LocalConnectionString(c.file));
    EXPECT_EQ(ErrorOf([&] { db->Open(); }), c.message);
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(std::filesystem::exists(c.file), existed) << "the open must not create the file";
  }
  // The nested missing path must not leave its parent folders behind either, so an open creates no
  // directories.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  // An empty Database value is refused by the provider with its own message, not SQLite's.
  EXPECT_EQ(ErrorOf([] { dac::CreateConnection("Provider Name=SQLite;Database=")->Open(); }),
            "No database file is given in the connection string");
}

TEST_F(SqliteTest, OpensCloseAndRefusesWorkWhenClosed) {
  EXPECT_TRUE(db_->Connected());
  EXPECT_EQ(db_->ProviderName(), "SQLite");
  db_->Open();  // already open: nothing happens
  // The schema seeds two SyncTime rows, which proves this is the schema file and not a new empty
  // one.
  EXPECT_EQ(Scalar("SELECT count(*) FROM SyncTime").AsInt64(), 2);
  db_->Close();
  // Close is idempotent; afterwards both Execute and StartTransaction are refused with the
  // provider's message. InTransaction stays false.
  db_->Close();  // never throws
  EXPECT_FALSE(db_->Connected());
  EXPECT_EQ(ErrorOf([&] { Exec("SELECT 1"); }), "Connection is not opened");
  EXPECT_EQ(ErrorOf([&] { db_->StartTransaction(); }), "Connection is not opened");
  EXPECT_FALSE(db_->InTransaction());
  db_->Open();
  // After reopening, the seeded row is still there. AsString gives "" for NULL as well as for
  // empty text, so this holds for either stored value.
  EXPECT_EQ(Scalar("SELECT LastSyncTime FROM SyncTime WHERE SyncName='BaseInfo'").AsString(), "");
}

// Each case binds one Value and reads back SQLite's typeof of the parameter and the value itself.
// This shows which storage class the provider chose for each Value kind.
TEST_F(SqliteTest, BindsNamedParametersByNameWithoutCase) {
  struct Case {
    const char* what;
    Value value;
    const char* storage;  // typeof(:p)
    Value::Kind kind;     // what comes back
    std::string text;     // AsString of what comes back
  };
  // The int case is -(2^53 + 1), which no double can hold exactly. The exact text proves the value
  // is bound as a 64-bit integer and never passes through a float. Bool binds as integer 1, and
  // DateTime binds its day count as a real.
  const std::vector<Case> cases = {
      {"text", Value::Text("6901234567892"), "text", Value::Kind::Text, "6901234567892"},
      {"utf-8 text", Value::Text("入库"), "text", Value::Kind::Text, "入库"},
      {"text with NUL", Value::Text(std::string("a\0b", 3)), "text", Value::Kind::Text,
       std::string("a\0b", 3)},
      {"empty text", Value::Text(""), "text", Value::Kind::Text, ""},
      {"int", Value::Int(-9007199254740993LL), "integer", Value::Kind::Int, "-9007199254740993"},
      {"float", Value::Float(2.5), "real", Value::Kind::Float, "2.5"},
      {"null", Value::Null(), "null", Value::Kind::Null, ""},
      {"bool", Value::Bool(true), "integer", Value::Kind::Int, "1"},
      {"date time as days", Value::DateTime(45356.5), "real", Value::Kind::Float, "45356.5"},
      {"blob", Value::Blob(std::string("\0\xff", 2)), "blob", Value::Kind::Blob, std::string("\0\xff", 2)},
      {"empty blob", Value::Blob(""), "blob", Value::Kind::Blob, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Params p;
    // The key is set in upper case while the SQL names it in lower case, so a match proves the
    // lookup ignores case.
    p["VALUE"].value = c.value;  // the SQL spells it :value
    ExecResult r = Exec("SELECT typeof(:value), :value", p);
    ASSERT_EQ(r.resultSets.size(), 1u);
    ASSERT_EQ(r.resultSets[0].rows.size(), 1u);
    EXPECT_EQ(r.resultSets[0].rows[0][0].AsString(), c.storage);
    EXPECT_EQ(r.resultSets[0].rows[0][1].kind(), c.kind);
    EXPECT_EQ(r.resultSets[0].rows[0][1].AsString(), c.text);
  }

  // Spellings of one name in the SQL all take the one parameter; a parameter that is not set binds NULL;
  // parameters the SQL does not name are ignored.
  Params p;
  // "Unused" is never named in the SQL; the test expects it to be skipped with no error.
  p["BarCode"].value = Value::Text("690");
  p["Unused"].value = Value::Int(1);
  // The ':', '@' and '$' prefixes and every case spelling all resolve to the one "BarCode" entry.
  // ":Missing" has no entry, binds NULL and makes IS NULL yield 1.
  ExecResult r = Exec("SELECT :BarCode, :barcode, :BARCODE || '-x', :Missing IS NULL, @barcode, $BarCode", p);
  const auto& row = r.resultSets.at(0).rows.at(0);
  EXPECT_EQ(row[0].AsString(), "690");
  EXPECT_EQ(row[1].AsString(), "690");
  EXPECT_EQ(row[2].AsString(), "690-x");
  EXPECT_EQ(row[3].AsInt64(), 1);
  EXPECT_EQ(row[4].AsString(), "690");
  EXPECT_EQ(row[5].AsString(), "690");

  // Values are bound, never pasted: a quote in the text is data.
  Params q;
  // The quote and the statement separator would end the literal if the text were spliced into the
  // SQL. Reading the text back unchanged, with Store still present, shows it was bound.
  q["Name"].value = Value::Text("O'Brien'); DROP TABLE Store; --");
  Exec("INSERT INTO Store (storeid, storename) VALUES ('1', :Name)", q);
  EXPECT_EQ(Scalar("SELECT storename FROM Store").AsString(), "O'Brien'); DROP TABLE Store; --");
}

// Counts is a NUMERIC column. The text "1" and "2" are stored as integers and "2.5" as a real, so
// SUM is 1 + 2 + 2.5 = 5.5 and its storage class is real.
TEST_F(SqliteTest, NumericColumnsStoreDecimalTextAsNumbers) {
  for (const char* counts : {"1", "2", "2.5"}) {
    Params p;
    p["BillNo"].value = Value::Text("20240305120000001");
    p["Counts"].value = Value::Text(counts);
    EXPECT_EQ(Exec("INSERT INTO InBill (BillNo, Counts) VALUES (:BillNo, :Counts)", p).rowsAffected, 1);
  }
  ExecResult r = Exec("SELECT SUM(Counts) AS s, typeof(SUM(Counts)) FROM InBill");
  const dac::ResultSet& sum = r.resultSets.at(0);
  // SUM has no declared type, so the field type comes from the first row's storage class: real
  // maps to ftFloat.
  EXPECT_EQ(sum.fields[0].type, FieldType::ftFloat);  // an expression: from the first row's storage class
  EXPECT_DOUBLE_EQ(sum.rows[0][0].AsFloat(), 5.5);
  EXPECT_EQ(sum.rows[0][1].AsString(), "real");
  // FormatFloat and AsString must agree and print 5.5 without trailing zeros.
  EXPECT_EQ(dac::FormatFloat(sum.rows[0][0].AsFloat()), "5.5");
  EXPECT_EQ(sum.rows[0][0].AsString(), "5.5");

  // The column itself is NUMERIC: ftFloat, its values Float whatever storage class the engine chose.
  r = Exec("SELECT Counts, typeof(Counts), BillNo FROM InBill ORDER BY id");
  const dac::ResultSet& rows = r.resultSets.at(0);
  EXPECT_EQ(rows.fields[0].type, FieldType::ftFloat);
  EXPECT_EQ(rows.fields[2].type, FieldType::ftWideMemo);
  const char* storage[] = {"integer", "integer", "real"};
  const char* text[] = {"1", "2", "2.5"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows.rows[i][1].AsString(), storage[i]);
    EXPECT_EQ(rows.rows[i][0].kind(), Value::Kind::Float);
    EXPECT_EQ(rows.rows[i][0].AsString(), text[i]);
    // The 17-digit bill number is larger than 2^53, so reading it as a float would round it; TEXT
    // storage keeps every digit.
    EXPECT_EQ(rows.rows[i][2].AsString(), "20240305120000001");  // a TEXT column keeps the digits as text
  }
  // SUM over no rows gives one row holding NULL, not 0.
  EXPECT_EQ(Scalar("SELECT SUM(Counts) FROM OutBill").kind(), Value::Kind::Null);  // no rows: NULL
}

TEST_F(SqliteTest, FieldTypesFollowTheDeclaredTypes) {
  // The declarations cover spellings with and without a length, a precision/scale pair, spaces
  // inside parentheses, mixed case, multi-word types and an unknown word ("mystery").
  Exec(
      "CREATE TABLE kinds (a INTEGER PRIMARY KEY, b int, c BIGINT, d SmallInt, e TINYINT, f BOOLEAN, g BIT,"
      " h REAL, i FLOAT, j DOUBLE, k NUMERIC, l DECIMAL(10,2), m NUMERIC(18, 6), n TEXT, o CLOB,"
      " p VARCHAR(40), q CHAR(3), r NVARCHAR( 255 ), s VARCHAR, t BLOB, u DATE, v TIME, w DATETIME,"
      " x TIMESTAMP, y UNSIGNED BIG INT, z DOUBLE PRECISION, aa MONEY, ab GUID, ac mystery, ad varchar2(7),"
      " ae INT64, af decimal(5))");
  struct Expect {
    const char* name;
    FieldType type;
    int size, precision, scale;
  };
  // l and m are both decimals with a scale, but precision 10 maps to ftBCD and precision 18 to
  // ftFMTBcd; size repeats the scale. VARCHAR with a length is ftWideString of that size, while
  // VARCHAR without one, TEXT, CLOB and unknown types are ftWideMemo. GUID reports size 38.
  const Expect expected[] = {
      {"a", FieldType::ftInteger, 0, 0, 0},    {"b", FieldType::ftInteger, 0, 0, 0},
      {"c", FieldType::ftLargeint, 0, 0, 0},   {"d", FieldType::ftSmallint, 0, 0, 0},
      {"e", FieldType::ftShortint, 0, 0, 0},   {"f", FieldType::ftBoolean, 0, 0, 0},
      {"g", FieldType::ftBoolean, 0, 0, 0},    {"h", FieldType::ftFloat, 0, 0, 0},
      {"i", FieldType::ftFloat, 0, 0, 0},      {"j", FieldType::ftFloat, 0, 0, 0},
      {"k", FieldType::ftFloat, 0, 0, 0},      {"l", FieldType::ftBCD, 2, 10, 2},
      {"m", FieldType::ftFMTBcd, 6, 18, 6},    {"n", FieldType::ftWideMemo, 0, 0, 0},
      {"o", FieldType::ftWideMemo, 0, 0, 0},   {"p", FieldType::ftWideString, 40, 0, 0},
      {"q", FieldType::ftWideString, 3, 0, 0}, {"r", FieldType::ftWideString, 255, 0, 0},
      {"s", FieldType::ftWideMemo, 0, 0, 0},   {"t", FieldType::ftBlob, 0, 0, 0},
      {"u", FieldType::ftDate, 0, 0, 0},       {"v", FieldType::ftTime, 0, 0, 0},
      {"w", FieldType::ftDateTime, 0, 0, 0},   {"x", FieldType::ftDateTime, 0, 0, 0},
      {"y", FieldType::ftLargeint, 0, 0, 0},   {"z", FieldType::ftFloat, 0, 0, 0},
      {"aa", FieldType::ftCurrency, 0, 0, 0},  {"ab", FieldType::ftGuid, 38, 0, 0},
      {"ac", FieldType::ftWideMemo, 0, 0, 0},  {"ad", FieldType::ftWideString, 7, 0, 0},
      {"ae", FieldType::ftLargeint, 0, 0, 0},  {"af", FieldType::ftBCD, 0, 5, 0},
  };
  // The types come from the declarations, also for an empty result.
  for (const char* sql : {"SELECT * FROM kinds", "SELECT * FROM kinds WHERE 0"}) {
    // WHERE 0 checks that the types come from the declarations, not from row data, since that
    // query returns no rows.
    SCOPED_TRACE(sql);
    ExecResult r = Exec(sql);
    ASSERT_EQ(r.resultSets.size(), 1u);
    const auto& fields = r.resultSets[0].fields;
    // std::size counts the 32 expected entries, so a column added to the table without an entry
    // here fails this check.
    ASSERT_EQ(fields.size(), std::size(expected));
    for (size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(fields[i].name, expected[i].name);
      // Comparing the type names makes a mismatch print readable names instead of enum numbers.
      EXPECT_STREQ(dac::FieldTypeName(fields[i].type), dac::FieldTypeName(expected[i].type));
      EXPECT_EQ(fields[i].size, expected[i].size);
      EXPECT_EQ(fields[i].precision, expected[i].precision);
      EXPECT_EQ(fields[i].scale, expected[i].scale);
    }
  }

  // Expressions without a declared type: by the first row's storage class; NULL or no row gives text.
  ExecResult r =
      Exec("SELECT count(*) AS n, 1.5 AS f, 'x' AS t, x'00ff' AS b, NULL AS z, a + 0 AS e FROM kinds");
  const FieldType exprTypes[] = {FieldType::ftLargeint, FieldType::ftFloat,    FieldType::ftWideMemo,
                                 FieldType::ftBlob,     FieldType::ftWideMemo, FieldType::ftWideMemo};
  for (size_t i = 0; i < std::size(exprTypes); ++i)
    EXPECT_STREQ(dac::FieldTypeName(r.resultSets.at(0).fields.at(i).type), dac::FieldTypeName(exprTypes[i]))
        << i;
  // Without an aggregate the empty table gives no row, so there is no storage class to use and the
  // type falls back to ftWideMemo.
  r = Exec("SELECT 1 AS n FROM kinds");  // no row
  EXPECT_EQ(r.resultSets.at(0).fields.at(0).type, FieldType::ftWideMemo);
  // Column aliases keep the declared type of the column; the schema's tables report as the desk expects.
  r = Exec("SELECT b AS Renamed, id, BillNo, Counts FROM kinds, InBill WHERE 0");
  EXPECT_EQ(r.resultSets.at(0).fields.at(0).name, "Renamed");
  EXPECT_EQ(r.resultSets.at(0).fields.at(0).type, FieldType::ftInteger);
  EXPECT_EQ(r.resultSets.at(0).fields.at(1).type, FieldType::ftInteger);
  EXPECT_EQ(r.resultSets.at(0).fields.at(2).type, FieldType::ftWideMemo);
  EXPECT_EQ(r.resultSets.at(0).fields.at(3).type, FieldType::ftFloat);
}

// Each declared type's column is read back with a NULL row, a well-formed row and a row of
// mismatched storage. This checks which Value kind the provider builds from the declared type and
// the stored class together.
TEST_F(SqliteTest, ValuesByColumnTypeAndNulls) {
  Exec(
      "CREATE TABLE v (i INTEGER, f REAL, n NUMERIC, t TEXT, b BLOB, ok BOOLEAN, d DATE, tm TIME, dt "
      "DATETIME,"
      " w VARCHAR(10))");
  Exec("INSERT INTO v VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  Exec(
      "INSERT INTO v VALUES (7, 2, '3', 'abc', x'0001', 1, '2024-03-05', '14:07:09', '2024-03-05 "
      "14:07:09.250',"
      " 'w')");
  Exec("INSERT INTO v VALUES (8, 2.25, 'x', '', x'', 'false', 'soon', 45356.5, 45356, '')");
  ExecResult r = Exec("SELECT * FROM v ORDER BY rowid");
  const auto& rows = r.resultSets.at(0).rows;
  ASSERT_EQ(rows.size(), 3u);
  // Every NULL, whatever its column, reads as IsNull with "" and 0 as its text and integer forms.
  for (const Value& v : rows[0]) {
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.AsString(), "");
    EXPECT_EQ(v.AsInt64(), 0);
  }
  // 14:07:09 is 50829 seconds, so as a fraction of a day it is 50829 / 86400, about 0.5883.
  const double t140709 = (14 * 3600 + 7 * 60 + 9) / 86400.0;
  struct Expect {
    size_t row, col;
    Value::Kind kind;
    std::string text;
    double number;
  };
  // Date and time text in DATE, TIME and DATETIME columns becomes DateTime: a date reads as a
  // whole day count and a time as a day fraction. The .250 seconds add 0.25 / 86400 days. Numbers
  // stored in those columns (the third row) stay Float or Int and are not converted, and text that
  // is no date stays Text. BOOLEAN turns 1 and 'false' into Bool.
  const Expect expected[] = {
      {1, 0, Value::Kind::Int, "7", 7},
      {1, 1, Value::Kind::Float, "2", 2},  // REAL: a whole number still reads as a float
      {1, 2, Value::Kind::Float, "3", 3},
      {1, 3, Value::Kind::Text, "abc", 0},
      {1, 4, Value::Kind::Blob, std::string("\0\1", 2), 0},
      {1, 5, Value::Kind::Bool, "True", 1},
      {1, 6, Value::Kind::DateTime, "2024-03-05", 45356},
      {1, 7, Value::Kind::DateTime, "14:07:09", t140709},
      {1, 8, Value::Kind::DateTime, "2024-03-05 14:07:09.250", 45356 + t140709 + 0.25 / 86400},
      {1, 9, Value::Kind::Text, "w", 0},
      {2, 1, Value::Kind::Float, "2.25", 2.25},
      {2, 2, Value::Kind::Text, "x", 0},  // NUMERIC keeps text that is no number
      {2, 3, Value::Kind::Text, "", 0},   // empty text is not NULL
      {2, 4, Value::Kind::Blob, "", 0},   // nor is an empty blob
      {2, 5, Value::Kind::Bool, "False", 0},
      {2, 6, Value::Kind::Text, "soon", 0},  // a date column's text that is no date stays text
      {2, 7, Value::Kind::Float, "45356.5", 45356.5},
      {2, 8, Value::Kind::Int, "45356", 45356},
      {2, 9, Value::Kind::Text, "", 0},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(r.resultSets[0].fields[e.col].name + " row " + std::to_string(e.row));
    const Value& v = rows[e.row][e.col];
    EXPECT_FALSE(v.IsNull());
    EXPECT_EQ(v.kind(), e.kind);
    EXPECT_EQ(v.AsString(), e.text);
    // The tolerance absorbs the rounding of day fractions.
    EXPECT_NEAR(v.AsFloat(), e.number, 1e-9);
  }
}

// The cases run in order on one database, so each count depends on the rows the earlier cases
// left.
TEST_F(SqliteTest, RunsEveryStatementAndSumsRowsAffected) {
  struct Case {
    std::string sql;
    int64_t rowsAffected;
    size_t resultSets;
  };
  // First case: 1 + 1 rows, then the INSERT…SELECT copies those 2, so 4 in all. The LIKE '%b'
  // update then hits the 2 copies. The final DELETE removes 4 - 1 = 3 rows, because the
  // BEGIN…COMMIT case deleted '1'. RETURNING gives an INSERT a result set while still counting its
  // row. Comment-only or empty text runs nothing and gives 0 rows and no result set.
  const std::vector<Case> cases = {
      {"INSERT INTO Store (storeid) VALUES ('1'); INSERT INTO Store (storeid) VALUES ('2');"
       " INSERT INTO Store (storeid) SELECT storeid || 'b' FROM Store",
       4, 0},
      {"UPDATE Store SET storename = 'x' WHERE storeid LIKE '%b'", 2, 0},
      {"CREATE TABLE z (a)", 0, 0},  // DDL after a change does not repeat the earlier count
      {"UPDATE Store SET storename = 'y' WHERE 0", 0, 0},
      {"SELECT * FROM Store", 0, 1},
      {"  -- only a comment\n  ", 0, 0},
      {"", 0, 0},
      {"BEGIN; DELETE FROM Store WHERE storeid = '1'; COMMIT;", 1, 0},
      {"INSERT INTO z VALUES (1) RETURNING a; SELECT count(*) FROM z; /* end */", 1, 2},
      {"DELETE FROM Store", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ExecResult r = Exec(c.sql);
    EXPECT_EQ(r.rowsAffected, c.rowsAffected);
    EXPECT_EQ(r.resultSets.size(), c.resultSets);
  }
}

// Only statements that return rows add a result set, in text order. The INSERT adds only to
// rowsAffected, and a SELECT that matches nothing still gives a result set with its two fields.
TEST_F(SqliteTest, ReturnsOneResultSetPerQueryInOrder) {
  Params p;
  p["Code"].value = Value::Text("S1");
  ExecResult r = Exec(
      "SELECT 1 AS a;"
      "INSERT INTO Store (storeid, storename) VALUES (:Code, '总仓');"
      "SELECT storeid, storename FROM Store WHERE storeid = 'none';"
      "SELECT storename AS Name, :code AS c FROM Store",
      p);
  EXPECT_EQ(r.rowsAffected, 1);
  ASSERT_EQ(r.resultSets.size(), 3u);
  EXPECT_EQ(r.resultSets[0].fields.at(0).name, "a");
  EXPECT_EQ(r.resultSets[0].rows.at(0).at(0).AsInt64(), 1);
  EXPECT_EQ(r.resultSets[1].fields.size(), 2u);  // empty, with its columns
  EXPECT_TRUE(r.resultSets[1].rows.empty());
  // FieldIndex finds the alias "Name" from "name", so its lookup ignores case.
  EXPECT_EQ(r.resultSets[2].FieldIndex("name"), 0);
  EXPECT_EQ(r.resultSets[2].rows.at(0).at(0).AsString(), "总仓");
  // :code binds the "Code" entry, which the INSERT used too, so one parameter can serve several
  // statements.
  EXPECT_EQ(r.resultSets[2].rows.at(0).at(1).AsString(), "S1");
}

// The message is SQLite's own text. In a multi-statement text the statements before the failing
// one have already run.
TEST_F(SqliteTest, EngineErrorsCarrySqlitesMessageAndStopTheText) {
  struct Case {
    std::string sql;
    std::string message;
  };
  // In the UNIQUE case the first insert succeeds and the second fails. In the last case 'kept' is
  // inserted before "gone" fails.
  const std::vector<Case> cases = {
      {"SELECT * FROM NoSuchTable", "no such table: NoSuchTable"},
      {"SELECT NoSuchColumn FROM Goods", "no such column: NoSuchColumn"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"INSERT INTO Store (id) VALUES (1); INSERT INTO Store (id) VALUES (1)",
       "UNIQUE constraint failed: Store.id"},
      {"INSERT INTO Store (storeid) VALUES ('kept'); SELECT * FROM gone", "no such table: gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf([&] { Exec(c.sql); }), c.message);
  }
  // The statements before a failing one stay done; the connection works on.
  EXPECT_EQ(Scalar("SELECT count(*) FROM Store").AsInt64(), 2);
  EXPECT_EQ(Scalar("SELECT count(*) FROM Store WHERE storeid = 'kept'").AsInt64(), 1);
  EXPECT_FALSE(db_->InTransaction());
}

TEST_F(SqliteTest, TransactionsCommitAndRollBack) {
  EXPECT_FALSE(db_->InTransaction());
  db_->StartTransaction();
  EXPECT_TRUE(db_->InTransaction());
  Exec("INSERT INTO Store (storeid) VALUES ('rolled back')");
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT count(*) FROM Store").AsInt64(), 0);

  db_->StartTransaction();
  Exec("INSERT INTO Store (storeid) VALUES ('kept')");
  // Nesting and ending with no active transaction give SQLite's messages; after the failed nested
  // start the outer transaction is still open and commits.
  EXPECT_EQ(ErrorOf([&] { db_->StartTransaction(); }), "cannot start a transaction within a transaction");
  db_->Commit();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(ErrorOf([&] { db_->Commit(); }), "cannot commit - no transaction is active");
  EXPECT_EQ(ErrorOf([&] { db_->Rollback(); }), "cannot rollback - no transaction is active");

  // What was committed is in the file for another connection; an uncommitted change is not.
  db_->StartTransaction();
  Exec("DELETE FROM Store");
  // Busy Timeout=0 makes the second connection fail at once on a lock instead of waiting, so a
  // blocked read fails the test instead of hanging it.
  auto other = dac::CreateConnection(LocalConnectionString(file_) + ";Busy Timeout=0");
  other->Open();
  Params none;
  // db_ has deleted every row but not committed, so the other connection still reads the committed
  // 'kept'.
  EXPECT_EQ(other->Execute("SELECT storeid FROM Store", none).resultSets.at(0).rows.at(0).at(0).AsString(),
            "kept");
  db_->Close();  // closing rolls the open transaction back
  EXPECT_EQ(other->Execute("SELECT count(*) FROM Store", none).resultSets.at(0).rows.at(0).at(0).AsInt64(),
            1);

  Params p;
  // ExecProc is refused with the provider's message; the connection is still usable for this
  // check.
  EXPECT_EQ(ErrorOf([&] { other->ExecProc("AnyProc", p); }), "stored procedures are not supported by SQLite");
}

// Goods ids are taken from max(id) + 1 on insert, and the desk's list delete keeps them dense by
// shifting the later ones down.
TEST_F(SqliteTest, IdRuleGivesMaxPlusOneAndTheToolbarDeleteRenumbers) {
  for (int i = 1; i <= 5; ++i) {
    Params p;
    p["BarCode"].value = Value::Text("B" + std::to_string(i));
    Exec("INSERT INTO Goods (BarCode) VALUES (:BarCode)", p);
  }
  EXPECT_EQ(Ids("Goods"), (std::vector<int64_t>{1, 2, 3, 4, 5}));

  // The toolbar delete of a desk list: remove id n, then lower every id above n by one.
  auto toolbarDelete = [&](int64_t id) {
    Params p;
    p["id"].value = Value::Int(id);
    // The delete must run first: it frees id n so that n + 1 can move into it without a
    // primary-key clash. One Params object serves both statements.
    Exec("DELETE FROM Goods WHERE id = :id", p);
    Exec("UPDATE Goods SET id = id - 1 WHERE id > :id", p);
  };
  // Deleting 3 from 1..5 leaves 1, 2, 4, 5, and the shift turns 4 and 5 into 3 and 4.
  toolbarDelete(3);
  EXPECT_EQ(Ids("Goods"), (std::vector<int64_t>{1, 2, 3, 4}));
  ExecResult r = Exec("SELECT BarCode FROM Goods ORDER BY id");
  std::vector<std::string> codes;
  for (const auto& row : r.resultSets.at(0).rows) codes.push_back(row[0].AsString());
  // The barcodes stay in insertion order, so renumbering never reorders rows.
  EXPECT_EQ(codes, (std::vector<std::string>{"B1", "B2", "B4", "B5"}));  // order of insertion kept
  Exec("INSERT INTO Goods (BarCode) VALUES ('B6')");
  EXPECT_EQ(Ids("Goods"), (std::vector<int64_t>{1, 2, 3, 4, 5}));

  // A popup-menu delete leaves a gap, which later toolbar deletes shift down but never close.
  Exec("DELETE FROM Goods WHERE id = 2");
  toolbarDelete(3);
  EXPECT_EQ(Ids("Goods"), (std::vector<int64_t>{1, 3, 4}));
  Exec("INSERT INTO Goods (BarCode) VALUES ('B7')");
  EXPECT_EQ(Ids("Goods"), (std::vector<int64_t>{1, 3, 4, 5}));
  // Deleting the highest id gives its number out again (no AUTOINCREMENT).
  Exec("DELETE FROM Goods WHERE id = 5");
  Exec("INSERT INTO Goods (BarCode) VALUES ('B8')");
  EXPECT_EQ(Scalar("SELECT max(id) FROM Goods").AsInt64(), 5);
}

}  // namespace
