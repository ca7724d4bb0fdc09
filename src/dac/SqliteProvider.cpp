// The SQLite provider on the sqlite3 C API. Behaviour: see SqliteProvider.h.
#include "dac/SqliteProvider.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dac {

namespace {

constexpr int kDefaultBusyTimeoutMs = 5000;
// Virtual machine steps between two looks at the clock of a statement with a time limit.
constexpr int kProgressSteps = 1000;

using Clock = std::chrono::steady_clock;

// Normalises a declared type so lookups ignore case and spacing. Bytes up to 0x20 (space, tab,
// newline, control bytes) are cut from both ends, and each inner run of them becomes one space.
// Only ASCII a–z are upper-cased, so "  unsigned\tbig  int " gives "UNSIGNED BIG INT", and other
// bytes pass through unchanged.
std::string UpperTrimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  std::string out;
  bool blank = false;
  for (size_t i = b; i < e; ++i) {  // upper case, runs of blanks as one
    char c = s[i];
    if (static_cast<unsigned char>(c) <= 0x20) {
      blank = true;
      continue;
    }
    // The separator is written only when a non-blank follows, so a run of blanks adds exactly one
    // space and none can end the result.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Exact, case-sensitive comparison; callers pass text already upper-cased by UpperTrimmed.
bool OneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

// Builds a FieldDef with the name left at its default; FieldDefs fills the name in afterwards.
FieldDef Def(FieldType t, int size = 0, int precision = 0, int scale = 0) {
  FieldDef d;
  d.type = t;
  d.size = size;
  d.precision = precision;
  d.scale = scale;
  return d;
}

// RAII for one prepared statement.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // sqlite3_finalize on a null pointer does nothing, so a Statement whose text held only blanks or
  // a comment is destroyed without harm.
  ~Statement() { sqlite3_finalize(stmt); }
};

// Returns SQLite's result code for the caller to check; DateTime goes through AsFloat and is
// stored as a double.
int BindValue(sqlite3_stmt* stmt, int index, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return sqlite3_bind_null(stmt, index);
    case Value::Kind::Int:
      return sqlite3_bind_int64(stmt, index, v.AsInt64());
    case Value::Kind::Bool:
      return sqlite3_bind_int64(stmt, index, v.AsBool() ? 1 : 0);
    case Value::Kind::Float:
    case Value::Kind::DateTime:
      return sqlite3_bind_double(stmt, index, v.AsFloat());
    case Value::Kind::Text:
      // The Params outlive the statement, so the bytes need not be copied.
      return sqlite3_bind_text64(stmt, index, v.Bytes().data(), v.Bytes().size(), SQLITE_STATIC, SQLITE_UTF8);
    case Value::Kind::Blob:
      // data() of a std::string is never null, so an empty blob binds as an empty blob, not NULL.
      return sqlite3_bind_blob64(stmt, index, v.Bytes().data(), v.Bytes().size(), SQLITE_STATIC);
  }
  // Reached only for a kind outside the listed enumerators; such a value binds NULL.
  return sqlite3_bind_null(stmt, index);
}

// Each column first gets SqliteFieldDef of its declared type. When that is ftUnknown (an
// expression such as 1+1), it becomes ftWideMemo, or, with onRow, follows the storage class of the
// current row's value. So SELECT 1+1 gives ftLargeint after a step but ftWideMemo with onRow
// false. onRow must only be true right after sqlite3_step returned SQLITE_ROW.
std::vector<FieldDef> FieldDefs(sqlite3_stmt* stmt, int columns, bool onRow) {
  std::vector<FieldDef> defs;
  defs.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* decl = sqlite3_column_decltype(stmt, i);
    // sqlite3_column_decltype is null for expression columns; the empty text makes SqliteFieldDef
    // return ftUnknown.
    FieldDef d = SqliteFieldDef(decl ? decl : "");
    if (d.type == FieldType::ftUnknown) {
      d = Def(FieldType::ftWideMemo);
      if (onRow) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            d = Def(FieldType::ftLargeint);
            break;
          case SQLITE_FLOAT:
            d = Def(FieldType::ftFloat);
            break;
          case SQLITE_BLOB:
            d = Def(FieldType::ftBlob);
            break;
          default:
            break;  // text and NULL: ftWideMemo
        }
      }
    }
    const char* name = sqlite3_column_name(stmt, i);
    d.name = name ? name : "";
    defs.push_back(std::move(d));
  }
  return defs;
}

