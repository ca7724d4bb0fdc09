/*
 * Holds the program-wide pool pointer, the parser for the pool-size text, and the pooled
 * connection's methods. Every statement path goes through Require, which makes the provider's
 * connection from the connection string on first use, marks its descriptor as held and gives it
 * the stored statement limit. Registered then marks the connection as running under runningMutex_,
 * so that CancelStatement from another thread reaches only a statement that is inside the
 * provider. The pool's CancelRunningStatements sets the shared refusal flag before it visits each
 * connection.
 */
#include "service/UniConPool.h"

#include <cerrno>
#include <cstdlib>

std::unique_ptr<TUniConnectionPool> ConnectionPool;

// A whole number as StrToIntDef reads it: an optional sign and decimal digits (or "$" and
// hexadecimal digits), nothing around them, within 32 bits.
int PoolSizeFromText(const std::string& text) {
  if (text.empty()) return kDefaultPoolSize;
  size_t i = 0;
  bool neg = false;
  // A leading sign is consumed and remembered; the magnitude is built unsigned and negated at the
  // end.
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A text that is only a sign or prefix, such as "-" or "$", has no digits and gives the default.
  if (i >= text.size()) return kDefaultPoolSize;
  long long v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9'                   ? c - '0'
            : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
    if (d < 0) return kDefaultPoolSize;
    v = v * base + d;
    // The bound is 2^31 rather than 2^31-1, so that "-2147483648" survives until it is negated; it
    // also stops a long run of digits from overflowing v.
    if (v > 0x80000000LL) return kDefaultPoolSize;
  }
  if (neg) v = -v;
  // For example, "$1F4" gives 500, while "2147483648" passes the loop and is rejected here.
  if (v > 0x7FFFFFFFLL || v < -0x80000000LL) return kDefaultPoolSize;
  return static_cast<int>(v);
}

void TUniConnection::SetConnectionString(const std::string& text) {
  // The same text keeps the open connection and any transaction on it.
  if (text == connectionString_) return;
  Close();
  connection_.reset();
  // The descriptor is released only after reset has destroyed the provider's connection, so the
  // count never drops while the connection exists.
  held_.Hold(false);
  connectionString_ = text;
}

dac::Connection& TUniConnection::Require() {
  if (!connection_) {
    connection_ = dac::CreateConnection(connectionString_);
    held_.Hold(true);
    // A limit set while no connection existed is applied here.
    connection_->SetStatementTimeout(statementTimeout_);
  }
  return *connection_;
}

void TUniConnection::Connect() {
  dac::Connection& c = Require();
  // The ping is skipped inside a transaction and for recently used connections, so most calls cost
  // nothing extra.
  if (c.Connected() && !c.InTransaction() && PoolClock::now() - lastUse_ > idleCheckAfter_ && !c.Ping())
    c.Close();
  if (!c.Connected()) c.Open();
  Touch();
}

void TUniConnection::Close() {
  if (connection_) connection_->Close();
}

bool TUniConnection::Connected() const {
  return connection_ && connection_->Connected();
}

// The statement runs while it is registered as running, so that CancelStatement reaches it; the refusal is
// looked at under the same lock, so a stop that sets it and then cancels misses no statement.
template <class Run>
dac::ExecResult TUniConnection::Registered(Run run) {
  dac::Connection& c = Require();
  Touch();
  {
    std::lock_guard lock(runningMutex_);
    // The check and the set share runningMutex_ with CancelStatement, so a statement cannot start
    // between the pool's refusal and its cancel.
    if (refusing_ && refusing_->load()) throw dac::DacError(kServiceStoppingText);
    running_ = true;
  }
  struct Done {
    TUniConnection& self;
    ~Done() {
      std::lock_guard lock(self.runningMutex_);
      self.running_ = false;
    }
  } done{*this};
  // Done's destructor clears running_ even when run throws.
  return run(c);
}

namespace {

// The row guard of one run.
struct Guarded {
  // The guard is removed again in the destructor, so it never outlives this one run, even on an
  // exception.
  Guarded(dac::Connection& c, const dac::Connection::RowGuard* guard) : c(c) { c.SetRowGuard(guard); }
  ~Guarded() { c.SetRowGuard(nullptr); }
  dac::Connection& c;
};

}  // namespace

dac::ExecResult TUniConnection::Execute(const std::string& sql, dac::Params& params,
                                        const dac::Connection::RowGuard* guard) {
  return Registered([&](dac::Connection& c) {
    const Guarded guarded(c, guard);
    return c.Execute(sql, params);
  });
}

dac::ExecResult TUniConnection::ExecProc(const std::string& name, dac::Params& params,
                                         const dac::Connection::RowGuard* guard) {
  return Registered([&](dac::Connection& c) {
    const Guarded guarded(c, guard);
    return c.ExecProc(name, params);
  });
}

void TUniConnection::SetStatementTimeout(std::chrono::seconds limit) {
  statementTimeout_ = limit;
  if (connection_) connection_->SetStatementTimeout(limit);
}

void TUniConnection::CancelStatement() {
  std::lock_guard lock(runningMutex_);
  // With nothing running, no cancel is sent, so a later statement is not hit by a stale cancel.
  if (running_ && connection_) connection_->CancelStatement();
}

bool TUniConnection::StatementRunning() const {
  std::lock_guard lock(runningMutex_);
  return running_;
}

void TUniConnectionPool::CancelRunningStatements() {
  // The flag is set before the walk, so a statement that starts on an already-visited connection
  // is refused instead of missed.
  refusing_ = true;
  ForEachObject([](TUniConnection& c) { c.CancelStatement(); });
}

int TUniConnectionPool::RunningStatementCount() {
  int n = 0;
  ForEachObject([&n](const TUniConnection& c) { n += c.StatementRunning() ? 1 : 0; });
  return n;
}

void TUniConnection::StartTransaction() {
  Require().StartTransaction();
  Touch();
}

void TUniConnection::Commit() {
  Require().Commit();
  Touch();
}

void TUniConnection::Rollback() {
  Require().Rollback();
  Touch();
}

bool TUniConnection::InTransaction() const {
  return connection_ && connection_->InTransaction();
}

std::string TUniConnection::ProviderName() const {
  if (connection_) return connection_->ProviderName();
  // The provider is read from the connection string without making a connection.
  return dac::ConnectionString(connectionString_).Provider();
}
