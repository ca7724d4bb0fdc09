/*
 * Implements the data-access layer's Connection over ODBC's wide-character API, with SQL Server
 * reached through a configurable driver name. OdbcConnection holds one environment and one
 * connection handle. Each Execute or ExecProc opens a Statement, which registers its handle so
 * CancelStatement can reach it from another thread, then passes it to Collect, which drains every
 * result set and row count into an ExecResult. Failures go through Fail or FailDbc, which turn the
 * driver's first diagnostic into a DacError and close the connection when its SQLSTATE or the
 * dead-connection attribute shows it is gone. The free functions at the end build the SQL Server
 * connection text and the connection object.
 */
#include "dac/OdbcProvider.h"

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dac/ProcedureName.h"
#include "dac/SqlText.h"
#include "dac/Utf8.h"

namespace dac {

namespace {

using sqltext::Piece;

// Guards g_sqlServerDriver, which SetSqlServerOdbcDriver may change while another thread builds a
// connection text.
std::mutex g_driverMutex;
std::string g_sqlServerDriver = "FreeTDS";

// UTF-16 code units to UTF-8 (a lone surrogate becomes U+FFFD).
std::string ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  AppendUtf8FromUtf16(out, n, [s](size_t k) { return s[k]; });
  return out;
}

// ODBC's wide functions take SQLWCHAR pointers; the u16string is reinterpreted in place, so it
// must outlive the call that uses the pointer.
SQLWCHAR* W(std::u16string& s) {
  return reinterpret_cast<SQLWCHAR*>(s.data());
}

// The first diagnostic of a handle: its message, whether its SQLSTATE says the connection is gone, and the
// SQLSTATE itself.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE h, bool* lost = nullptr, std::string* sqlState = nullptr) {
  // Five SQLSTATE characters plus a terminator; the zero start keeps unfilled units out of
  // sqlState.
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR msg[2048];
  SQLSMALLINT len = 0;
  std::string out;
  if (h && SQLGetDiagRecW(type, h, 1, state, &native, msg, static_cast<SQLSMALLINT>(std::size(msg)), &len) ==
               SQL_SUCCESS) {
    // len counts characters of the whole message, so a message longer than the buffer is cut to
    // the units actually stored.
    const size_t n = std::min<size_t>(static_cast<size_t>(len), std::size(msg) - 1);
    out = ToUtf8(reinterpret_cast<const char16_t*>(msg), n);
    // SQLSTATE class "08" is the standard connection-exception class, so a state such as "08S01"
    // marks the connection as lost.
    if (lost) *lost = state[0] == '0' && state[1] == '8';
    if (sqlState)
      for (SQLWCHAR ch : state)
        if (ch) *sqlState += static_cast<char>(ch);
  }
  // Callers always get a non-empty message, even when the handle is null or has no diagnostic
  // record.
  return out.empty() ? "ODBC call failed" : out;
}

bool Ok(SQLRETURN r) {
  return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
}