bool IsDateType(FieldType t) {
  return t == FieldType::ftDate || t == FieldType::ftTime || t == FieldType::ftDateTime;
}

// The storage class of the value decides the Value kind, and the field type only refines it.
// Integer 3 in an ftFloat column gives Float 3.0, and 2 in an ftBoolean column gives Bool true. A
// REAL stored in an ftInteger column stays Float.
Value ReadValue(sqlite3_stmt* stmt, int i, FieldType type) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      int64_t v = sqlite3_column_int64(stmt, i);
      if (type == FieldType::ftFloat || type == FieldType::ftCurrency)
        return Value::Float(static_cast<double>(v));
      if (type == FieldType::ftBoolean) return Value::Bool(v != 0);
      return Value::Int(v);
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, i);
      if (type == FieldType::ftBoolean) return Value::Bool(v != 0);
      return Value::Float(v);
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, so the count refers to the UTF-8 form just
      // returned.
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      std::string text = p ? std::string(p, static_cast<size_t>(n)) : std::string();
      if (IsDateType(type)) {
        double days = 0;
        // A date text that does not parse falls through and is returned as Text below.
        if (detail::ParseDateTimeText(text, days)) return Value::DateTime(days);
      } else if (type == FieldType::ftBoolean) {
        // Only "true" and "false" in any case become Bool; "yes" or "1" as text stay Text.
        if (detail::EqualsNoCase(text, "true")) return Value::Bool(true);
        if (detail::EqualsNoCase(text, "false")) return Value::Bool(false);
      }
      return Value::Text(std::move(text));
    }
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // SQLite gives a null pointer for a zero-length blob; it becomes an empty Blob, not Null.
      return Value::Blob(p ? std::string(p, static_cast<size_t>(n)) : std::string());
    }
    default:
      return Value::Null();
  }
}

