// A query component on a connection, used the way the desk and the data module use theirs: set the SQL
// text, set named parameters, then ExecSQL() or Open() and read fields by name while moving through the
// rows. A list query is shared by every view of its list: views subscribe to Changed() and follow each
// reload, whichever view triggered it.
#pragma once

#include <functional>
#include <string>

#include "dac/Dac.h"

namespace dac {

class Query {
 public:
  explicit Query(Connection* connection = nullptr, std::string sql = "");

  Connection* GetConnection() const { return connection_; }

  const std::string& SQL() const { return sql_; }
  void SetSQL(const std::string& sql);  // closes the query and clears the parameters
  void ClearSQL() { SetSQL(""); }

  Params& params() { return params_; }
  void SetParam(const std::string& name, const std::string& text) { params_[name].value = Value::Text(text); }
  void SetParam(const std::string& name, Value v) { params_[name].value = std::move(v); }

  // Runs the text; throws DacError. The first result set, if any, is kept open.
  void ExecSQL();
  // Runs the text and opens its first result set; throws DacError(kNoRowsMessage) when none comes back.
  void Open();
  void Close();
  // Close and Open with the same text and parameters (a list's refresh).
  void Refresh();

  bool Active() const { return active_; }
  int64_t RowsAffected() const { return rowsAffected_; }
  const ResultSet& Data() const { return active_ ? all_.resultSets.front() : EmptyResult(); }
  const ExecResult& Results() const { return all_; }

  // Cursor.
  void First() { row_ = 0; }
  void Next() { ++row_; }
  bool Eof() const { return !active_ || row_ >= static_cast<int64_t>(Data().rows.size()); }
  int64_t RecNo() const { return row_; }
  void SetRecNo(int64_t row) { row_ = row; }
  int64_t RecordCount() const { return active_ ? static_cast<int64_t>(Data().rows.size()) : 0; }

  // Field of the current row by name (without regard to case); throws DacError when the name is unknown
  // or there is no current row.
  const Value& FieldByName(const std::string& name) const;
  bool HasField(const std::string& name) const { return Data().FieldIndex(name) >= 0; }

  // Views of a shared list: `changed` is called after every Open, Refresh and Close, and `aboutToChange`
  // (when given) right before the rows and fields of that change are replaced, while the old ones can
  // still be read; each aboutToChange call is followed by one changed call.
  using Listener = std::function<void()>;
  int Subscribe(Listener changed, Listener aboutToChange = {});
  void Unsubscribe(int token);

 private:
  struct Subscriber {
    int token;
    Listener changed;
    Listener aboutToChange;
  };
  void Run(bool needRows);
  void Notify(Listener Subscriber::*which);
  void Reset(ExecResult results);
  static const ResultSet& EmptyResult();

  Connection* connection_;
  std::string sql_;
  Params params_;
  ExecResult all_;  // the current rows are its first result set
  bool active_ = false;
  int64_t row_ = 0;
  int64_t rowsAffected_ = 0;
  int nextToken_ = 1;
  std::vector<Subscriber> listeners_;
};

}  // namespace dac