// Maps a result column to a FieldDef from SQLDescribeColW's SQL type, the unsigned attribute and
// the driver's type name.
FieldDef OdbcField(SQLHSTMT st, SQLUSMALLINT col) {
  SQLWCHAR name[512];
  SQLSMALLINT nameLen = 0, type = 0, decimals = 0, nullable = 0;
  SQLULEN size = 0;
  SQLDescribeColW(st, col, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLen, &type, &size, &decimals,
                  &nullable);
  SQLLEN isUnsigned = SQL_FALSE;
  SQLColAttributeW(st, col, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
  SQLWCHAR typeName[128] = {};
  SQLSMALLINT tnLen = 0;
  // The buffer length here is in bytes, and tnLen comes back in bytes, hence the division by
  // sizeof(SQLWCHAR) below.
  SQLColAttributeW(st, col, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &tnLen, nullptr);
  std::string tn =
      ToUtf8(reinterpret_cast<const char16_t*>(typeName),
             std::min<size_t>(static_cast<size_t>(tnLen) / sizeof(SQLWCHAR), std::size(typeName) - 1));
  // The type name is lower-cased so the "money" test below matches any case of the driver's
  // spelling.
  for (char& c : tn)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);

  FieldDef f;
  f.name = ToUtf8(reinterpret_cast<const char16_t*>(name),
                  std::min<size_t>(static_cast<size_t>(nameLen), std::size(name) - 1));
  const bool u = isUnsigned == SQL_TRUE;
  // The column size is the precision for exact numerics and the length in characters for texts;
  // the cases below read it accordingly.
  const int n = static_cast<int>(size);
  switch (type) {
    case SQL_TINYINT:
      f.type = u ? FieldType::ftByte : FieldType::ftShortint;
      break;
    case SQL_SMALLINT:
      f.type = u ? FieldType::ftWord : FieldType::ftSmallint;
      break;
    case SQL_INTEGER:
      f.type = u ? FieldType::ftLongWord : FieldType::ftInteger;
      break;
    case SQL_BIGINT:
      f.type = FieldType::ftLargeint;
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // Drivers report money types as decimal or float; a type name containing "money" makes them
      // ftCurrency whatever the SQL type.
      if (tn.find("money") != std::string::npos)
        f.type = FieldType::ftCurrency;
      else
        sqltext::SetDecimal(f, n, decimals);
      break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      f.type = tn.find("money") != std::string::npos ? FieldType::ftCurrency : FieldType::ftFloat;
      break;
    case SQL_BIT:
      f.type = FieldType::ftBoolean;
      break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      f.type = FieldType::ftDate;
      break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case -154:  // SQL Server time(n)
      f.type = FieldType::ftTime;
      break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case -155:  // SQL Server datetimeoffset
      f.type = FieldType::ftDateTime;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      f.type = FieldType::ftBlob;
      break;
    case SQL_GUID:
      f.type = FieldType::ftGuid;
      f.size = 38;
      break;
    case SQL_CHAR:
    case SQL_WCHAR:
      f.type = FieldType::ftFixedWideChar;
      f.size = n;
      break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      // A size of 0 or one above 8000 marks an unbounded text, so it becomes a memo; for example a
      // column of size 50 gives ftWideString of size 50.
      if (n > 0 && n <= 8000) {
        f.type = FieldType::ftWideString;
        f.size = n;
      } else {
        f.type = FieldType::ftWideMemo;
      }
      break;
    default:
      f.type = FieldType::ftWideMemo;
  }
  return f;
}

// Reads a cell as UTF-16 text or as bytes, in chunks; NULL when the driver says so.
bool GetCell(SQLHSTMT st, SQLUSMALLINT col, bool binary, std::string& out, std::string& error) {
  // Returns false both for NULL and for a failure; a failure is told apart only by a non-empty
  // error.
  out.clear();
  if (binary) {
    char buf[8192];
    for (;;) {
      SQLLEN ind = 0;
      // Binary data carries no terminator, so each chunk can fill all 8192 bytes.
      const SQLRETURN r = SQLGetData(st, col, SQL_C_BINARY, buf, sizeof buf, &ind);
      if (r == SQL_NO_DATA) return true;
      if (!Ok(r)) {
        error = Diagnostic(SQL_HANDLE_STMT, st);
        return false;
      }
      if (ind == SQL_NULL_DATA) return false;
      // ind is the total length still to come, not what this call wrote, so the chunk is capped at
      // the buffer; SQL_SUCCESS_WITH_INFO means more chunks follow.
      const size_t got = ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf)
                             ? sizeof buf
                             : static_cast<size_t>(ind);
      out.append(buf, got);
      if (r == SQL_SUCCESS) return true;
    }
  }
  std::u16string text;
  char16_t buf[4096];
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN r = SQLGetData(st, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
    if (r == SQL_NO_DATA) break;
    if (!Ok(r)) {
      error = Diagnostic(SQL_HANDLE_STMT, st);
      return false;
    }
    if (ind == SQL_NULL_DATA) return false;
    // Character data is always null-terminated, so a truncated chunk holds 4095 units; a
    // 10000-unit value reports 20000 bytes, appends 4095, and the next calls return the rest.
    const size_t cap = std::size(buf) - 1;  // one unit for the terminator
    const size_t units = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / sizeof(char16_t) > cap
                             ? cap
                             : static_cast<size_t>(ind) / sizeof(char16_t);
    text.append(buf, units);
    if (r == SQL_SUCCESS) break;
  }
  // Chunks are joined as UTF-16 before conversion so a surrogate pair split across two chunks
  // still converts to one character.
  out = ToUtf8(text.data(), text.size());
  return true;
}

