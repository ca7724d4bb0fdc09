// A transaction on a pooled connection, undone on every way out of the scope unless it was committed, as
// dac::Transaction does for the local connection. The routes differ on a rollback that fails: one answers
// the statement as failed and keeps the connection, the other closes it so that the server drops the
// transaction with the session and the next Connect opens a clean one.
#pragma once

#include "service/UniConPool.h"

class PooledTransaction {
 public:
  enum class FailedRollback { Ignore, CloseConnection };
  struct HeldOpen {};
  static constexpr HeldOpen kHeldOpen{};

  // Begins a transaction; when beginning fails the exception leaves and there is nothing to undo.
  PooledTransaction(TUniConnection& connection, FailedRollback onFailedRollback)
      : connection_(connection), onFailedRollback_(onFailedRollback) {
    connection_.StartTransaction();
  }
  // Takes over the transaction the connection holds open already.
  PooledTransaction(TUniConnection& connection, FailedRollback onFailedRollback, HeldOpen)
      : connection_(connection), onFailedRollback_(onFailedRollback) {}

  ~PooledTransaction() { Rollback(); }
  PooledTransaction(const PooledTransaction&) = delete;
  PooledTransaction& operator=(const PooledTransaction&) = delete;

  // Throws; a failed commit leaves the transaction to the destructor.
  void Commit() {
    connection_.Commit();
    ended_ = true;
  }

  // Rolls back now what the connection holds open; never throws.
  void Rollback() {
    if (ended_) return;
    ended_ = true;
    try {
      if (connection_.InTransaction()) connection_.Rollback();
    } catch (...) {
      if (onFailedRollback_ == FailedRollback::CloseConnection) connection_.Close();
    }
  }

 private:
  TUniConnection& connection_;
  FailedRollback onFailedRollback_;
  bool ended_ = false;
};
