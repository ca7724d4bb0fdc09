/*
 * Implements the MySQL/MariaDB provider of the data-access layer on top of the MySQL C client
 * library. Execute takes one of two paths. A text without parameters goes to the server whole, and
 * CollectText streams each of its results. A text with parameters is split into statements, and
 * RunPrepared prepares each one with '?' placeholders, binds the values, and reads rows back as
 * strings. Both paths turn cells into Values through MyField and CellValue, check each row with
 * the row guard, and report errors through FailureText. CancelStatement is the one entry another
 * thread may call: it opens a second session that kills the running query, using the session id
 * Open stored in threadId_.
 */
#include "dac/MySqlProvider.h"

#include <errmsg.h>
#include <mysql.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dac/ProcedureName.h"
#include "dac/SqlText.h"

namespace dac {

namespace {

using sqltext::Piece;

constexpr unsigned kBinaryCharset = 63;

FieldDef MyField(const MYSQL_FIELD& m) {
  FieldDef f;
  f.name.assign(m.name, m.name_length);
  const bool isUnsigned = (m.flags & UNSIGNED_FLAG) != 0;
  const bool binary = m.charsetnr == kBinaryCharset;
  // The session is opened in utf8mb4 (see Connect), so a text column's reported length allows 4
  // bytes a character. A length of 40 gives a size of 10 characters. Binary columns keep the byte
  // count.
  const int chars = static_cast<int>(binary ? m.length : m.length / 4);
  switch (m.type) {
    case MYSQL_TYPE_TINY:
      f.type = isUnsigned ? FieldType::ftByte : FieldType::ftShortint;
      break;
    case MYSQL_TYPE_SHORT:
      f.type = isUnsigned ? FieldType::ftWord : FieldType::ftSmallint;
      break;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
      f.type = isUnsigned ? FieldType::ftLongWord : FieldType::ftInteger;
      break;
    case MYSQL_TYPE_LONGLONG:
      f.type = FieldType::ftLargeint;
      break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      const int scale = static_cast<int>(m.decimals);
      // The server's length counts a decimal point when there is a scale and a sign when the
      // column is signed. Signed DECIMAL(10,2) reports 12, and 12 - 1 - 1 = 10. Unsigned
      // DECIMAL(10,2) reports 11, and 11 - 1 - 0 = 10.
      const int precision = static_cast<int>(m.length) - (scale > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
      sqltext::SetDecimal(f, precision, scale);
      break;
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      f.type = FieldType::ftFloat;
      break;
    case MYSQL_TYPE_BIT:
      // BIT(1) reads as a boolean; any wider BIT column reads as an integer.
      f.type = m.length == 1 ? FieldType::ftBoolean : FieldType::ftLargeint;
      break;
    case MYSQL_TYPE_YEAR:
      f.type = FieldType::ftWord;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      f.type = FieldType::ftDate;
      break;
    case MYSQL_TYPE_TIME:
      f.type = FieldType::ftTime;
      break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      f.type = FieldType::ftDateTime;
      break;
    case MYSQL_TYPE_GEOMETRY:
      f.type = FieldType::ftBlob;
      break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      f.type = binary ? FieldType::ftBlob : FieldType::ftWideMemo;
      break;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      f.type = binary ? FieldType::ftBlob : FieldType::ftWideString;
      f.size = binary ? 0 : chars;
      break;
    case MYSQL_TYPE_STRING:
      f.type = binary ? FieldType::ftBlob : FieldType::ftFixedWideChar;
      f.size = binary ? 0 : chars;
      break;
    default:
      f.type = FieldType::ftWideMemo;
  }
  return f;
}

Value CellValue(const FieldDef& f, enum_field_types type, const char* data, unsigned long len) {
  // A null data pointer is how the client marks SQL NULL; an empty string has data with length 0.
  if (!data) return Value::Null();
  if (type == MYSQL_TYPE_BIT) {
    uint64_t v = 0;
    // BIT bytes arrive most significant first. The bytes 0x01 0x02 give (1 << 8) | 2 = 258.
    for (unsigned long i = 0; i < len; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
    return f.type == FieldType::ftBoolean ? Value::Bool(v != 0) : Value::Int(static_cast<int64_t>(v));
  }
  return sqltext::FromText(f.type, std::string_view(data, len));
}

bool ConnectionLost(unsigned err) {
  return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == 4031;
}

// ER_STATEMENT_TIMEOUT of MariaDB's max_statement_time, and MySQL's ER_QUERY_TIMEOUT.
bool StatementTimedOut(unsigned err) {
  return err == 1969 || err == 3024;
}

class MySqlConnection : public Connection {
 public:
  explicit MySqlConnection(const ConnectionString& cs) : cs_(cs) {}
  ~MySqlConnection() override { Close(); }

  void Open() override {
    if (my_) return;
    MYSQL* m = Connect();
    my_ = m;
    // The server's id for this session is kept so that CancelStatement can name it in KILL QUERY.
    threadId_ = mysql_thread_id(m);
    mariaDb_ = std::string_view(mysql_get_server_info(m)).find("MariaDB") != std::string_view::npos;
    // A new session is taken to have no limit, so ApplyTimeout sends a SET only when a nonzero
    // limit is configured. A failing SET closes the session again, so Open never leaves it half
    // set up.
    appliedTimeout_ = std::chrono::seconds::zero();
    try {
      ApplyTimeout();
    } catch (...) {
      Close();
      throw;
    }
  }

  void Close() override {
    if (my_) mysql_close(my_);
    my_ = nullptr;
    // Zeroing the id makes a later CancelStatement return at once instead of killing a query on an
    // id that no longer belongs to this connection.
    threadId_ = 0;
  }

  // A session of its own asks the server to end the statement of this one.
  void CancelStatement() override {
    if (!threadId_) return;
    MYSQL* m = nullptr;
    try {
      // This opens a separate connection with the same connection string, because the owner's
      // handle is busy with the statement to be stopped. A failed KILL is ignored.
      m = Connect();
    } catch (const DacError&) {
      return;  // the stop that asked waits on; nothing else is to be done
    }
    const std::string kill = "KILL QUERY " + std::to_string(threadId_);
    mysql_real_query(m, kill.data(), kill.size());
    mysql_close(m);
  }

  bool Connected() const override { return my_ != nullptr; }

  bool Ping() override {
    if (!my_) return false;
    // When the ping fails the handle is closed, so Connected() turns false and the next Open
    // reconnects.
    if (mysql_ping(my_) == 0) return true;
    Close();
    return false;
  }

  ExecResult Execute(const std::string& sql, Params& params) override {
    Require();
    ApplyTimeout();
    const auto pieces = sqltext::Scan(sql, sqltext::Dialect::MySql);
    ExecResult out;
    // Without parameters the whole text goes through mysql_real_query, which may run several
    // statements because Connect asks for CLIENT_MULTI_STATEMENTS.
    if (!sqltext::HasParams(pieces)) {
      if (mysql_real_query(my_, sql.data(), sql.size()) != 0) Fail();
      CollectText(out);
      return out;
    }
    // Prepared statements take one statement each, so a parameterised text is split and each part
    // runs in order. Every part adds to the same ExecResult.
    for (const auto& statement : sqltext::SplitStatements(pieces)) RunPrepared(statement, params, out);
    return out;
  }

  // The parameter list from information_schema.PARAMETERS; every value travels in a user variable
  // (@qv_p1...) set by a bound SET, so the CALL text holds only the checked name and the variables, and
  // output values are read from the variables once every result set of the CALL is read.
  ExecResult ExecProc(const std::string& name, Params& params) override {
    auto parts = SplitProcedureName(name);
    for (auto& part : parts) part.quoted = true;  // "#" would start a comment in a bare name
    if (parts.size() > 2) throw DacError("'" + name + "' is not a valid procedure name");
    Require();
    Params query;
    // A NULL schema makes COALESCE fall back to the session's current database.
    query["schema"].value = parts.size() == 2 ? Value::Text(parts[0].name) : Value::Null();
    query["name"].value = Value::Text(parts.back().name);
    const ExecResult catalogue = Execute(
        "SELECT PARAMETER_NAME, PARAMETER_MODE FROM information_schema.PARAMETERS "
        "WHERE SPECIFIC_SCHEMA = COALESCE(:schema, DATABASE()) AND SPECIFIC_NAME = :name "
        "AND ROUTINE_TYPE = 'PROCEDURE' AND ORDINAL_POSITION > 0 ORDER BY ORDINAL_POSITION",
        query);
    std::vector<Param> list;
    if (!catalogue.resultSets.empty())
      for (const auto& row : catalogue.resultSets.front().rows) {
        Param p;
        p.name = row[0].AsString();
        const std::string mode = row[1].AsString();
        p.direction = mode == "OUT"     ? ParamDirection::Output
                      : mode == "INOUT" ? ParamDirection::InputOutput
                                        : ParamDirection::Input;
        list.push_back(std::move(p));
      }
    // The catalogue gives the procedure's parameters in declared order; BindProcedureParams
    // matches them with the caller's params.
    list = BindProcedureParams(std::move(list), params);

    std::string set, call, read;
    Params values;
    for (size_t k = 0; k < list.size(); ++k) {
      const std::string var = "@qv_p" + std::to_string(k + 1), value = "v" + std::to_string(k + 1);
      set += (k ? ", " : "SET ") + var + " = :" + value;
      // For two parameters the texts become "SET @qv_p1 = :v1, @qv_p2 = :v2" and "CALL ...(@qv_p1,
      // @qv_p2)". With the second one OUT, the read becomes "SELECT @qv_p2". OUT variables are set
      // to NULL, so a value left from an earlier call on this session cannot leak in.
      values[value].value = list[k].direction == ParamDirection::Output ? Value::Null() : list[k].value;
      call += (k ? ", " : "") + var;
      if (list[k].direction != ParamDirection::Input) read += (read.empty() ? "SELECT " : ", ") + var;
    }
    if (!set.empty()) Execute(set, values);
    Params none;
    ExecResult out = Execute("CALL " + QuotedProcedureName(parts, '`', '`') + "(" + call + ")", none);
    if (!read.empty()) {
      // This runs only after the CALL's Execute has read every result set, since the variables
      // hold the output values only once the procedure has finished.
      const ExecResult got = Execute(read, none);
      if (got.resultSets.empty() || got.resultSets.front().rows.empty())
        throw DacError("output parameters could not be read");
      const auto& row = got.resultSets.front().rows.front();
      size_t c = 0;
      for (Param& p : list)
        if (p.direction != ParamDirection::Input) p.value = row[c++];
    }
    StoreProcedureParams(params, list);
    return out;
  }

  void StartTransaction() override { Simple("START TRANSACTION"); }
  void Commit() override { Simple("COMMIT"); }
  void Rollback() override { Simple("ROLLBACK"); }
  // This reads the status flag from the server's last reply, so it reflects the state after the
  // most recent statement and needs no round trip.
  bool InTransaction() const override { return my_ && (my_->server_status & SERVER_STATUS_IN_TRANS) != 0; }
  std::string ProviderName() const override { return "MySQL"; }

  // The client library knows the session's character set and NO_BACKSLASH_ESCAPES.
  std::string EscapeStringLiteral(const std::string& text) const override {
    if (!my_) throw DacError("Connection is not opened");
    // The output buffer holds 2n + 1 bytes, enough if every byte is escaped plus the terminator
    // the client library writes; the resize then trims it to the returned length.
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n = mysql_real_escape_string(my_, out.data(), text.data(), text.size());
    if (n == static_cast<unsigned long>(-1)) throw DacError(mysql_error(my_));
    out.resize(n);
    return out;
  }

 private:
  void Require() {
    if (!my_) throw DacError("Connection is not opened");
  }

  [[noreturn]] void Fail() {
    // The code and text are read before Close, because Close frees the handle they come from.
    const unsigned err = mysql_errno(my_);
    std::string m = mysql_error(my_);
    if (ConnectionLost(err)) Close();
    throw DacError(FailureText(err, m));
  }

  std::string FailureText(unsigned err, const std::string& serverText) const {
    if (StatementTimedOut(err)) return StatementTimeoutText(StatementTimeout());
    return serverText.empty() ? "MySQL statement failed" : serverText;
  }

  MYSQL* Connect() const {
    MYSQL* m = mysql_init(nullptr);
    if (!m) throw DacError("out of memory");
    const std::string host = cs_.Get("Server", "localhost");
    const std::string db = cs_.Get("Database");
    // "Username" is read only when "User ID" is absent. A missing or unparsable "Connection
    // Timeout", or one of 0, becomes 15 seconds.
    const std::string user = cs_.Get("User ID", cs_.Get("Username"));
    const std::string password = cs_.Get("Password");
    const unsigned port = static_cast<unsigned>(std::atoi(cs_.Get("Port", "3306").c_str()));
    unsigned timeout = static_cast<unsigned>(std::atoi(cs_.Get("Connection Timeout", "15").c_str()));
    if (timeout == 0) timeout = 15;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(),
                            db.empty() ? nullptr : db.c_str(), port, nullptr,
                            CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
      std::string e = mysql_error(m);
      mysql_close(m);
      throw DacError(e);
    }
    return m;
  }

  // The session variable of the limit: MariaDB's max_statement_time (every statement), else MySQL's
  // max_execution_time (queries only).
  void ApplyTimeout() {
    const std::chrono::seconds limit = StatementTimeout();
    if (limit == appliedTimeout_) return;
    const std::string set = mariaDb_
                                ? "SET SESSION max_statement_time = " + std::to_string(limit.count())
                                : "SET SESSION max_execution_time = " + std::to_string(limit.count() * 1000);
    Simple(set.c_str());
    // The limit is recorded only after the SET succeeds, so a failed SET is retried before the
    // next statement.
    appliedTimeout_ = limit;
  }

  void Simple(const char* sql) {
    Require();
    if (mysql_query(my_, sql) != 0) Fail();
  }

  // Every result of a text sent with mysql_real_query, in order; a failing statement ends the run.
  void CollectText(ExecResult& out) {
    for (;;) {
      // mysql_use_result streams rows from the server instead of buffering the whole result, so
      // the row guard sees each row before the next one is read.
      MYSQL_RES* res = mysql_use_result(my_);
      if (res) {
        ResultSet rs;
        const unsigned cols = mysql_num_fields(res);
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        std::vector<enum_field_types> types(cols);
        for (unsigned c = 0; c < cols; ++c) {
          rs.fields.push_back(MyField(fields[c]));
          types[c] = fields[c].type;
        }
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          unsigned long* lengths = mysql_fetch_lengths(res);
          std::vector<Value> values;
          values.reserve(cols);
          for (unsigned c = 0; c < cols; ++c)
            values.push_back(CellValue(rs.fields[c], types[c], row[c], lengths[c]));
          rs.rows.push_back(std::move(values));
          if (!RowTaken(rs.rows.back())) {
            // Freeing the result reads what the server still sends, so the statement is stopped first;
            // what the text holds after it is not run.
            CancelStatement();
            mysql_free_result(res);
            Close();
            throw RowRefused();
          }
        }
        // A fetch loop can end on an error instead of at the end of the rows; the errno tells them
        // apart.
        const bool failed = mysql_errno(my_) != 0;
        if (failed) {
          const unsigned err = mysql_errno(my_);
          std::string m = mysql_error(my_);
          mysql_free_result(res);
          if (ConnectionLost(err)) Close();
          throw DacError(FailureText(err, m));
        }
        mysql_free_result(res);
        out.resultSets.push_back(std::move(rs));
      } else if (mysql_field_count(my_) == 0) {
        const my_ulonglong n = mysql_affected_rows(my_);
        if (n != static_cast<my_ulonglong>(-1)) out.rowsAffected += static_cast<int64_t>(n);
      } else {
        Fail();
      }
      // -1 means no more results, 0 means another result follows, and a positive value means the
      // next statement failed.
      const int next = mysql_next_result(my_);
      if (next == -1) return;
      if (next > 0) Fail();
    }
  }

  void RunPrepared(const std::vector<Piece>& statement, Params& params, ExecResult& out) {
    std::string text;
    std::vector<const Param*> bound;
    for (const Piece& p : statement) {
      if (!p.param) {
        text += p.text;
        continue;
      }
      // Each named parameter becomes a '?', and bound keeps the matching Param in placeholder
      // order. A name not found in params is bound as NULL.
      text += '?';
      bound.push_back(params.Find(p.text));
    }
    MYSQL_STMT* st = mysql_stmt_init(my_);
    if (!st) Fail();
    struct Closer {
      MYSQL_STMT* st;
      ~Closer() { mysql_stmt_close(st); }
    } closer{st};
    const auto failStmt = [&]() {
      const unsigned err = mysql_stmt_errno(st);
      std::string m = mysql_stmt_error(st);
      if (ConnectionLost(err)) {
        mysql_stmt_close(st);
        closer.st = nullptr;
        Close();
      }
      throw DacError(FailureText(err, m));
    };
    if (mysql_stmt_prepare(st, text.data(), text.size()) != 0) failStmt();

    std::vector<MYSQL_BIND> binds(bound.size());
    // These vectors are sized before binding, so the buffer and length pointers handed to the
    // client stay valid until execute.
    std::vector<std::string> texts(bound.size());
    std::vector<long long> ints(bound.size());
    std::vector<unsigned long> lengths(bound.size());
    for (size_t k = 0; k < bound.size(); ++k) {
      MYSQL_BIND& b = binds[k];
      std::memset(&b, 0, sizeof b);
      const Param* p = bound[k];
      if (!p || p->value.IsNull()) {
        b.buffer_type = MYSQL_TYPE_NULL;
        continue;
      }
      if (p->value.kind() == Value::Kind::Int || p->value.kind() == Value::Kind::Bool) {
        // Int and Bool go as 64-bit integers, with a Bool as 1 or 0. Every other kind except Blob
        // goes as its text form from ParamText, and the server converts it.
        ints[k] = p->value.kind() == Value::Kind::Bool ? (p->value.AsBool() ? 1 : 0) : p->value.AsInt64();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[k];
        continue;
      }
      texts[k] = p->value.kind() == Value::Kind::Blob ? p->value.Bytes() : sqltext::ParamText(p->value);
      lengths[k] = texts[k].size();
      b.buffer_type = p->value.kind() == Value::Kind::Blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
      b.buffer = texts[k].data();
      b.buffer_length = lengths[k];
      b.length = &lengths[k];
    }
    if (!binds.empty() && mysql_stmt_bind_param(st, binds.data())) failStmt();
    if (mysql_stmt_execute(st) != 0) failStmt();

    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    // Without result metadata the statement returned no rows, so only its affected-row count is
    // added.
    if (!meta) {
      const my_ulonglong n = mysql_stmt_affected_rows(st);
      if (n != static_cast<my_ulonglong>(-1)) out.rowsAffected += static_cast<int64_t>(n);
      return;
    }
    ResultSet rs;
    const unsigned cols = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<enum_field_types> types(cols);
    for (unsigned c = 0; c < cols; ++c) {
      rs.fields.push_back(MyField(fields[c]));
      types[c] = fields[c].type;
    }
    mysql_free_result(meta);
    std::vector<MYSQL_BIND> rb(cols);
    // Every cell is fetched as text into 256 bytes, except BIT, which keeps its raw bytes for
    // CellValue. Longer cells are fetched again below.
    std::vector<std::string> buffers(cols, std::string(256, '\0'));
    std::vector<unsigned long> rlen(cols);
    std::vector<my_bool> nulls(cols);
    for (unsigned c = 0; c < cols; ++c) {
      std::memset(&rb[c], 0, sizeof rb[c]);
      rb[c].buffer_type = types[c] == MYSQL_TYPE_BIT ? MYSQL_TYPE_BIT : MYSQL_TYPE_STRING;
      rb[c].buffer = buffers[c].data();
      rb[c].buffer_length = buffers[c].size();
      rb[c].length = &rlen[c];
      rb[c].is_null = &nulls[c];
    }
    if (mysql_stmt_bind_result(st, rb.data())) failStmt();
    for (;;) {
      const int r = mysql_stmt_fetch(st);
      // MYSQL_DATA_TRUNCATED also falls through here; the cells that did not fit are fetched whole
      // below.
      if (r == MYSQL_NO_DATA) break;
      if (r == 1) failStmt();
      std::vector<Value> values;
      values.reserve(cols);
      for (unsigned c = 0; c < cols; ++c) {
        if (nulls[c]) {
          values.push_back(Value::Null());
          continue;
        }
        std::string cell;
        // The length reported is the cell's full length. A 300-byte cell exceeds the 256-byte
        // buffer, so column c is fetched again into a 300-byte string.
        if (rlen[c] > buffers[c].size()) {
          cell.assign(rlen[c], '\0');
          MYSQL_BIND one;
          std::memset(&one, 0, sizeof one);
          one.buffer_type = rb[c].buffer_type;
          one.buffer = cell.data();
          one.buffer_length = cell.size();
          unsigned long got = 0;
          one.length = &got;
          if (mysql_stmt_fetch_column(st, &one, c, 0)) failStmt();
        } else {
          cell.assign(buffers[c].data(), rlen[c]);
        }
        values.push_back(CellValue(rs.fields[c], types[c], cell.data(), cell.size()));
      }
      rs.rows.push_back(std::move(values));
      if (!RowTaken(rs.rows.back())) {
        CancelStatement();  // closing the statement reads the rows still coming
        throw RowRefused();
      }
    }
    out.resultSets.push_back(std::move(rs));
    // Further results of the statement, such as a CALL's status result, are read and dropped so
    // that the connection is ready for the next command.
    while (mysql_stmt_next_result(st) == 0) {
    }
  }

  ConnectionString cs_;
  MYSQL* my_ = nullptr;
  // This is atomic because CancelStatement may read it from another thread while Open or Close
  // writes it.
  std::atomic<unsigned long> threadId_{0};  // the server's id of the session, for CancelStatement
  // This chooses which session variable ApplyTimeout sets; it is taken from the server's version
  // text at Open.
  bool mariaDb_ = false;
  // This is the limit the open session is known to have, compared against StatementTimeout()
  // before each statement.
  std::chrono::seconds appliedTimeout_{0};
};

}  // namespace

std::unique_ptr<Connection> CreateMySqlConnection(const ConnectionString& cs) {
  return std::make_unique<MySqlConnection>(cs);
}

}  // namespace dac