class OdbcConnection : public Connection {
 public:
  OdbcConnection(std::string text, std::string provider, unsigned loginTimeout)
      : text_(std::move(text)), provider_(std::move(provider)), loginTimeout_(loginTimeout) {}
  ~OdbcConnection() override { Close(); }

  void Open() override {
    // Open does nothing on an open connection; Close must run before a reconnect.
    if (dbc_) return;
    SQLHENV env = nullptr;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) throw DacError("ODBC environment failed");
    // The ODBC version attribute must be set on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = nullptr;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      throw DacError("ODBC connection handle failed");
    }
    // A timeout of 0 leaves the driver's own login timeout in place.
    if (loginTimeout_)
      SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout_)), 0);
    std::u16string text = Utf8ToUtf16(text_);
    SQLWCHAR outText[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN r =
        SQLDriverConnectW(dbc, nullptr, W(text), static_cast<SQLSMALLINT>(text.size()), outText,
                          static_cast<SQLSMALLINT>(std::size(outText)), &outLen, SQL_DRIVER_NOPROMPT);
    // On failure both handles are freed here, so env_ and dbc_ stay null and the object remains
    // closed.
    if (!Ok(r)) {
      std::string m = Diagnostic(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      throw DacError(m);
    }
    env_ = env;
    dbc_ = dbc;
    inTransaction_ = false;
  }

  // Close can be called any number of times; it also clears lost_ and the transaction flag so a
  // later Open starts fresh.
  void Close() override {
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = nullptr;
    env_ = nullptr;
    inTransaction_ = false;
    lost_ = false;
  }

  bool Connected() const override { return dbc_ != nullptr; }

  // The flag is set before the cancel so Fail can tell a requested cancel from a driver time-out
  // reported as a cancel.
  void CancelStatement() override {
    cancelRequested_ = true;
    std::lock_guard lock(runningMutex_);
    // running_ is read under the mutex, so SQLCancel never reaches a handle that Statement's
    // destructor has already freed.
    if (running_) SQLCancel(running_);
  }

  bool Ping() override {
    if (!dbc_) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    // A connection the driver already knows is dead is closed without sending anything.
    if (Ok(SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) {
      Close();
      return false;
    }
    try {
      Params none;
      Execute("SELECT 1", none);
      // Connected() is returned because a failure inside Execute may have closed the connection.
      return Connected();
    } catch (const DacError&) {
      Close();
      return false;
    }
  }

  ExecResult Execute(const std::string& sql, Params& params) override {
    Require();
    cancelRequested_ = false;
    const auto pieces = sqltext::Scan(sql, sqltext::Dialect::Odbc);
    ExecResult out;
    // Without ":Name" parameters the whole text goes to the driver in one call, so a batch of
    // statements yields all its results through Collect.
    if (!sqltext::HasParams(pieces)) {
      Statement st(*this);
      std::u16string text = Utf8ToUtf16(sql);
      const SQLRETURN r = SQLExecDirectW(st.h, W(text), static_cast<SQLINTEGER>(text.size()));
      // SQL_NO_DATA is accepted because ODBC 3 returns it for a searched UPDATE or DELETE that
      // touched no rows.
      if (!Ok(r) && r != SQL_NO_DATA) Fail(st.h);
      Collect(st.h, out);
      return out;
    }
    // With parameters each statement is prepared and executed on its own handle, and all of them
    // add to the same ExecResult.
    for (const auto& statement : sqltext::SplitStatements(pieces)) RunPrepared(statement, params, out);
    return out;
  }

  // The parameter list from SQLProcedureColumns (names given as catalogue arguments, never as SQL text);
  // the call is the ODBC escape "{[? =] call name(?, ...)}" with every parameter bound, inputs as text that
  // the driver converts to the parameter's type; output values are read once every result set is read.
  // The return value is the parameter "RETURN_VALUE"; names drop their leading "@".
  ExecResult ExecProc(const std::string& name, Params& params) override {
    const auto parts = SplitProcedureName(name);
    Require();
    cancelRequested_ = false;
    // Catalogue arguments are patterns: "_" and "%" of a name are escaped with the driver's escape text.
    SQLWCHAR escapeBuf[8] = {};
    SQLSMALLINT escapeLen = 0;
    SQLGetInfoW(dbc_, SQL_SEARCH_PATTERN_ESCAPE, escapeBuf, sizeof escapeBuf, &escapeLen);
    const std::string escape = ToUtf8(reinterpret_cast<const char16_t*>(escapeBuf),
                                      std::min<size_t>(static_cast<size_t>(escapeLen) / sizeof(SQLWCHAR), 7));
    const auto pattern = [&](const std::string& v) {
      std::string out;
      for (char ch : v) {
        // For example, with the escape "\" the name "get_user" becomes "get\_user", so "_" no
        // longer matches any character.
        if ((ch == '_' || ch == '%') && !escape.empty()) out += escape;
        out += ch;
      }
      return Utf8ToUtf16(out);
    };
    // Only schema and procedure names are escaped as patterns; the catalogue argument is an
    // ordinary identifier.
    std::u16string catalog = parts.size() == 3 ? Utf8ToUtf16(parts[0].name) : std::u16string();
    std::u16string schema = parts.size() >= 2 ? pattern(parts[parts.size() - 2].name) : std::u16string();
    std::u16string proc = pattern(parts.back().name);
    ExecResult columns;
    {
      Statement st(*this);
      const SQLRETURN r = SQLProcedureColumnsW(
          st.h, parts.size() == 3 ? W(catalog) : nullptr, static_cast<SQLSMALLINT>(catalog.size()),
          parts.size() >= 2 ? W(schema) : nullptr, static_cast<SQLSMALLINT>(schema.size()), W(proc),
          static_cast<SQLSMALLINT>(proc.size()), nullptr, 0);
      if (!Ok(r)) Fail(st.h);
      Collect(st.h, columns);
    }
    struct Slot {
      SQLSMALLINT sqlType = SQL_WVARCHAR;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
    };
    std::vector<Param> list;
    std::vector<Slot> slots;
    bool returns = false;
    // SQLProcedureColumns' fixed columns by zero-based index: 1 schema, 2 procedure name, 3
    // parameter name, 4 parameter kind, 5 SQL data type, 7 column size, 9 decimal digits; ten
    // columns are needed to read index 9.
    if (!columns.resultSets.empty() && columns.resultSets.front().fields.size() >= 10) {
      const auto& rows = columns.resultSets.front().rows;
      for (const auto& row : rows) {
        // Only the first routine of the name (schema and name) when several match.
        if (row[1].AsString() != rows.front()[1].AsString() ||
            row[2].AsString() != rows.front()[2].AsString())
          continue;
        const int64_t kind = row[4].AsInt64();
        Param p;
        p.name = row[3].AsString();
        if (!p.name.empty() && p.name[0] == '@') p.name.erase(0, 1);
        if (kind == SQL_PARAM_INPUT) {
          p.direction = ParamDirection::Input;
        } else if (kind == SQL_PARAM_INPUT_OUTPUT) {
          p.direction = ParamDirection::InputOutput;
        } else if (kind == SQL_PARAM_OUTPUT) {
          p.direction = ParamDirection::Output;
        } else if (kind == SQL_RETURN_VALUE) {
          p.name = "RETURN_VALUE";
          p.direction = ParamDirection::Result;
          returns = true;
        } else {
          continue;  // a column of a result set
        }
        Slot slot;
        slot.sqlType = static_cast<SQLSMALLINT>(row[5].AsInt64());
        slot.size = row[7].IsNull() ? 0 : static_cast<SQLULEN>(std::max<int64_t>(0, row[7].AsInt64()));
        slot.digits = row[9].IsNull() ? 0 : static_cast<SQLSMALLINT>(row[9].AsInt64());
        // The return value goes first so it binds to the leading "?" of "{? = call ...}".
        if (p.direction == ParamDirection::Result) {
          list.insert(list.begin(), std::move(p));
          slots.insert(slots.begin(), slot);
        } else {
          list.push_back(std::move(p));
          slots.push_back(slot);
        }
      }
    }
    list = BindProcedureParams(std::move(list), params);

    std::string call = returns ? "{? = call " : "{call ";
    call += QuotedProcedureName(parts, '"', '"');
    // The return value's marker sits outside the argument list; for a function with two arguments
    // this gives "{? = call name(?,?)}".
    const size_t arguments = list.size() - (returns ? 1 : 0);
    if (arguments > 0) {
      call += '(';
      for (size_t k = 0; k < arguments; ++k) call += k ? ",?" : "?";
      call += ')';
    }
    call += '}';

    constexpr size_t kOutputUnits = 8000;
    Statement st(*this);
    // Buffers and indicators are sized once, before binding, so the addresses handed to
    // SQLBindParameter stay valid until the outputs are read after Collect.
    std::vector<std::u16string> buffers(list.size());
    std::vector<SQLLEN> ind(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
      const Param& p = list[k];
      const bool in = p.direction == ParamDirection::Input || p.direction == ParamDirection::InputOutput;
      const bool out = p.direction != ParamDirection::Input;
      std::u16string text =
          in && !p.value.IsNull() ? Utf8ToUtf16(sqltext::ParamText(p.value)) : std::u16string();
      ind[k] = in && !p.value.IsNull() ? static_cast<SQLLEN>(text.size() * sizeof(char16_t)) : SQL_NULL_DATA;
      buffers[k] = std::move(text);
      // Output buffers hold at least 8000 units plus a terminator; an InputOutput value of 10
      // units gets 8001 units, with its indicator still 20 bytes.
      if (out) buffers[k].resize(std::max(kOutputUnits, buffers[k].size()) + 1, u'\0');
      const SQLSMALLINT io = p.direction == ParamDirection::Input         ? SQL_PARAM_INPUT
                             : p.direction == ParamDirection::InputOutput ? SQL_PARAM_INPUT_OUTPUT
                                                                          : SQL_PARAM_OUTPUT;
      // Exact types keep the catalogue's size (a decimal's precision); texts take at least the value's
      // length.
      const SQLSMALLINT t = slots[k].sqlType;
      const bool textType = t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
                            t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
      SQLULEN size = slots[k].size;
      // For example, an nvarchar(50) input keeps size 50; an output text gets at least 8000; a
      // decimal(10,2) keeps precision 10.
      if (textType || size == 0) size = std::max<SQLULEN>({size, 1, out ? kOutputUnits : buffers[k].size()});
      const SQLRETURN r = SQLBindParameter(
          st.h, static_cast<SQLUSMALLINT>(k + 1), io, SQL_C_WCHAR, slots[k].sqlType, size, slots[k].digits,
          buffers[k].data(), static_cast<SQLLEN>(buffers[k].size() * sizeof(char16_t)), &ind[k]);
      if (!Ok(r)) Fail(st.h);
    }
    std::u16string text = Utf8ToUtf16(call);
    const SQLRETURN r = SQLExecDirectW(st.h, W(text), static_cast<SQLINTEGER>(text.size()));
    // Output parameter values become available only after every result, so Collect runs before the
    // buffers are read.
    if (!Ok(r) && r != SQL_NO_DATA) Fail(st.h);
    ExecResult out;
    Collect(st.h, out);
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k].direction == ParamDirection::Input) continue;
      if (ind[k] == SQL_NULL_DATA) {
        list[k].value = Value::Null();
        continue;
      }
      const size_t cap = buffers[k].size() - 1;
      // The indicator is in bytes, so it is halved to units and capped at the buffer less its
      // terminator.
      const size_t units = ind[k] == SQL_NO_TOTAL || ind[k] < 0 || static_cast<size_t>(ind[k]) / 2 > cap
                               ? cap
                               : static_cast<size_t>(ind[k]) / 2;
      // Outputs come back as text; conversion to other kinds is left to the values' users.
      list[k].value = Value::Text(ToUtf8(buffers[k].data(), units));
    }
    StoreProcedureParams(params, list);
    return out;
  }

  void StartTransaction() override {
    Require();
    // Turning autocommit off starts the transaction implicitly; End turns it back on.
    if (!Ok(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                               0)))
      FailDbc();
    inTransaction_ = true;
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }
  bool InTransaction() const override { return dbc_ && inTransaction_; }
  std::string ProviderName() const override { return provider_; }

 private:
  // A statement handle; when a failure on it found the connection lost, the connection is closed after the
  // handle is freed.
  struct Statement {
    explicit Statement(OdbcConnection& c) : c(c) {
      // Allocation failure is reported from the connection handle, since no statement handle
      // exists yet.
      if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc_, &h))) c.FailDbc();
      const auto limit = c.StatementTimeout().count();
      // StatementTimeout is read per statement, so a change applies from the next statement on.
      if (limit > 0)
        SQLSetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limit)),
                        0);
      std::lock_guard lock(c.runningMutex_);
      c.running_ = h;
    }
    ~Statement() {
      {
        std::lock_guard lock(c.runningMutex_);
        // running_ is cleared before the handle is freed, so a concurrent CancelStatement cannot
        // use a freed handle.
        c.running_ = nullptr;
      }
      if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
      // The connection is closed only here, after the handle is freed, because Fail runs while the
      // handle is still in use.
      if (c.lost_) c.Close();
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    OdbcConnection& c;
    SQLHSTMT h = nullptr;
  };

  void Require() {
    if (!dbc_) throw DacError("Connection is not opened");
  }

  [[noreturn]] void FailDbc() {
    bool lost = false;
    std::string m = Diagnostic(SQL_HANDLE_DBC, dbc_, &lost);
    // Connection-level failures close at once, since no statement handle is pending.
    if (lost || Dead()) Close();
    throw DacError(m);
  }

  // Some drivers report a dropped connection under a general SQLSTATE; the handle then says it is dead.
  bool Dead() {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return dbc_ && Ok(SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
  }

  // Throws the statement's diagnostic; a lost connection is closed once the statement is freed. Drivers
  // report a query time-out as HYT00, or as a cancel (HY008, PostgreSQL's 57014) that nobody asked for.
  [[noreturn]] void Fail(SQLHSTMT st) {
    bool lost = false;
    std::string state;
    std::string m = Diagnostic(SQL_HANDLE_STMT, st, &lost, &state);
    if (lost || Dead()) lost_ = true;
    // A time-out is reported only while a statement time limit is set; a HY008 or 57014 after
    // CancelStatement keeps the driver's own message.
    if (StatementTimeout().count() > 0 &&
        (state == "HYT00" || (!cancelRequested_ && (state == "HY008" || state == "57014"))))
      throw DacError(StatementTimeoutText(StatementTimeout()));
    throw DacError(m);
  }

  void End(SQLSMALLINT how) {
    Require();
    const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    if (!Ok(r)) {
      bool lost = false;
      std::string m = Diagnostic(SQL_HANDLE_DBC, dbc_, &lost);
      // A lost connection is closed; its transaction flag is cleared by Close.
      if (lost || Dead()) {
        Close();
        throw DacError(m);
      }
      if (how == SQL_COMMIT) {
        // A commit the server refused leaves nothing behind.
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      }
      // After any refused commit or rollback the connection is back in autocommit mode and out of
      // its transaction before the error is thrown.
      SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      inTransaction_ = false;
      throw DacError(m);
    }
    SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    inTransaction_ = false;
  }

  void Collect(SQLHSTMT st, ExecResult& out) {
    // Each pass handles one result: one with columns becomes a ResultSet, one without adds its row
    // count; SQLMoreResults moves on until SQL_NO_DATA.
    for (;;) {
      SQLSMALLINT cols = 0;
      if (!Ok(SQLNumResultCols(st, &cols))) Fail(st);
      if (cols > 0) {
        ResultSet rs;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c)
          rs.fields.push_back(OdbcField(st, c));
        std::string cell, error;
        for (;;) {
          const SQLRETURN r = SQLFetch(st);
          if (r == SQL_NO_DATA) break;
          if (!Ok(r)) Fail(st);
          std::vector<Value> row;
          row.reserve(static_cast<size_t>(cols));
          for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c) {
            const FieldDef& f = rs.fields[c - 1u];
            // Only ftBlob columns are read as bytes; every other column is read as text and
            // converted by FromText for its field type.
            const bool binary = f.type == FieldType::ftBlob;
            if (!GetCell(st, c, binary, cell, error)) {
              if (!error.empty()) Fail(st);
              row.push_back(Value::Null());
              continue;
            }
            row.push_back(binary ? Value::Blob(cell) : sqltext::FromText(f.type, cell));
          }
          rs.rows.push_back(std::move(row));
          // RowTaken sees each row as soon as it is read; a refusal cancels the rest of the
          // statement and aborts the whole call with RowRefused.
          if (!RowTaken(rs.rows.back())) {
            SQLCancel(st);
            throw RowRefused();
          }
        }
        out.resultSets.push_back(std::move(rs));
      } else {
        SQLLEN n = -1;
        // Counts of -1 (unknown) and 0 add nothing, so rowsAffected sums only the statements that
        // changed rows.
        if (Ok(SQLRowCount(st, &n)) && n > 0) out.rowsAffected += n;
      }
      const SQLRETURN more = SQLMoreResults(st);
      if (more == SQL_NO_DATA) return;
      if (!Ok(more)) Fail(st);
    }
  }

  // Each ":Name" becomes one "?" in order, so a name used twice binds twice; a name params cannot
  // find is bound as NULL.
  void RunPrepared(const std::vector<Piece>& statement, Params& params, ExecResult& out) {
    std::string text;
    std::vector<const Param*> bound;
    for (const Piece& p : statement) {
      if (!p.param) {
        text += p.text;
        continue;
      }
      text += '?';
      bound.push_back(params.Find(p.text));
    }
    Statement st(*this);
    std::u16string wide = Utf8ToUtf16(text);
    if (!Ok(SQLPrepareW(st.h, W(wide), static_cast<SQLINTEGER>(wide.size())))) Fail(st.h);
    // One slot per marker in each of these vectors keeps every bound value in place until
    // SQLExecute reads it.
    std::vector<std::u16string> texts(bound.size());
    std::vector<std::string> bytes(bound.size());
    std::vector<SQLBIGINT> ints(bound.size());
    std::vector<SQLLEN> ind(bound.size());
    for (size_t k = 0; k < bound.size(); ++k) {
      const Param* p = bound[k];
      const SQLUSMALLINT no = static_cast<SQLUSMALLINT>(k + 1);
      SQLRETURN r;
      if (!p || p->value.IsNull()) {
        ind[k] = SQL_NULL_DATA;
        // A NULL needs only its indicator; the type and size of 1 satisfy the bind call.
        r = SQLBindParameter(st.h, no, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &ind[k]);
      } else if (p->value.kind() == Value::Kind::Int || p->value.kind() == Value::Kind::Bool) {
        // Booleans go as 0 or 1 in a 64-bit integer, so the server converts them like any integer.
        ints[k] = p->value.kind() == Value::Kind::Bool ? (p->value.AsBool() ? 1 : 0) : p->value.AsInt64();
        ind[k] = 0;
        r = SQLBindParameter(st.h, no, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[k], 0,
                             &ind[k]);
      } else if (p->value.kind() == Value::Kind::Blob) {
        bytes[k] = p->value.Bytes();
        ind[k] = static_cast<SQLLEN>(bytes[k].size());
        // The column size is at least 1, since a size of 0 is not valid for an empty blob or text.
        r = SQLBindParameter(st.h, no, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                             std::max<SQLULEN>(1, bytes[k].size()), 0, bytes[k].data(),
                             static_cast<SQLLEN>(bytes[k].size()), &ind[k]);
      } else {
        texts[k] = Utf8ToUtf16(sqltext::ParamText(p->value));
        ind[k] = static_cast<SQLLEN>(texts[k].size() * sizeof(char16_t));
        r = SQLBindParameter(st.h, no, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                             std::max<SQLULEN>(1, texts[k].size()), 0, texts[k].data(), ind[k], &ind[k]);
      }
      if (!Ok(r)) Fail(st.h);
    }
    const SQLRETURN r = SQLExecute(st.h);
    if (!Ok(r) && r != SQL_NO_DATA) Fail(st.h);
    Collect(st.h, out);
  }

  // The ODBC connection text passed to SQLDriverConnectW on each Open.
  std::string text_;
  std::string provider_;
  unsigned loginTimeout_;
  // Allocated by Open and freed by Close; both are null exactly when the connection is closed.
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  // Set by StartTransaction and cleared by End, Open and Close.
  bool inTransaction_ = false;
  bool lost_ = false;        // a failure found the connection gone
  std::mutex runningMutex_;  // running_ against a CancelStatement from another thread
  SQLHSTMT running_ = nullptr;
  // Atomic because CancelStatement sets it from another thread while Fail reads it.
  std::atomic<bool> cancelRequested_{false};
};

