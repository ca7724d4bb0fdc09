/*
 * Implements the PostgreSQL provider of the data-access layer on libpq, as a Connection that
 * connects only in Open() and is built by CreatePostgresConnection. Execute() either sends the
 * text unchanged or rewrites each statement's ":Name" parameters to numbered placeholders, and
 * Collect() then reads every result in single-row mode into result sets and a summed row count.
 * Column types come from PgField by type OID and cells are parsed from libpq's text form. ExecProc
 * looks a routine up in pg_proc and runs it through Execute(). Transactions and the timeout use
 * Simple(), and a session the server reports lost is closed so that the next Open() reconnects.
 */
#include "dac/PostgresProvider.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dac/DacDetail.h"
#include "dac/ProcedureName.h"
#include "dac/SqlText.h"

namespace dac {

namespace {

using sqltext::Piece;

// Strips the trailing newlines and blanks that libpq leaves on its messages.
std::string TrimMessage(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Prefers the result's primary diagnostic field, then the result's full message, then the
// connection's message, so a null result still yields text.
std::string ResultMessage(const PGresult* r, PGconn* c) {
  if (r) {
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary && *primary) return primary;
    const char* m = PQresultErrorMessage(r);
    if (m && *m) return TrimMessage(m);
  }
  return TrimMessage(PQerrorMessage(c));
}

FieldDef PgField(const PGresult* r, int col) {
  FieldDef f;
  f.name = PQfname(r, col);
  const Oid type = PQftype(r, col);
  const int mod = PQfmod(r, col);
  // Maps by the column's type OID; any OID not listed falls to ftWideMemo, so an unknown type is
  // still read as text.
  switch (type) {
    case 16:
      f.type = FieldType::ftBoolean;
      break;
    case 17:
      f.type = FieldType::ftBlob;
      break;
    case 18:
      f.type = FieldType::ftFixedWideChar;
      f.size = 1;
      break;
    case 20:
      f.type = FieldType::ftLargeint;
      break;
    case 21:
      f.type = FieldType::ftSmallint;
      break;
    case 23:
      f.type = FieldType::ftInteger;
      break;
    case 26:
      f.type = FieldType::ftLongWord;
      break;
    case 700:
    case 701:
      f.type = FieldType::ftFloat;
      break;
    case 790:
      f.type = FieldType::ftCurrency;
      break;
    case 1042:
      // The modifier here is the declared length plus 4: mod 14 gives a size of 10, and a modifier
      // of 4 or less (no length) becomes a memo.
      f.type = mod > 4 ? FieldType::ftFixedWideChar : FieldType::ftWideMemo;
      f.size = mod > 4 ? mod - 4 : 0;
      break;
    case 1043:
      f.type = mod > 4 ? FieldType::ftWideString : FieldType::ftWideMemo;
      f.size = mod > 4 ? mod - 4 : 0;
      break;
    case 1082:
      f.type = FieldType::ftDate;
      break;
    case 1083:
    case 1266:
      f.type = FieldType::ftTime;
      break;
    case 1114:
    case 1184:
      f.type = FieldType::ftDateTime;
      break;
    case 1700:
      // The modifier is 4 plus two 16-bit halves: mod 655366 gives 655362, whose high half is 10
      // and low half is 2, and these are passed to SetDecimal in that order. A modifier below 4
      // (no declared precision) leaves ftFMTBcd.
      if (mod >= 4) {
        sqltext::SetDecimal(f, ((mod - 4) >> 16) & 0xFFFF, (mod - 4) & 0xFFFF);
      } else {
        f.type = FieldType::ftFMTBcd;
      }
      break;
    case 2950:
      f.type = FieldType::ftGuid;
      f.size = 38;
      break;
    default:
      f.type = FieldType::ftWideMemo;
  }
  return f;
}

// Gives the value of one hexadecimal digit in either case, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in its text form: "\x" and hexadecimal digits (the server's default output).
std::string ByteaBytes(const char* s, int len) {
  // Hex form, two digits per byte: "\x4142" (len 6) reads '4','1' at i=2 and '4','2' at i=4,
  // giving the two bytes 0x41 and 0x42.
  if (len >= 2 && s[0] == '\\' && s[1] == 'x') {
    std::string out;
    out.reserve(static_cast<size_t>(len - 2) / 2);
    for (int i = 2; i + 1 < len; i += 2) out += static_cast<char>(Hex(s[i]) * 16 + Hex(s[i + 1]));
    return out;
  }
  size_t n = 0;
  // Any other form is the older escape format, which libpq decodes into memory that must be
  // released with PQfreemem after the copy.
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(s), &n);
  std::string out(reinterpret_cast<char*>(raw), n);
  PQfreemem(raw);
  return out;
}

Value CellValue(const PGresult* r, int row, int col, FieldType type) {
  // NULL is checked first, because libpq returns an empty string for a NULL cell.
  if (PQgetisnull(r, row, col)) return Value::Null();
  const char* s = PQgetvalue(r, row, col);
  const int len = PQgetlength(r, row, col);
  if (type == FieldType::ftBlob) return Value::Blob(ByteaBytes(s, len));
  // The length from PQgetlength bounds the view, so the text is not read up to a terminator.
  return sqltext::FromText(type, std::string_view(s, static_cast<size_t>(len)));
}

class PostgresConnection : public Connection {
 public:
  explicit PostgresConnection(const ConnectionString& cs) : cs_(cs) {}
  ~PostgresConnection() override { Close(); }