// Owns the engine handle db_ and the kept statements in cached_; Close finalizes all of them
// before the handle is closed.
class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(ConnectionString cs) : cs_(std::move(cs)) {}
  // Close here finalizes the kept statements and closes the handle when the object goes.
  ~SqliteConnection() override { Close(); }

  void Open() override {
    CheckOwnerThread();
    if (db_) return;
    std::string path = cs_.Get("Database");
    if (path.empty()) throw DacError("No database file is given in the connection string");
    int timeout = kDefaultBusyTimeoutMs;
    if (cs_.Has("Busy Timeout")) {
      int64_t t = Value::Text(cs_.Get("Busy Timeout")).AsInt64();
      // Clamps into int range: a negative value gives 0 (no waiting), and 3000000000 gives
      // INT_MAX.
      timeout = t < 0 ? 0 : (t > INT_MAX ? INT_MAX : static_cast<int>(t));
    }
    sqlite3* db = nullptr;
    // Never SQLITE_OPEN_CREATE: a missing file must fail, not be made. A connection belongs to one thread
    // at a time, so SQLite's mutex around every call (every cell read) is not needed.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open may still return a handle holding the detailed message; without one only the
      // code's generic text exists. sqlite3_close_v2 on null does nothing.
      std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      throw DacError(msg);
    }
    sqlite3_busy_timeout(db, timeout);
    // SQLite reads the file lazily; reading the schema now makes "file is not a database" (and an
    // unreadable file) fail here rather than at the first statement.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_close_v2(db);
      throw DacError(msg);
    }
    // db_ is set only after both checks pass, so a failed Open leaves the connection closed and
    // Connected() false.
    db_ = db;
    // A time limit set before Open returned early with no handle, so the progress handler is
    // installed now.
    StatementTimeoutChanged();
  }

  void Close() override {
    if (!db_) return;
    // Statements are finalized first; otherwise sqlite3_close_v2 would only defer freeing the
    // handle until they are.
    for (auto& [sql, stmt] : cached_) sqlite3_finalize(stmt);
    cached_.clear();
    sqlite3_close_v2(db_);  // an open transaction is rolled back
    db_ = nullptr;
  }

  bool Connected() const override { return db_ != nullptr; }

  // Walks the text by the tail pointer, one statement at a time. Each statement is prepared, bound
  // from the same Params and stepped to its end, collecting its rows into a ResultSet. Every row
  // is handed to RowTaken as it is read, and a false answer throws RowRefused, which stops the
  // run.
  ExecResult Execute(const std::string& sql, Params& params) override {
    CheckOwnerThread();
    sqlite3* db = Db();
    ExecResult result;
    const char* p = sql.data();
    const char* const end = p + sql.size();
    // The check on *p stops at an embedded NUL, where SQLite's parser stops as well.
    while (p < end && *p) {
      Statement st;
      const char* tail = nullptr;
      int rc =
          sqlite3_prepare_v2(db, p, static_cast<int>(std::min<size_t>(end - p, INT_MAX)), &st.stmt, &tail);
      if (rc != SQLITE_OK) throw DacError(sqlite3_errmsg(db));
      // A tail that does not move forward would loop forever; it is treated as the end of the
      // text.
      if (!tail || tail <= p) tail = end;
      p = tail;
      if (!st.stmt) continue;  // only blanks or a comment
      Bind(db, st.stmt, params);

      const int columns = sqlite3_column_count(st.stmt);
      // Taken before stepping, so the comparison after the loop shows whether this statement
      // changed any row.
      const sqlite3_int64 changesBefore = sqlite3_total_changes64(db);
      // Arms the clock for this one statement, and its destructor disarms it on every way out,
      // throws included.
      const Deadline deadline(*this);
      ResultSet rs;
      bool haveDefs = false;
      for (;;) {
        rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          // Both a timeout and CancelStatement interrupt the statement; only Progress sets
          // timedOut_, so only a timeout gets the time-limit text.
          if (rc == SQLITE_INTERRUPT && timedOut_) throw DacError(StatementTimeoutText(StatementTimeout()));
          throw DacError(sqlite3_errmsg(db));
        }
        if (!haveDefs) {
          // Built on the first row, so expression columns take the storage class of that row's
          // values.
          rs.fields = FieldDefs(st.stmt, columns, true);
          haveDefs = true;
        }
        std::vector<Value> row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) row.push_back(ReadValue(st.stmt, i, rs.fields[i].type));
        rs.rows.push_back(std::move(row));
        if (!RowTaken(rs.rows.back())) throw RowRefused();
      }
      // sqlite3_changes() keeps the count of the last INSERT/UPDATE/DELETE across other statements, so
      // it counts only when this statement changed rows.
      if (sqlite3_total_changes64(db) != changesBefore) result.rowsAffected += sqlite3_changes64(db);
      // A statement with columns but no rows still yields a result set, its types taken from
      // declared types alone.
      if (columns > 0) {
        if (!haveDefs) rs.fields = FieldDefs(st.stmt, columns, false);
        result.resultSets.push_back(std::move(rs));
      }
    }
    return result;
  }

  ExecResult ExecProc(const std::string&, Params&) override {
    throw DacError("stored procedures are not supported by SQLite");
  }

  // Takes the write lock at once: a transaction that reads first and writes later could otherwise meet
  // another writer between the two and fail to upgrade its lock.
  void StartTransaction() override { Run("BEGIN IMMEDIATE"); }
  void Commit() override { Run("COMMIT"); }
  void Rollback() override { Run("ROLLBACK"); }
  // Autocommit is off exactly while a BEGIN is in effect; a closed connection reports false.
  bool InTransaction() const override { return db_ && !sqlite3_get_autocommit(db_); }

  std::string ProviderName() const override { return "SQLite"; }

  void CancelStatement() override {
    // Interrupts whatever runs on the handle; timedOut_ stays false, so Execute throws SQLite's
    // own message.
    if (db_) sqlite3_interrupt(db_);
  }

  // The kept statement of the text, compiled on first use.
  sqlite3_stmt* Cached(const std::string& sql) {
    CheckOwnerThread();
    sqlite3* db = Db();
    // A hit returns the same statement, possibly still holding earlier bindings; SqliteStatement
    // clears them.
    if (auto it = cached_.find(sql); it != cached_.end()) return it->second;
    // A bound on what the kept statements hold, should the texts vary.
    if (cached_.size() >= kMaxCachedStatements) {
      // The whole cache goes at once, not one entry: the 65th distinct text finalizes all 64 and
      // starts over.
      for (auto& [text, stmt] : cached_) sqlite3_finalize(stmt);
      cached_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is long-lived. With a null tail, only
    // the first statement of the text is compiled.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(std::min<size_t>(sql.size(), INT_MAX)),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      throw DacError(sqlite3_errmsg(db));
    // A text of only blanks or comments prepares with SQLITE_OK but gives no statement.
    if (!stmt) throw DacError("The statement text is empty");
    cached_.emplace(sql, stmt);
    return stmt;
  }

 private:
  static constexpr size_t kMaxCachedStatements = 64;

  // The limit of the statements of Execute() only: the kept statements of uploads and the transaction
  // statements run without one.
  void StatementTimeoutChanged() override {
    // Before Open there is no handle; Open calls this again once it has one.
    if (!db_) return;
    if (StatementTimeout().count() > 0)
      sqlite3_progress_handler(db_, kProgressSteps, &SqliteConnection::Progress, this);
    else
      sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }

  // A nonzero return interrupts the running statement. Outside Execute deadline_ is the far
  // future, so kept and transaction statements never time out; they still pay for a clock check
  // every kProgressSteps steps.
  static int Progress(void* self) {
    auto* c = static_cast<SqliteConnection*>(self);
    if (Clock::now() < c->deadline_) return 0;
    c->timedOut_ = true;
    return 1;
  }

  // The time limit of one statement of Execute(), from its first step to its end.
  struct Deadline {
    explicit Deadline(SqliteConnection& c) : c(c) {
      // Clears a flag left by an earlier timed-out statement, so an interrupt from CancelStatement
      // is not reported as a timeout.
      c.timedOut_ = false;
      if (c.StatementTimeout().count() > 0) c.deadline_ = Clock::now() + c.StatementTimeout();
    }
    // Puts back "no limit" for the statements that run outside Execute.
    ~Deadline() { c.deadline_ = Clock::time_point::max(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    SqliteConnection& c;
  };

  sqlite3* Db() const {
    if (!db_) throw DacError("Connection is not opened");
    return db_;
  }

  // Runs a fixed text without parameters and without a time limit.
  void Run(const char* sql) {
    CheckOwnerThread();
    sqlite3* db = Db();
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw DacError(sqlite3_errmsg(db));
  }

  // Binds positions 1 to count. A named parameter found in the Params binds its value; all others
  // bind NULL.
  static void Bind(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(stmt, i);  // with its ':', '@' or '$'; null for '?'
      const Param* param = nullptr;
      // name + 1 drops the prefix character, so ":Id" is looked up as "Id"; "?NNN" names are
      // skipped and bind NULL.
      if (name && name[0] && name[0] != '?') param = params.Find(std::string(name + 1));
      int rc = param ? BindValue(stmt, i, param->value) : sqlite3_bind_null(stmt, i);
      if (rc != SQLITE_OK) throw DacError(sqlite3_errmsg(db));
    }
  }

  ConnectionString cs_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cached_;
  // The far-future value means no limit; it is set for real only while a Deadline lives.
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timedOut_ = false;

  friend sqlite3* dac::SqliteHandle(Connection& connection);
};

}  // namespace