// A value as ODBC reads it: in braces with "}" doubled when it holds a character the connection text treats
// specially or outer blanks, else as it is (PostgreSQL's driver unbraces the password only).
std::string OdbcValue(const std::string& v) {
  // For example "p;w}d" becomes "{p;w}}d}", while "secret" stays as it is.
  const bool plain = v.find_first_of("[]{}(),;?*=!@") == std::string::npos &&
                     (v.empty() || (v.front() != ' ' && v.back() != ' '));
  if (plain) return v;
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

bool Truthy(std::string v) {
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Accepts "true", "yes", "sspi" and "1" in any case; any other value, empty included, is false.
  return v == "true" || v == "yes" || v == "sspi" || v == "1";
}

}  // namespace

std::string SqlServerOdbcConnectionText(const ConnectionString& cs, const std::string& driver) {
  // Only SQL login is built: any request for integrated security, or a missing user ID, throws
  // before a connection text is made.
  if (Truthy(cs.Get("Integrated Security")) || Truthy(cs.Get("Trusted_Connection")) ||
      cs.Get("Authentication") == "Windows" || cs.Get("User ID", cs.Get("UID")).empty())
    throw DacError("Windows authentication is not available for SQL Server here: give User ID and Password");
  std::string server = cs.Get("Server", cs.Get("Data Source"));
  std::string port = cs.Get("Port", "1433");
  const size_t comma = server.find(',');
  // A server given as "host,port" overrides the Port item; "db1, 1444" gives server "db1" and port
  // "1444" after trimming.
  if (comma != std::string::npos) {
    port = server.substr(comma + 1);
    server = server.substr(0, comma);
  }
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  };
  server = trim(server);
  port = trim(port);
  // The port must be one to five digits; an empty port after a trailing comma fails here.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    throw DacError("Invalid port of the SQL Server connection: " + port);
  std::string text = "Driver=" + OdbcValue(driver) + ";Server=" + OdbcValue(server);
  // A server with a backslash names an instance, so no port is given.
  if (server.find('\\') == std::string::npos) text += ";Port=" + port;
  const std::string db = cs.Get("Database", cs.Get("Initial Catalog"));
  if (!db.empty()) text += ";Database=" + OdbcValue(db);
  text += ";UID=" + OdbcValue(cs.Get("User ID", cs.Get("UID"))) +
          ";PWD=" + OdbcValue(cs.Get("Password", cs.Get("PWD")));
  // TDS_Version and ClientCharset are appended to every text, after any value from the connection
  // string.
  text += ";TDS_Version=7.4;ClientCharset=UTF-8";
  return text;
}

