// Scoped transactions and query scopes on a real SQLite file.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "dac/Dac.h"
#include "dac/Query.h"
#include "dac/Transaction.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

namespace {

using qvtest::ErrorOf;
using qvtest::ExecSql;
using qvtest::QueryRows;

// Counts hook calls. SetUp resets it, so each test sees only its own transaction ends.
int g_hookCalls = 0;
void CountHook() {
  ++g_hookCalls;
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("DB/QvInOut.db");
    qvtest::CreateSchemaDatabase(file_);
    db_ = dac::CreateConnection("Provider Name=SQLite;Database=" + file_);
    db_->Open();
    g_hookCalls = 0;
    dac::SetTransactionsEndedHook(&CountHook);
  }
  // The hook is cleared so that later tests never call into this file's counter.
  void TearDown() override { dac::SetTransactionsEndedHook(nullptr); }
  void Insert(const std::string& code) {
    // The code is spliced into the SQL, so only fixed test codes are passed.
    ExecSql(db_.get(), "INSERT INTO vendor (VendorCode) VALUES ('" + code + "')");
  }
  std::vector<std::string> Codes() {
    return QueryRows(db_.get(), "SELECT VendorCode FROM vendor ORDER BY id");
  }

  qvtest::TempDir dir_;
  std::string file_;
  std::unique_ptr<dac::Connection> db_;
};

// Four scopes each end one transaction: commit, scope exit, exception and explicit rollback. Only
// the commit keeps its row, and the hook fires once for each end.
TEST_F(TransactionTest, CommitKeepsTheChangesAndEveryOtherWayOutUndoesThem) {
  {
    dac::Transaction t(*db_);
    Insert("KEPT");
    t.Commit();
    EXPECT_FALSE(t.Open());
  }
  {
    dac::Transaction t(*db_);
    Insert("LEFT");  // no commit: the scope ends
  }
  try {
    dac::Transaction t(*db_);
    Insert("THROWN");
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  {
    dac::Transaction t(*db_);
    Insert("UNDONE");
    t.Rollback();
    // After the transaction has ended, the wrapper refuses with its own message instead of
    // reaching SQLite.
    EXPECT_EQ(ErrorOf([&] { t.Commit(); }), "The transaction has already ended");
  }
  EXPECT_EQ(Codes(), (std::vector<std::string>{"KEPT"}));
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(g_hookCalls, 4);
}

TEST_F(TransactionTest, CountsTheOpenTransactionsOfItsOwnThread) {
  // A second file: transactions start IMMEDIATE, so two on one file would wait for each other.
  std::ofstream(file_ + ".second").flush();  // an empty file is an empty database
  auto other = dac::CreateConnection("Provider Name=SQLite;Database=" + file_ + ".second");
  other->Open();
  EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 0);
  {
    dac::Transaction a(*db_);
    EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 1);
    int seenByWorker = -1;
    // The count is per thread: a worker started inside the transaction sees 0.
    std::thread([&] { seenByWorker = dac::OpenTransactionsOnThisThread(); }).join();
    EXPECT_EQ(seenByWorker, 0);
    {
      dac::Transaction b(*other);
      EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 2);
    }
    // The hook fires only when this thread's count drops back to 0, not when the inner transaction
    // ends.
    EXPECT_EQ(g_hookCalls, 0);  // one is still open
    EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 1);
  }
  EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 0);
  EXPECT_EQ(g_hookCalls, 1);
}

TEST_F(TransactionTest, AFailedStartCountsNothingAndAFailedCommitIsUndoneByTheScope) {
  db_->StartTransaction();
  // The constructor throws from StartTransaction before it counts, so nothing is left to undo. The
  // manual transaction is then rolled back by hand.
  EXPECT_EQ(ErrorOf([&] { dac::Transaction t(*db_); }), "cannot start a transaction within a transaction");
  EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 0);
  db_->Rollback();

  // A deferred foreign-key failure makes COMMIT itself fail.
  ExecSql(db_.get(), "CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  ExecSql(db_.get(), "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  // Foreign keys are enabled outside any transaction, before the deferred check is needed.
  ExecSql(db_.get(), "PRAGMA foreign_keys = ON");
  {
    dac::Transaction t(*db_);
    ExecSql(db_.get(), "INSERT INTO child (p) VALUES (7)");
    // The deferred foreign key makes COMMIT itself fail. The transaction stays Open, so the
    // scope's end rolls it back, and the child row and the count are gone afterwards.
    EXPECT_EQ(ErrorOf([&] { t.Commit(); }), "FOREIGN KEY constraint failed");
    EXPECT_TRUE(t.Open());
  }
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(QueryRows(db_.get(), "SELECT count(*) FROM child"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(dac::OpenTransactionsOnThisThread(), 0);
}

// QueryScope closes the query on normal and exceptional exit alike.
TEST_F(TransactionTest, QueryScopeClosesTheQueryOnEveryExit) {
  Insert("V1");
  dac::Query q(db_.get(), "SELECT VendorCode FROM vendor");
  {
    dac::QueryScope scope(q);
    scope->Open();
    EXPECT_TRUE(q.Active());
  }
  EXPECT_FALSE(q.Active());
  try {
    dac::QueryScope scope(q);
    q.Open();
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(q.Active());
  // A listener that throws on close does not escape the scope's end.
  const int token = q.Subscribe([&] {
    if (!q.Active()) throw std::runtime_error("listener");
  });
  {
    dac::QueryScope scope(q);
    q.Open();
  }
  EXPECT_FALSE(q.Active());
  // The listener captures q, so it is removed before the test ends.
  q.Unsubscribe(token);
}

}  // namespace
