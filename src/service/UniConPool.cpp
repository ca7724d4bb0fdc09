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
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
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
    if (v > 0x80000000LL) return kDefaultPoolSize;
  }
  if (neg) v = -v;
  if (v > 0x7FFFFFFFLL || v < -0x80000000LL) return kDefaultPoolSize;
  return static_cast<int>(v);
}

void TUniConnection::SetConnectionString(const std::string& text) {
  if (text == connectionString_) return;
  Close();
  connection_.reset();
  connectionString_ = text;
}

dac::Connection& TUniConnection::Require() {
  if (!connection_) connection_ = dac::CreateConnection(connectionString_);
  return *connection_;
}

void TUniConnection::Connect() {
  dac::Connection& c = Require();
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

dac::ExecResult TUniConnection::Execute(const std::string& sql, dac::Params& params) {
  dac::Connection& c = Require();
  Touch();
  return c.Execute(sql, params);
}

dac::ExecResult TUniConnection::ExecProc(const std::string& name, dac::Params& params) {
  dac::Connection& c = Require();
  Touch();
  return c.ExecProc(name, params);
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
  return dac::ConnectionString(connectionString_).Provider();
}
