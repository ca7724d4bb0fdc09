// The data-access layer: one connection interface for every database kind the system talks to (the local
// SQLite file, and SQLite, MySQL/MariaDB, PostgreSQL and SQL Server named connections). A connection is
// made from a "Name=Value;..." connection string whose "Provider Name" picks the provider. Statements take
// named parameters (":BarCode"), bound as text or numbers, never pasted into the SQL text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dac {

// The failure of any data-access operation; what() is the engine's message.
class DacError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text of the failure of Open() on a statement that yields no result set.
inline constexpr const char* kNoRowsMessage = "SQL statement doesn't return rows";

// Text of the failure of a statement that ran past its connection's time limit ("语句执行超过 300
// 秒，已中止").
std::string StatementTimeoutText(std::chrono::seconds limit);

// The failure of a statement whose row guard refused a row (Connection::SetRowGuard): the caller that set
// the guard knows why and says so in its own words.
class RowRefused : public DacError {
 public:
  RowRefused() : DacError("a row of the result was refused while it was fetched") {}
};

// Field types, named as the JSON "meta" of the SQL endpoints reports them. The order is the one whose
// names DataSetToJson writes; do not reorder.
enum class FieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};
const char* FieldTypeName(FieldType t);

// One value of a parameter or a field. Dates and times travel as Double (days since 1899-12-30, the
// fraction the time of day) with kind Date/Time/DateTime.
class Value {
 public:
  enum class Kind { Null, Int, Float, Text, Blob, Bool, DateTime };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Int(int64_t v);
  static Value Float(double v);
  static Value Text(std::string v);
  static Value Blob(std::string bytes);
  static Value Bool(bool v);
  static Value DateTime(double days);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // Conversions as the desk reads fields: a NULL reads as "" or 0; text that is no number reads as 0
  // for AsFloat/AsInt64 (AsIntegerStrict throws).
  std::string AsString() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBool() const;
  // The value as a whole integer: Int, Bool, a Float without fraction, or a Text that is exactly an
  // integer (blanks around it allowed); anything else, NULL included, throws DacError.
  int64_t AsIntegerStrict() const;
  const std::string& Bytes() const { return text_; }  // Text and Blob

 private:
  Kind kind_ = Kind::Null;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

// Writes a double in the shortest general form with at most 15 significant digits ("12", "12.5").
std::string FormatFloat(double v);

// A field definition of a result set.
struct FieldDef {
  std::string name;
  FieldType type = FieldType::ftUnknown;
  int size = 0;       // characters for text, bytes for fixed binary; 0 when not known
  int precision = 0;  // digits, for BCD
  int scale = 0;      // decimal places, for BCD
};

// One result set, read fully into memory.
struct ResultSet {
  std::vector<FieldDef> fields;
  std::vector<std::vector<Value>> rows;

  // Index of a field by name, compared without regard to case; -1 when absent.
  int FieldIndex(const std::string& name) const;
};

enum class ParamDirection { Input, Output, InputOutput, Result };

struct Param {
  std::string name;  // without the leading ':'
  Value value;
  ParamDirection direction = ParamDirection::Input;
  FieldType type = FieldType::ftUnknown;  // for output parameters of stored procedures
};

// Parameters by name, compared without regard to case, in the order they were set.
class Params {
 public:
  Param& operator[](const std::string& name);  // adds an input parameter when absent
  const Param* Find(const std::string& name) const;
  Param* Find(const std::string& name);
  void Clear() { items_.clear(); }
  bool Empty() const { return items_.empty(); }
  std::vector<Param>& Items() { return items_; }
  const std::vector<Param>& Items() const { return items_; }

 private:
  std::vector<Param> items_;
};

// What one Execute call produced: every result set of the SQL text in order, and the rows affected by the
// statements that changed data (-1 when the engine does not tell).
struct ExecResult {
  std::vector<ResultSet> resultSets;
  int64_t rowsAffected = 0;
};

// A parsed "Name=Value;..." connection string. Names compare without regard to case; empty items (";;")
// are passed over.
class ConnectionString {
 public:
  ConnectionString() = default;
  explicit ConnectionString(const std::string& text);
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const;
  std::string Provider() const { return Get("Provider Name"); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::pair<std::string, std::string>> items_;
};

// One database connection. Not thread-safe: a connection belongs to one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;