// Bindings left by the previous user of the same kept statement are cleared before this one binds.
SqliteStatement::SqliteStatement(Connection& connection, const std::string& sql) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  if (!sqlite || !sqlite->Connected()) throw DacError("Connection is not opened");
  stmt_ = sqlite->Cached(sql);
  db_ = sqlite3_db_handle(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteStatement::~SqliteStatement() {
  // Reset, then clear, leaves the kept statement ready for the next SqliteStatement on the same
  // text.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::BindText(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay an empty text.
  const char* p = text.data() ? text.data() : "";
  // SQLITE_STATIC keeps only the pointer, so the caller's bytes must outlive the run.
  if (sqlite3_bind_text64(stmt_, index, p, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    throw DacError(sqlite3_errmsg(db_));
}

void SqliteStatement::BindInt(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw DacError(sqlite3_errmsg(db_));
}

int64_t SqliteStatement::Run() {
  // As in Execute, the change count only counts when the total moved; a query or DDL returns 0.
  const sqlite3_int64 changesBefore = sqlite3_total_changes64(db_);
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // The message is copied before the reset, because the reset touches the handle's error state.
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw DacError(msg);
  }
  sqlite3_reset(stmt_);
  return sqlite3_total_changes64(db_) != changesBefore ? sqlite3_changes64(db_) : 0;
}

namespace {
// Whether FormatFloat writes the whole number as its digits (no exponent, no rounding): below 1e15.
bool PlainDigits(int64_t v) {
  constexpr int64_t kLimit = 1000000000000000;
  return v > -kLimit && v < kLimit;
}
}  // namespace

bool SqliteStatement::Exists() {
  // A single step: the first row answers the question, and the rest of the rows are never read.
  const int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw DacError(msg);
  }
  sqlite3_reset(stmt_);
  return rc == SQLITE_ROW;
}

// Column types are fixed from the first row, as in Execute. A NULL appends nothing but still
// pushes an end, so it reads back as an empty text. An empty result appends nothing and still
// returns the column count.
int SqliteStatement::ReadTexts(std::string& texts, std::vector<size_t>& ends) {
  const int columns = sqlite3_column_count(stmt_);
  std::vector<FieldDef> fields;
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    if (fields.empty()) fields = FieldDefs(stmt_, columns, true);
    for (int i = 0; i < columns; ++i) {
      const FieldType type = fields[static_cast<size_t>(i)].type;
      const int storage = sqlite3_column_type(stmt_, i);
      if (storage == SQLITE_TEXT && !IsDateType(type) && type != FieldType::ftBoolean) {
        // The common case, read as it stands: what ReadValue gives and AsString hands back unchanged.
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        if (p) texts.append(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
      } else if (storage == SQLITE_INTEGER && type != FieldType::ftBoolean &&
                 PlainDigits(sqlite3_column_int64(stmt_, i))) {
        // A whole number, also one read as a float: AsString writes its plain digits.
        char digits[24];
        auto res = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt_, i));
        texts.append(digits, res.ptr);
      } else if (storage == SQLITE_FLOAT && type != FieldType::ftBoolean) {
        texts += FormatFloat(sqlite3_column_double(stmt_, i));
      } else if (storage != SQLITE_NULL) {
        // The remaining cases go through ReadValue: booleans, date texts, blobs, and integers of
        // 1e15 and beyond.
        texts += ReadValue(stmt_, i, type).AsString();
      }
      ends.push_back(texts.size());
    }
  }
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw DacError(msg);
  }
  sqlite3_reset(stmt_);
  return columns;
}

