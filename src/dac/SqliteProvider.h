// The SQLite provider of the data-access layer, on the sqlite3 C API, and the few helpers of the layer's
// core that it shares. Code outside src/dac makes SQLite connections through dac::CreateConnection with
// "Provider Name=SQLite;...;Database=<file>"; this header is for the layer itself and its tests.
//
// Connection string items read by the provider (names without regard to case, others ignored):
//   Database      the database file; it must exist, it is never created ("Direct", "Use Unicode" and
//                 "Login Prompt" of the commercial layer's strings mean nothing here and are passed over)
//   Busy Timeout  milliseconds a statement waits for a lock held by another connection (default 5000)
//
// Behaviour, for those coding against it:
// - Open() opens the file read-write without SQLITE_OPEN_CREATE, so a missing file fails with sqlite's
//   "unable to open database file" and is not created; it then reads the schema, so that a file that is
//   no database fails at Open() with "file is not a database". Open() on an open connection does nothing.
// - The connection is opened with SQLITE_OPEN_FULLMUTEX: a Connection object itself is not thread-safe
//   (one thread at a time, as Dac.h says), but the engine handle is then safe even if that rule is broken,
//   and the handle may move between threads (a pooled connection) without further care.
// - Execute() runs every statement of the text in order; a failing statement stops the run with sqlite's
//   message, leaving the earlier statements done (no implicit transaction). Parameters ":Name" (also
//   "@Name", "$Name") are bound by name without regard to case; a name not in the Params binds NULL, as
//   does a positional "?". Kinds: Text -> text, Int -> int64, Float -> double, Blob -> blob, Null -> NULL,
//   Bool -> integer 0/1, DateTime -> double (the days value itself; SQLite has no date type, and the local
//   store keeps dates as text, which callers bind as Text).
// - rowsAffected: the sum, over the statements of the text, of sqlite3_changes() of every statement that
//   changed rows (INSERT/UPDATE/DELETE, also with RETURNING); DDL, queries and transaction statements add 0.
// - Result sets: one per statement that has result columns (also an empty one, also INSERT ... RETURNING).
//   Field types come from the declared type of the column (see SqliteFieldDef); a column without one (an
//   expression) takes its type from the storage class of its value in the first row: integer ->
//   ftLargeint, float -> ftFloat, text -> ftWideMemo, blob -> ftBlob, and NULL or no row -> ftWideMemo
//   (text is the one type every later value can be read as).
// - Values: NULL -> Value::Null(); integer, float, text, blob -> Int, Float, Text, Blob; except that in
//   ftFloat/ftCurrency columns an integer reads as Float, in ftBoolean columns an integer (or the text
//   "true"/"false") reads as Bool, and in ftDate/ftTime/ftDateTime columns a text
//   "yyyy-mm-dd[( |T)hh:mm[:ss[.zzz]]]" or "hh:mm[:ss[.zzz]]" reads as Value::DateTime (days since
//   1899-12-30); a text that does not parse stays Text.
// - Transactions: BEGIN IMMEDIATE (the write lock at once) / COMMIT / ROLLBACK; InTransaction() is
//   !sqlite3_get_autocommit().
//   ExecProc() throws DacError("stored procedures are not supported by SQLite").
// - The statement time limit holds for each statement of Execute() (a progress handler looks at the clock);
//   CancelStatement() is sqlite3_interrupt, and the statement fails with "interrupted".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dac/Dac.h"
#include "dac/DacDetail.h"

// The engine handle types of the sqlite3 C API.
struct sqlite3;
struct sqlite3_stmt;

namespace dac {

// The engine handle of an open SQLite connection (for registering functions on it); nullptr for a closed
// connection or another provider.
sqlite3* SqliteHandle(Connection& connection);

// One statement of an open SQLite connection, compiled on its first use and kept with the connection until
// it closes, for a statement run many times (once per line of an upload, once per request): the text is
// parsed and planned once, not every time. Parameters are bound by position, 1 on, in the order in which
// their names first appear in the text (a name that occurs twice is one parameter); an unbound one is NULL.
// Errors throw DacError with the engine's message, as Execute() does. One object at a time per text; the
// statement is reset when the object goes.
class SqliteStatement {
 public:
  // Throws DacError for a closed or non-SQLite connection ("Connection is not opened") and for a text that
  // does not compile. The text must hold one statement.
  SqliteStatement(Connection& connection, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // The bytes are not copied: they must stay until the next Bind or the end of the run.
  void BindText(int index, std::string_view text);
  void BindInt(int index, int64_t value);
  // Steps the statement to its end and makes it ready for the next binding; returns the rows it changed.
  int64_t Run();
  // Whether the query gives a row; the statement is then made ready for the next binding.
  bool Exists();
  // Steps through the rows: each value is appended to texts as Value::AsString() of the value Execute()
  // reads, and the end of each value in texts pushed to ends (row after row, column after column).
  // Returns the number of columns.
  int ReadTexts(std::string& texts, std::vector<size_t>& ends);

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// The factory registered for "SQLite". The connection is not opened.
std::unique_ptr<Connection> CreateSqliteConnection(const ConnectionString& connectionString);

// The field definition the provider reports for a declared column type (as sqlite3_column_decltype gives
// it, without regard to case), with the name set by the caller:
//   INTEGER, INT, MEDIUMINT -> ftInteger; BIGINT, INT8, INT64, UNSIGNED BIG INT -> ftLargeint;
//   SMALLINT, INT2 -> ftSmallint; TINYINT -> ftShortint; BYTE, UNSIGNED TINYINT -> ftByte;
//   BOOLEAN, BOOL, BIT -> ftBoolean; REAL, FLOAT, DOUBLE, DOUBLE PRECISION -> ftFloat;
//   MONEY, CURRENCY -> ftCurrency;
//   NUMERIC, DECIMAL, NUMBER -> ftFloat without (p[,s]); with them ftBCD when p <= 14 and s <= 4, else
//   ftFMTBcd, with precision p, scale s and size s (the size of a BCD field is its decimal places);
//   TEXT, CLOB, NTEXT, MEMO, LONGTEXT, MEDIUMTEXT -> ftWideMemo;
//   VARCHAR(n), CHAR(n), NVARCHAR(n), NCHAR(n), CHARACTER(n), VARCHAR2(n), ... -> ftWideString size n,
//   and without (n) ftWideMemo; BLOB, BINARY, VARBINARY, IMAGE -> ftBlob; DATE -> ftDate; TIME -> ftTime;
//   DATETIME, TIMESTAMP -> ftDateTime; GUID, UNIQUEIDENTIFIER -> ftGuid size 38.
//   Any other name by SQLite's affinity rules: containing "INT" -> ftLargeint, "CHAR"/"CLOB"/"TEXT" ->
//   ftWideMemo (ftWideString size n with a length), "BLOB" -> ftBlob, "REAL"/"FLOA"/"DOUB" -> ftFloat,
//   anything else ftWideMemo. An empty declared type -> ftUnknown (the caller then looks at the value).
FieldDef SqliteFieldDef(std::string_view declaredType);

}  // namespace dac