  virtual void Open() = 0;   // throws DacError
  virtual void Close() = 0;  // never throws
  virtual bool Connected() const = 0;
  // Whether the server still answers (a network provider asks it); a dead connection is then closed.
  virtual bool Ping() { return Connected(); }

  // Runs one or more statements (separated as the engine allows) with named parameters. Output and
  // input-output parameters are updated in params.
  virtual ExecResult Execute(const std::string& sql, Params& params) = 0;

  // Calls a stored procedure by name with the given parameters; output parameters are updated in params,
  // result sets come back in the ExecResult.
  virtual ExecResult ExecProc(const std::string& name, Params& params) = 0;

  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // The provider this connection speaks ("SQLite", ...).
  virtual std::string ProviderName() const = 0;

  // The longest one statement of Execute or ExecProc may run (0: no limit); one past it fails with
  // StatementTimeoutText. Set before Open or between statements.
  void SetStatementTimeout(std::chrono::seconds limit) {
    if (limit < std::chrono::seconds::zero()) limit = std::chrono::seconds::zero();
    if (limit == statementTimeout_) return;
    statementTimeout_ = limit;
    StatementTimeoutChanged();
  }
  std::chrono::seconds StatementTimeout() const { return statementTimeout_; }

  // Shown every row as it is fetched, before the next one is read, so that a caller can bound what a
  // result holds while it arrives; false ends the statement and it fails with RowRefused. The engine is
  // asked to stop and what it still sends is dropped; a provider that cannot drop the rest of a text of
  // several statements without running them (MySQL) closes the connection instead. The guard is the
  // caller's and must outlive its use; null takes every row.
  using RowGuard = std::function<bool(const std::vector<Value>& row)>;
  void SetRowGuard(const RowGuard* guard) { rowGuard_ = guard; }

  // The one call that may come from another thread: ends the statement running on this connection as soon
  // as the engine allows (it fails with the engine's text). The caller makes sure that the connection is
  // neither opened nor closed meanwhile; a call while no statement runs does nothing lasting, except that
  // a server may end the next one if the call reaches it late.
  virtual void CancelStatement() {}

  // The content of a single-quoted string literal that reads back as text on this connection (the quotes
  // around it are the caller's): quotes doubled, unless the provider knows a server rule (a backslash
  // mode) that needs more. A server provider needs the connection open; throws DacError.
  virtual std::string EscapeStringLiteral(const std::string& text) const {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
      if (c == '\'') out += c;
      out += c;
    }
    return out;
  }

  // The thread the connection is kept to: the local database's connection belongs to the main thread, and
  // every open and statement on it checks that it comes from there, as a statement from another thread
  // would race the owner's on the same handle. A connection without an owner (a pooled one) may move
  // between threads. Set it before the connection is shared.
  void SetOwnerThread(std::thread::id owner) { owner_ = owner; }
  // Ends the program with a message on any other thread than the owner; the check stays in release
  // builds, where it costs a compare beside a statement.
  void CheckOwnerThread() const {
    if (owner_ != std::thread::id() && owner_ != std::this_thread::get_id()) OwnerThreadViolated();
  }

 protected:
  // The limit changed; a provider whose server keeps it applies it to an open session.
  virtual void StatementTimeoutChanged() {}

  // Whether the row guard takes the row just fetched.
  bool RowTaken(const std::vector<Value>& row) const {
    return !rowGuard_ || !*rowGuard_ || (*rowGuard_)(row);
  }

 private:
  [[noreturn]] void OwnerThreadViolated() const;

  std::chrono::seconds statementTimeout_{0};
  const RowGuard* rowGuard_ = nullptr;
  std::thread::id owner_;
};

// Makes a connection for the provider the string names ("SQLite", "MySQL", "PostgreSQL", "SQL Server");
// throws DacError for an unknown or missing provider. The connection is not opened.
std::unique_ptr<Connection> CreateConnection(const std::string& connectionString);

// Providers register themselves here; the SQLite provider is always present.
using ProviderFactory = std::function<std::unique_ptr<Connection>(const ConnectionString&)>;
void RegisterProvider(const std::string& providerName, ProviderFactory factory);

}  // namespace dac