sqlite3* SqliteHandle(Connection& connection) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  // Reaches db_ through the friend declaration; a closed SqliteConnection gives nullptr here too.
  return sqlite ? sqlite->db_ : nullptr;
}

std::unique_ptr<Connection> CreateSqliteConnection(const ConnectionString& connectionString) {
  return std::make_unique<SqliteConnection>(connectionString);
}

// Example: "decimal(18, 2)" becomes base "DECIMAL" with args 18 and 2; precision 18 exceeds 14, so
// the result is ftFMTBcd with size 2, precision 18, scale 2. "varchar(50)" gives ftWideString size
// 50.
FieldDef SqliteFieldDef(std::string_view declaredType) {
  std::string decl = UpperTrimmed(declaredType);
  if (decl.empty()) return Def(FieldType::ftUnknown);

  // "NAME(a[, b])": the name and up to two numbers.
  std::string base = decl;
  int args[2] = {0, 0};
  int argCount = 0;
  size_t open = decl.find('(');
  if (open != std::string::npos) {
    // The name is trimmed again, so "VARCHAR (20)" matches as "VARCHAR".
    base = UpperTrimmed(decl.substr(0, open));
    size_t i = open + 1;
    while (i < decl.size() && argCount < 2) {
      while (i < decl.size() && decl[i] == ' ') ++i;
      size_t start = i;
      long long v = 0;
      // Digit reading stops once v reaches INT_MAX. A digit then left unread is not a comma, so
      // parsing ends with that argument at INT_MAX.
      while (i < decl.size() && decl[i] >= '0' && decl[i] <= '9' && v < INT_MAX)
        v = v * 10 + (decl[i++] - '0');
      // A non-numeric argument, as in "CHAR(MAX)", ends parsing with the count unchanged, so
      // CHAR(MAX) gives ftWideMemo.
      if (i == start) break;
      args[argCount++] = static_cast<int>(v > INT_MAX ? INT_MAX : v);
      while (i < decl.size() && decl[i] == ' ') ++i;
      if (i < decl.size() && decl[i] == ',')
        ++i;
      else
        break;
    }
  }

  if (OneOf(base, {"INTEGER", "INT", "MEDIUMINT"})) return Def(FieldType::ftInteger);
  if (OneOf(base, {"BIGINT", "INT8", "INT64", "UNSIGNED BIG INT"})) return Def(FieldType::ftLargeint);
  if (OneOf(base, {"SMALLINT", "INT2"})) return Def(FieldType::ftSmallint);
  if (base == "TINYINT") return Def(FieldType::ftShortint);
  if (OneOf(base, {"BYTE", "UNSIGNED TINYINT"})) return Def(FieldType::ftByte);
  if (OneOf(base, {"BOOLEAN", "BOOL", "BIT"})) return Def(FieldType::ftBoolean);
  if (OneOf(base, {"REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION"})) return Def(FieldType::ftFloat);
  if (OneOf(base, {"MONEY", "CURRENCY"})) return Def(FieldType::ftCurrency);
  if (OneOf(base, {"NUMERIC", "DECIMAL", "NUMBER"})) {
    if (argCount == 0) return Def(FieldType::ftFloat);
    int precision = args[0], scale = argCount > 1 ? args[1] : 0;
    // ftBCD only when both fit, e.g. NUMERIC(10,2); NUMERIC(10,6) goes to ftFMTBcd because of its
    // scale.
    FieldType t = (precision <= 14 && scale <= 4) ? FieldType::ftBCD : FieldType::ftFMTBcd;
    return Def(t, scale, precision, scale);
  }
  if (OneOf(base, {"TEXT", "CLOB", "NTEXT", "MEMO", "LONGTEXT", "MEDIUMTEXT"}))
    return Def(FieldType::ftWideMemo);
  if (OneOf(base, {"VARCHAR", "CHAR", "NVARCHAR", "NCHAR", "CHARACTER", "VARCHAR2", "NVARCHAR2",
                   "VARYING CHARACTER", "NATIVE CHARACTER", "CHARACTER VARYING", "NATIONAL CHARACTER"})) {
    return argCount > 0 ? Def(FieldType::ftWideString, args[0]) : Def(FieldType::ftWideMemo);
  }
  if (OneOf(base, {"BLOB", "BINARY", "VARBINARY", "IMAGE"})) return Def(FieldType::ftBlob);
  if (base == "DATE") return Def(FieldType::ftDate);
  if (base == "TIME") return Def(FieldType::ftTime);
  if (OneOf(base, {"DATETIME", "TIMESTAMP"})) return Def(FieldType::ftDateTime);
  if (OneOf(base, {"GUID", "UNIQUEIDENTIFIER"})) return Def(FieldType::ftGuid, 38);

  // SQLite's affinity rules, in SQLite's order.
  if (base.find("INT") != std::string::npos) return Def(FieldType::ftLargeint);
  if (base.find("CHAR") != std::string::npos || base.find("CLOB") != std::string::npos ||
      base.find("TEXT") != std::string::npos)
    return argCount > 0 ? Def(FieldType::ftWideString, args[0]) : Def(FieldType::ftWideMemo);
  if (base.find("BLOB") != std::string::npos) return Def(FieldType::ftBlob);
  if (base.find("REAL") != std::string::npos || base.find("FLOA") != std::string::npos ||
      base.find("DOUB") != std::string::npos)
    return Def(FieldType::ftFloat);
  return Def(FieldType::ftWideMemo);
}

}  // namespace dac
