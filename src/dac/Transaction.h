// Scoped transactions and query scopes: the transaction is undone and the query closed on every way out of
// the scope (an exception, an early return) unless the code said otherwise.
#pragma once

#include "dac/Dac.h"

namespace dac {

class Query;

// Starts a transaction on construction (throws DacError when that fails) and rolls it back in the
// destructor unless Commit() succeeded. A failed Commit() leaves the transaction to the destructor.
// Counts itself among the open transactions of the thread that made it, until it ends.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();    // throws DacError
  void Rollback();  // throws DacError; the transaction has ended either way
  bool Open() const { return open_; }

 private:
  void End();

  Connection& connection_;
  bool open_ = false;
};

// Transactions made on the calling thread that have not ended yet.
int OpenTransactionsOnThisThread();

// Called on a thread right after its last open Transaction ended (the main thread lets held-back work run
// then). One hook for the process; it must not throw.
void SetTransactionsEndedHook(void (*hook)());

// Closes the query when the scope ends, however it ends.
class QueryScope {
 public:
  explicit QueryScope(Query& query) : query_(query) {}
  ~QueryScope();
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;

  Query& operator*() const { return query_; }
  Query* operator->() const { return &query_; }

 private:
  Query& query_;
};

}  // namespace dac