void SetSqlServerOdbcDriver(const std::string& driver) {
  std::lock_guard lock(g_driverMutex);
  // An empty name restores the default driver.
  g_sqlServerDriver = driver.empty() ? "FreeTDS" : driver;
}

std::string SqlServerOdbcDriver() {
  std::lock_guard lock(g_driverMutex);
  return g_sqlServerDriver;
}

std::unique_ptr<Connection> CreateOdbcConnection(const std::string& odbcText, const std::string& providerName,
                                                 unsigned loginTimeoutSeconds) {
  return std::make_unique<OdbcConnection>(odbcText, providerName, loginTimeoutSeconds);
}

unsigned ConnectionTimeoutSeconds(const ConnectionString& cs) {
  const std::string v = cs.Get("Connection Timeout");
  // An empty, non-numeric or over-six-digit value gives the default of 15; six digits also keeps
  // stoul within range. "0" gives 0, which leaves the login timeout unset.
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) return 15;
  return static_cast<unsigned>(std::stoul(v));
}

std::unique_ptr<Connection> CreateSqlServerConnection(const ConnectionString& cs) {
  // The driver name is read at creation, so a later SetSqlServerOdbcDriver affects only
  // connections created afterwards.
  return CreateOdbcConnection(SqlServerOdbcConnectionText(cs, SqlServerOdbcDriver()), "SQL Server",
                              ConnectionTimeoutSeconds(cs));
}

}  // namespace dac