  void Open() override {
    // Opening an open connection does nothing, so it keeps its session.
    if (conn_) return;
    const std::string host = cs_.Get("Server", "localhost");
    const std::string port = cs_.Get("Port", "5432");
    const std::string db = cs_.Get("Database");
    const std::string user = cs_.Get("User ID", cs_.Get("Username"));
    const std::string password = cs_.Get("Password");
    const std::string timeout = cs_.Get("Connection Timeout", "15");
    // The limit as the session's own setting: a SET would be undone by the rollback of a transaction.
    std::string options = "-c DateStyle=ISO,YMD -c IntervalStyle=iso_8601";
    // The limit is sent in milliseconds: 30 seconds becomes statement_timeout=30000. A limit of 0
    // sends nothing and keeps the server's setting.
    const std::chrono::seconds limit = StatementTimeout();
    if (limit.count() > 0) options += " -c statement_timeout=" + std::to_string(limit.count() * 1000);
    std::vector<const char*> keys = {"host",
                                     "port",
                                     "user",
                                     "password",
                                     "connect_timeout",
                                     "client_encoding",
                                     "options",
                                     "application_name"};
    std::vector<const char*> values = {host.c_str(),    port.c_str(), user.c_str(),    password.c_str(),
                                       timeout.c_str(), "UTF8",       options.c_str(), "QvServer"};
    // dbname is added only when given, so an empty Database leaves the choice to libpq's defaults.
    if (!db.empty()) {
      keys.push_back("dbname");
      values.push_back(db.c_str());
    }
    // libpq reads the keys and values as parallel arrays ending in a null pair. With expand_dbname
    // 0 no value is parsed as a connection string.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* c = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!c) throw DacError("out of memory");
    // A failed connection still has to be finished, and its message is taken before PQfinish frees
    // it.
    if (PQstatus(c) != CONNECTION_OK) {
      std::string m = TrimMessage(PQerrorMessage(c));
      PQfinish(c);
      throw DacError(m);
    }
    conn_ = c;
    // The cancel object lets CancelStatement interrupt a running query without using the
    // connection itself.
    cancel_ = PQgetCancel(c);
    // Records the limit that Open already set, so that ApplyTimeout sends a SET only when the
    // limit later changes.
    appliedTimeout_ = limit;
  }

