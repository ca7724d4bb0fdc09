// The query component. Behaviour beyond Query.h:
// - Open() and ExecSQL() always run the text again, also on an active query (which is closed first);
//   Refresh() runs it again and keeps the cursor on the same row number, or the last row when fewer rows
//   come back. Open() and ExecSQL() put the cursor on the first row.
// - Open() of a text that yields no result set runs every statement of it (the changes stay, and
//   RowsAffected() and Results() tell what happened) and then throws DacError(kNoRowsMessage), leaving
//   the query closed. This is what the commercial layer does and what the SQL endpoints rely on.
// - A failing run leaves the query closed, with RowsAffected() 0.
// - Listeners are called after a run that opened the query (Open, Refresh, ExecSQL with a result set) and
//   after every change from active to closed (Close, SetSQL, and a run on an active query that failed or
//   gave no result set). Close() of a closed query calls nobody. A listener may subscribe or unsubscribe
//   while being called; one unsubscribed during a round is not called in that round. Exceptions of
//   listeners reach the caller.
// - A query without a connection, or on a connection that is not open, throws DacError when run, and its
//   state is left unchanged.
#include "dac/Query.h"

#include <algorithm>
#include <utility>

namespace dac {

Query::Query(Connection* connection, std::string sql) : connection_(connection), sql_(std::move(sql)) {}

void Query::SetSQL(const std::string& sql) {
  Close();
  sql_ = sql;
  params_.Clear();
}

void Query::ExecSQL() {
  row_ = 0;
  Run(false);
}

void Query::Open() {
  row_ = 0;
  Run(true);
}

void Query::Refresh() {
  Run(true);
}

void Query::Close() {
  if (!active_) {
    Reset(ExecResult());
    return;
  }
  Notify(&Subscriber::aboutToChange);
  Reset(ExecResult());
  Notify(&Subscriber::changed);
}

// The query's state from a run's results: open on the first result set when there is one. The rows are
// kept once, in the results, never copied.
void Query::Reset(ExecResult results) {
  all_ = std::move(results);
  active_ = !all_.resultSets.empty();
  const int64_t count = active_ ? static_cast<int64_t>(all_.resultSets.front().rows.size()) : 0;
  row_ = active_ ? std::clamp<int64_t>(row_, 0, count > 0 ? count - 1 : 0) : 0;
}

const ResultSet& Query::EmptyResult() {
  static const ResultSet empty;
  return empty;
}

void Query::Run(bool needRows) {
  if (!connection_) throw DacError("Query has no connection");
  connection_->CheckOwnerThread();
  if (!connection_->Connected()) throw DacError("Connection is not opened");

  // The views let go of the old rows before the new ones are read, so a reload never holds two result
  // sets at once; they read nothing in between (the run is synchronous).
  const bool wasActive = active_;
  rowsAffected_ = 0;
  if (wasActive) {
    Notify(&Subscriber::aboutToChange);
    const int64_t row = row_;  // Refresh keeps its row number
    Reset(ExecResult());
    row_ = row;
  }
  ExecResult r;
  try {
    r = connection_->Execute(sql_, params_);
  } catch (...) {
    row_ = 0;
    if (wasActive) Notify(&Subscriber::changed);
    throw;
  }
  rowsAffected_ = r.rowsAffected;
  const bool opens = !r.resultSets.empty();
  if (!opens) row_ = 0;
  if (!wasActive && opens) Notify(&Subscriber::aboutToChange);
  Reset(std::move(r));
  if (wasActive || opens) Notify(&Subscriber::changed);
  if (!opens && needRows) throw DacError(kNoRowsMessage);
}

const Value& Query::FieldByName(const std::string& name) const {
  const ResultSet& data = Data();
  const int i = data.FieldIndex(name);
  if (i < 0) throw DacError("Field '" + name + "' not found");
  if (row_ < 0 || Eof()) throw DacError("Field '" + name + "': no current record");
  return data.rows[static_cast<size_t>(row_)][static_cast<size_t>(i)];
}

int Query::Subscribe(Listener changed, Listener aboutToChange) {
  const int token = nextToken_++;
  listeners_.push_back({token, std::move(changed), std::move(aboutToChange)});
  return token;
}

void Query::Unsubscribe(int token) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [token](const Subscriber& s) { return s.token == token; }),
                   listeners_.end());
}

void Query::Notify(Listener Subscriber::*which) {
  std::vector<int> tokens;
  tokens.reserve(listeners_.size());
  for (const auto& s : listeners_) tokens.push_back(s.token);
  for (int token : tokens) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [token](const Subscriber& s) { return s.token == token; });
    if (it == listeners_.end() || !((*it).*which)) continue;
    Listener call = (*it).*which;  // a copy: the listener may change the list
    call();
  }
}

}  // namespace dac
