#include "dac/Transaction.h"

#include <atomic>

#include "dac/Query.h"

namespace dac {

namespace {

thread_local int t_openTransactions = 0;

std::atomic<void (*)()> g_endedHook{nullptr};

}  // namespace

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.StartTransaction();
  open_ = true;
  ++t_openTransactions;
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.Rollback();
  } catch (...) {
    // The connection may be gone or broken; the engine drops the transaction with it.
  }
  End();
}

void Transaction::Commit() {
  if (!open_) throw DacError("The transaction has already ended");
  connection_.Commit();
  End();
}

void Transaction::Rollback() {
  if (!open_) throw DacError("The transaction has already ended");
  struct Ender {
    Transaction* t;
    ~Ender() { t->End(); }
  } ender{this};
  connection_.Rollback();
}

void Transaction::End() {
  open_ = false;
  if (--t_openTransactions == 0)
    if (void (*hook)() = g_endedHook.load()) hook();
}

int OpenTransactionsOnThisThread() {
  return t_openTransactions;
}

void SetTransactionsEndedHook(void (*hook)()) {
  g_endedHook.store(hook);
}

QueryScope::~QueryScope() {
  try {
    query_.Close();
  } catch (...) {
    // Only a view's listener can throw here; the query is closed all the same.
  }
}

}  // namespace dac