  void Close() override {
    // Frees the cancel object before the connection and nulls both, so repeated calls, including
    // the one from the destructor, are harmless.
    if (cancel_) PQfreeCancel(cancel_);
    cancel_ = nullptr;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

  void CancelStatement() override {
    // Set before the cancel is sent, so that FailureText can tell this cancel from a timeout that
    // has the same SQLSTATE. The error text from PQcancel is discarded.
    cancelRequested_ = true;
    char error[256];
    if (cancel_) PQcancel(cancel_, error, sizeof error);
  }

  bool Connected() const override { return conn_ != nullptr; }

  bool Ping() override {
    if (!conn_) return false;
    // An empty query answers PGRES_EMPTY_QUERY on a live session. On any other answer the
    // connection is closed, so the next Open reconnects.
    PGresult* r = PQexec(conn_, "");
    const bool ok = r && PQresultStatus(r) == PGRES_EMPTY_QUERY && PQstatus(conn_) == CONNECTION_OK;
    PQclear(r);
    if (!ok) Close();
    return ok;
  }

  ExecResult Execute(const std::string& sql, Params& params) override {
    Require();
    ApplyTimeout();
    // Clears any earlier cancel so that a later timeout of this call is reported as a timeout.
    cancelRequested_ = false;
    const auto pieces = sqltext::Scan(sql, sqltext::Dialect::Postgres);
    ExecResult out;
    // Without parameters the whole text goes in one PQsendQuery, which may hold several
    // statements, and Collect gathers all their results.
    if (!sqltext::HasParams(pieces)) {
      if (!PQsendQuery(conn_, sql.c_str())) Fail(nullptr);
      Collect(out);
      return out;
    }
    // With parameters each statement is sent and collected before the next, so a failure throws
    // and the statements after it are not sent.
    for (const auto& statement : sqltext::SplitStatements(pieces)) {
      std::string text;
      std::vector<std::string> names;
      for (const Piece& p : statement) {
        if (!p.param) {
          text += p.text;
          continue;
        }
        size_t index = 0;
        while (index < names.size() && !detail::EqualsNoCase(names[index], p.text)) ++index;
        if (index == names.size()) names.push_back(p.text);
        text += "$" + std::to_string(index + 1);
      }
      std::vector<std::string> texts(names.size());
      std::vector<const char*> values(names.size());
      std::vector<int> lengths(names.size()), formats(names.size());
      for (size_t k = 0; k < names.size(); ++k) {
        const Param* p = params.Find(names[k]);
        // A name missing from params, or a null value, is bound as SQL NULL.
        if (!p || p->value.IsNull()) {
          values[k] = nullptr;
          continue;
        }
        // Blobs are sent in binary format (1) with their byte length; other values are sent as
        // text in format 0, the zero the vectors start with.
        if (p->value.kind() == Value::Kind::Blob) {
          texts[k] = p->value.Bytes();
          formats[k] = 1;
        } else {
          texts[k] = sqltext::ParamText(p->value);
        }
        values[k] = texts[k].data();
        lengths[k] = static_cast<int>(texts[k].size());
      }
      // Null parameter types let the server infer each type, and the final 0 asks for text
      // results, which CellValue parses.
      if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(names.size()), nullptr, values.data(),
                             lengths.data(), formats.data(), 0))
        Fail(nullptr);
      Collect(out);
    }
    return out;
  }

  // The parameter list from pg_proc (the first routine of the name when it is overloaded). A procedure is
  // run with CALL, a function with SELECT * FROM; values are bound as text and cast to the parameter's
  // type. The row that CALL answers, and the one row of a function with output parameters that returns
  // no set, give the output values instead of a result set.
  ExecResult ExecProc(const std::string& name, Params& params) override {
    auto parts = SplitProcedureName(name);
    Require();
    // Quotes every part after folding unquoted ones to lower case, so the catalogue comparison and
    // the final call match the server's own folding.
    for (auto& part : parts) {
      if (!part.quoted)  // the server folds a bare name to lower case
        for (char& ch : part.name)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      part.quoted = true;
    }
    Params query;
    // An empty schema makes the catalogue query match only routines visible on the search path.
    query["schema"].value = Value::Text(parts.size() >= 2 ? parts[parts.size() - 2].name : "");
    query["name"].value = Value::Text(parts.back().name);
    const ExecResult catalogue = Execute(
        "SELECT p.oid::int8, p.prokind::text, p.proretset, p.prorettype = 'pg_catalog.void'::regtype, "
        "a.ord::int4, "
        "COALESCE(p.proargnames[a.ord], ''), COALESCE(p.proargmodes[a.ord]::text, 'i'), format_type(a.typ, "
        "NULL) "
        "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
        "LEFT JOIN LATERAL unnest(COALESCE(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY AS "
        "a(typ, ord) "
        "ON true WHERE p.proname = :name AND p.prokind IN ('f', 'p') AND CASE WHEN :schema = '' "
        "THEN pg_catalog.pg_function_is_visible(p.oid) ELSE n.nspname = :schema END ORDER BY p.oid, a.ord",
        query);
    if (catalogue.resultSets.empty() || catalogue.resultSets.front().rows.empty())
      throw DacError("Stored procedure '" + name + "' not found");
    const auto& rows = catalogue.resultSets.front().rows;
    // Rows are ordered by oid, so the first row's oid picks one overload, and the loop stops at
    // the first row of another oid.
    const int64_t oid = rows.front()[0].AsInt64();
    const bool procedure = rows.front()[1].AsString() == "p";
    const bool returnsSet = rows.front()[2].AsBool();
    const bool returnsVoid = rows.front()[3].AsBool();
    std::vector<Param> list;
    std::vector<std::string> types;
    for (const auto& row : rows) {
      if (row[0].AsInt64() != oid) break;
      // The LEFT JOIN yields one row with a null ordinal for a routine without arguments.
      if (row[4].IsNull()) continue;  // no arguments
      const std::string mode = row[6].AsString();
      if (mode == "t") continue;  // a column of the returned table
      Param p;
      p.name = row[5].AsString();
      // An unnamed argument is called "$" plus its position, for example "$2".
      if (p.name.empty()) p.name = "$" + row[4].AsString();
      p.direction = mode == "o"   ? ParamDirection::Output
                    : mode == "b" ? ParamDirection::InputOutput
                                  : ParamDirection::Input;
      list.push_back(std::move(p));
      types.push_back(row[7].AsString());
    }
    list = BindProcedureParams(std::move(list), params);

    std::string args;
    Params values;
    bool outputs = false;
    for (size_t k = 0; k < list.size(); ++k) {
      const bool output = list[k].direction == ParamDirection::Output;
      outputs = outputs || list[k].direction != ParamDirection::Input;
      // A procedure gets NULL::type in the place of each output argument. A function's output
      // arguments are left out of the call.
      if (output && !procedure) continue;  // a function's output parameters are its result columns
      if (!args.empty()) args += ", ";
      if (output) {
        args += "NULL::" + types[k];
        continue;
      }
      // Values are bound as :v1, :v2, ... by list position and cast to the catalogue type, since
      // they are sent as text.
      const std::string value = "v" + std::to_string(k + 1);
      args += ":" + value + "::" + types[k];
      values[value].value = list[k].value;
    }
    const std::string callee = QuotedProcedureName(parts, '"', '"') + "(" + args + ")";
    ExecResult out = Execute((procedure ? "CALL " : "SELECT * FROM ") + callee, values);
    // The first result set is taken as the row of output values and removed from the result. Its
    // columns are assigned in order to each non-input parameter, as long as columns remain.
    if ((procedure || (outputs && !returnsSet)) && !out.resultSets.empty()) {
      const ResultSet row = std::move(out.resultSets.front());
      out.resultSets.erase(out.resultSets.begin());
      size_t c = 0;
      for (Param& p : list)
        if (p.direction != ParamDirection::Input && !row.rows.empty() && c < row.rows.front().size())
          p.value = row.rows.front()[c++];
    } else if (!procedure && returnsVoid) {
      out.resultSets.clear();
    }
    StoreProcedureParams(params, list);
    return out;
  }

  void StartTransaction() override { Simple("BEGIN"); }

  void Commit() override {
    Require();
    // In a failed transaction the server would end a COMMIT with a rollback, so the rollback is
    // explicit and the caller gets an error.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      Simple("ROLLBACK");
      throw DacError("The transaction was rolled back: a statement of it failed");
    }
    Simple("COMMIT");
  }

  void Rollback() override { Simple("ROLLBACK"); }

  bool InTransaction() const override {
    if (!conn_) return false;
    const auto s = PQtransactionStatus(conn_);
    // A failed transaction still counts as open until it is rolled back.
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
  }

  std::string ProviderName() const override { return "PostgreSQL"; }

  // libpq knows the session's encoding and standard_conforming_strings. It would stop at a NUL, which no
  // PostgreSQL text can hold: refused rather than cut.
  std::string EscapeStringLiteral(const std::string& text) const override {
    if (!conn_) throw DacError("Connection is not opened");
    if (text.find('\0') != std::string::npos) throw DacError("A text value cannot hold a NUL character");
    // libpq needs room for twice the input plus a terminator. The returned count excludes the
    // terminator, which the resize then drops.
    std::string out(text.size() * 2 + 1, '\0');
    int error = 0;
    const size_t n = PQescapeStringConn(conn_, out.data(), text.data(), text.size(), &error);
    if (error) throw DacError(TrimMessage(PQerrorMessage(conn_)));
    out.resize(n);
    return out;
  }

 private:
  void Require() {
    if (!conn_) throw DacError("Connection is not opened");
  }

  // A limit changed on an open session is set once no transaction is open, for the reason of Open().
  void ApplyTimeout() {
    const std::chrono::seconds limit = StatementTimeout();
    // A limit that is unchanged, or one that comes while a transaction is open, is left for a
    // later call; appliedTimeout_ still holds the old value, so the SET is tried again.
    if (limit == appliedTimeout_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    Simple(("SET statement_timeout = " + std::to_string(limit.count() * 1000)).c_str());
    appliedTimeout_ = limit;
  }

  // The server's text, unless the statement ran out of time: 57014 is also the SQLSTATE of a cancel.
  std::string FailureText(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // 57014 counts as a timeout only if no cancel was requested and a limit is set; otherwise the
    // server's own text is kept.
    if (state && std::string_view(state) == "57014" && !cancelRequested_ && StatementTimeout().count() > 0)
      return StatementTimeoutText(StatementTimeout());
    return ResultMessage(r, conn_);
  }

  [[noreturn]] void Fail(const PGresult* r) {
    // The message is read before Close, which frees the connection it comes from.
    std::string m = ResultMessage(r, conn_);
    if (PQstatus(conn_) != CONNECTION_OK) Close();
    throw DacError(m.empty() ? "PostgreSQL connection failed" : m);
  }

  void Simple(const char* sql) {
    Require();
    PGresult* r = PQexec(conn_, sql);
    // A null result is treated as a fatal error; only PGRES_COMMAND_OK counts as success.
    const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK) {
      std::string m = ResultMessage(r, conn_);
      PQclear(r);
      if (PQstatus(conn_) != CONNECTION_OK) Close();
      throw DacError(m);
    }
    PQclear(r);
  }

  // Reads every result of the statement(s) sent; the first failure is thrown once all are read.
  void Collect(ExecResult& out) {
    // Must come straight after the send: each row then arrives as its own PGRES_SINGLE_TUPLE, and
    // an empty PGRES_TUPLES_OK ends the set.
    PQsetSingleRowMode(conn_);
    std::string error;
    bool inSet = false;    // a single-row result set being filled
    bool refused = false;  // the row guard refused a row: the rest is read and dropped
    // Results are read until PQgetResult returns null, even after a refusal or an error, because
    // the connection takes no new command before that.
    while (PGresult* r = PQgetResult(conn_)) {
      if (refused) {
        PQclear(r);
        continue;
      }
      const auto st = PQresultStatus(r);
      if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
        // The fields are taken from the first result of a set only, and inSet marks the rows that
        // follow as belonging to it.
        if (!inSet) {
          ResultSet rs;
          const int cols = PQnfields(r);
          for (int c = 0; c < cols; ++c) rs.fields.push_back(PgField(r, c));
          out.resultSets.push_back(std::move(rs));
          inSet = true;
        }
        ResultSet& rs = out.resultSets.back();
        const int rows = PQntuples(r), cols = PQnfields(r);
        // Single-row mode hands one row at a time: reserving size + 1 for each would copy the set every row.
        if (rows > 1) rs.rows.reserve(rs.rows.size() + static_cast<size_t>(rows));
        for (int row = 0; row < rows; ++row) {
          std::vector<Value> values;
          values.reserve(static_cast<size_t>(cols));
          for (int c = 0; c < cols; ++c)
            values.push_back(CellValue(r, row, c, rs.fields[static_cast<size_t>(c)].type));
          rs.rows.push_back(std::move(values));
          // When the guard refuses a row, the statement is cancelled and the rest of its results
          // are drained and dropped; the refused row stays in the set.
          if (!RowTaken(rs.rows.back())) {
            refused = true;
            CancelStatement();
            break;
          }
        }
        if (st == PGRES_TUPLES_OK) inSet = false;
      } else if (st == PGRES_COMMAND_OK) {
        const char* n = PQcmdTuples(r);
        // Counts are added across statements. Commands without a count give an empty string and
        // add nothing.
        if (n && *n) out.rowsAffected += std::atoll(n);
      } else if (st == PGRES_EMPTY_QUERY) {
      } else if (error.empty()) {
        error = FailureText(r);
        if (error.empty()) error = "PostgreSQL statement failed";
      }
      PQclear(r);
    }
    // A lost session is closed so that the next Open reconnects. Its message is used only when no
    // statement failure was recorded.
    if (PQstatus(conn_) != CONNECTION_OK) {
      if (error.empty()) error = TrimMessage(PQerrorMessage(conn_));
      Close();
      if (error.empty()) error = "PostgreSQL connection lost";
    }
    // A refused row takes precedence over any error text.
    if (refused) throw RowRefused();
    if (!error.empty()) throw DacError(error);
  }

  ConnectionString cs_;
  PGconn* conn_ = nullptr;
  PGcancel* cancel_ = nullptr;
  // Atomic because CancelStatement sets it while Execute reads it.
  std::atomic<bool> cancelRequested_{false};
  std::chrono::seconds appliedTimeout_{0};
};

}  // namespace

// Only builds the object; no connection is made until Open().
std::unique_ptr<Connection> CreatePostgresConnection(const ConnectionString& cs) {
  return std::make_unique<PostgresConnection>(cs);
}

}  // namespace dac
