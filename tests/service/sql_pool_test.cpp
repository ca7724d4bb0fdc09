// The connection pool: lending and giving back, its limits and counters, the idle release driven by the
// tests' own tick and clock, many threads at once, the guard that gives a lent object back, and the
// transaction scope of a lent connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "service/PooledTransaction.h"
#include "service/UniConPool.h"

namespace {

// The pooled payload; value lets one test's creation event number each new object.
struct Item {
  int value = 0;
};

using Pool = TObjectPool<Item>;

// A clock the test moves by hand. Options hands the pool a callable that reads now through this,
// so the ManualClock has to outlive the pool. Each change to now is what the next Tick sees.
struct ManualClock {
  PoolClock::time_point now = PoolClock::now();
  Pool::Options Options() {
    return {false, [this] { return now; }};
  }
};

// With a maximum of 0 the pool falls back to 20, as the first check shows. Twenty lends succeed,
// the twenty-first returns null, and giving back lent[7] lets the next lend reuse it. The counters
// then read 22 requests (20 lends, the refused one and the reuse), 20 creations and 1 cache hit,
// so a refused request still counts as a request.
TEST(ConnectionPool, LendsUpToItsMaximumAndCounts) {
  Pool pool(0, 0, nullptr, {false, {}});
  EXPECT_EQ(pool.MaxCacheSize(), 20);
  std::vector<Item*> lent;
  for (int i = 0; i < 20; ++i) lent.push_back(pool.LockObject());
  for (Item* p : lent) EXPECT_NE(p, nullptr);
  EXPECT_EQ(pool.LockObject(), nullptr);
  EXPECT_EQ(pool.LockObjCount(), 20);
  pool.UnlockObject(lent[7]);
  EXPECT_EQ(pool.LockObject(), lent[7]);
  EXPECT_EQ(pool.RequestCount(), 22);
  EXPECT_EQ(pool.CreationCount(), 20);
  EXPECT_EQ(pool.CacheHit(), 1);
}

// The creation event runs once per new object, so value 1 marks the first and only creation.
// Giving back a pointer the pool never lent, or null, changes neither the lent count nor the real
// count.
TEST(ConnectionPool, GivesTheSameObjectBackAndIgnoresStrangers) {
  int created = 0;
  Pool pool(5, 0, [&](Pool&, Item& item) { item.value = ++created; }, {false, {}});
  Item* a = pool.LockObject();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value, 1);
  pool.UnlockObject(a);
  EXPECT_EQ(pool.LockObject(), a);
  EXPECT_EQ(pool.CacheHit(), 1);
  EXPECT_EQ(pool.CreationCount(), 1);
  Item stranger;
  pool.UnlockObject(&stranger);
  pool.UnlockObject(nullptr);
  EXPECT_EQ(pool.LockObjCount(), 1);
  EXPECT_EQ(pool.RealCount(), 1);
}

// A minimum of 3 over a maximum of 2 leaves the pool holding 2 objects at start, none lent and
// none counted as created. The creation event throws each time, yet lending still works up to the
// maximum of 2.
TEST(ConnectionPool, MinimumAboveMaximumIsLoweredAndAFailingEventIsIgnored) {
  Pool pool(2, 3, [](Pool&, Item&) { throw std::runtime_error("event"); }, {false, {}});
  EXPECT_EQ(pool.GetHaveCount(), 2);
  EXPECT_EQ(pool.LockObjCount(), 0);
  EXPECT_EQ(pool.CreationCount(), 0);
  EXPECT_NE(pool.LockObject(), nullptr);
  EXPECT_NE(pool.LockObject(), nullptr);
  EXPECT_EQ(pool.LockObject(), nullptr);
}

TEST(ConnectionPool, SweepFreesOnlyIdleEntriesAboveTheMinimum) {
  ManualClock clock;
  Pool pool(10, 1, nullptr, clock.Options());
  // Only positive intervals are taken, so the two refused calls below leave 2.
  pool.SetSecInterval(2);
  pool.SetSecInterval(0);   // refused: not positive
  pool.SetSecInterval(-5);  // refused
  EXPECT_EQ(pool.SecInterval(), 2);
  Item* a = pool.LockObject();  // the minimum entry
  Item* b = pool.LockObject();
  Item* c = pool.LockObject();
  Item* d = pool.LockObject();
  pool.UnlockObject(b);
  pool.UnlockObject(c);
  EXPECT_EQ(pool.RealCount(), 4);
  // Ages are whole thousandths of a minute (60 ms), rounded: 89 ms is 1, 130 ms is 2.
  clock.now += std::chrono::milliseconds(89);
  // Two ticks make one period. After 89 ms the entries are age 1, so this full period frees
  // nothing.
  pool.Tick();
  pool.Tick();
  EXPECT_EQ(pool.RealCount(), 4);
  // At 130 ms the idle entries b and c reach age 2, equal to the interval.
  clock.now += std::chrono::milliseconds(41);
  pool.Tick();
  EXPECT_EQ(pool.RealCount(), 4);  // the period is two ticks: this was the first of the next period
  pool.Tick();
  EXPECT_EQ(pool.RealCount(), 2);  // b and c freed, lent a and d kept
  EXPECT_EQ(pool.LockObjCount(), 2);
  pool.UnlockObject(a);
  pool.UnlockObject(d);
  clock.now += std::chrono::seconds(1);
  // While stopped, ticks free nothing, even with a and d also idle for over a second. After
  // StartAutoFree the next period frees down to one entry, the minimum of 1.
  pool.StopAutoFree();
  pool.Tick();
  pool.Tick();
  EXPECT_EQ(pool.RealCount(), 2);
  pool.StartAutoFree();
  pool.Tick();
  pool.Tick();
  EXPECT_EQ(pool.RealCount(), 1);  // never below the minimum
}

// Sixteen threads each lend and give back 2000 times over eight objects. held records each pointer
// while it is lent, so a failed insert means two threads hold the same object at once. A null lend
// means all eight are out; it is skipped and not counted.
TEST(ConnectionPool, SixteenThreadsNeverHoldOneObjectTwice) {
  Pool pool(8, 0, nullptr, {false, {}});
  std::mutex mutex;
  std::set<Item*> held;
  std::atomic<bool> twice{false};
  std::atomic<int> lends{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        Item* p = pool.LockObject();
        if (!p) continue;
        ++lends;
        {
          std::lock_guard lock(mutex);
          if (!held.insert(p).second) twice = true;
        }
        {
          // The erase comes before UnlockObject. In the other order another thread could get p and
          // insert it before this erase, flagging a double hold that never happened.
          std::lock_guard lock(mutex);
          held.erase(p);
        }
        pool.UnlockObject(p);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(twice);
  EXPECT_GT(lends.load(), 0);
  // There are never more than eight real objects however many requests came, and none are lent
  // once every thread has joined.
  EXPECT_LE(pool.RealCount(), 8);
  EXPECT_EQ(pool.LockObjCount(), 0);
}

// The inner scope builds and destroys the pool at once. The check needs destruction, release
// thread included, to finish within 900 ms.
TEST(ConnectionPool, DestructionEndsTheReleaseThreadAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  { TUniConnectionPool pool(4, 0); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

// A guard lends on construction and gives back on destruction. With a maximum of 1 the second
// guard finds nothing and tests false, and leaving the scope brings the lent count back to 0. A
// null pool gives an empty guard.
TEST(ConnectionPool, GuardGivesBackAndANullPoolLendsNothing) {
  TUniConnectionPool pool(1, 0);
  {
    PooledConnectionGuard g(&pool);
    ASSERT_TRUE(g);
    PooledConnectionGuard second(&pool);
    EXPECT_FALSE(second);
    EXPECT_EQ(pool.LockObjCount(), 1);
  }
  EXPECT_EQ(pool.LockObjCount(), 0);
  PooledConnectionGuard none(nullptr);
  EXPECT_FALSE(none);
}

TEST(ConnectionPool, PoolSizeFromText) {
  // Decimal, '$'-hex and '0x'-hex texts parse, zero and negatives included. Empty text, letters, a
  // value one past the int maximum, a leading space and trailing letters all give 500.
  const std::pair<const char*, int> cases[] = {{"800", 800}, {"", 500},     {"x", 500},          {"0", 0},
                                               {"-3", -3},   {"$1F", 31},   {"2147483648", 500}, {" 5", 500},
                                               {"0x10", 16}, {"12abc", 500}};
  for (const auto& [text, want] : cases) EXPECT_EQ(PoolSizeFromText(text), want) << text;
}

// A SQLite connection whose rollback fails while rollbackFails is set: a broken connection, as seen by
// the scope.
class RollbackFailsConnection : public dac::Connection {
 public:
  // Wraps a real SQLite connection on the same database path. Every call but Rollback and
  // ProviderName passes straight through to it.
  explicit RollbackFailsConnection(const std::string& database)
      : real_(dac::CreateConnection("Provider Name=SQLite;Database=" + database)) {}
  // Shared by every instance. That is how the test reaches the one built inside the pool's
  // connection through the registered provider.
  static inline std::atomic<bool> rollbackFails{false};

  void Open() override { real_->Open(); }
  void Close() override { real_->Close(); }
  bool Connected() const override { return real_->Connected(); }
  dac::ExecResult Execute(const std::string& sql, dac::Params& params) override {
    return real_->Execute(sql, params);
  }
  dac::ExecResult ExecProc(const std::string& name, dac::Params& params) override {
    return real_->ExecProc(name, params);
  }
  void StartTransaction() override { real_->StartTransaction(); }
  void Commit() override { real_->Commit(); }
  void Rollback() override {
    // Throws before touching the real connection, so the real transaction stays open.
    if (rollbackFails) throw dac::DacError("rollback failed");
    real_->Rollback();
  }
  bool InTransaction() const override { return real_->InTransaction(); }
  std::string ProviderName() const override { return "RollbackFails"; }

 private:
  std::unique_ptr<dac::Connection> real_;
};

// Reads count(*) from t as text. at() throws if the answer has no result set or no row.
std::string CountOf(TUniConnection& c) {
  dac::Params none;
  return c.Execute("SELECT count(*) FROM t", none).resultSets.at(0).rows.at(0).at(0).AsString();
}

TEST(PooledTransaction, CommitKeepsTheEndOfTheScopeRollsBackAndAFailedRollbackClosesOrIsIgnored) {
  qvtest::TempDir dir;
  const std::string database = dir.file("pooled.db");
  qvtest::WriteFile(database, "");  // the provider never creates a file
  // Any connection string naming RollbackFails now builds the wrapper on that string's Database
  // value.
  dac::RegisterProvider("RollbackFails", [](const dac::ConnectionString& cs) {
    return std::make_unique<RollbackFailsConnection>(cs.Get("Database"));
  });
  // A maximum of 2, so both guards below get a connection.
  TUniConnectionPool pool(2, 0, {}, {false, {}});
  PooledConnectionGuard c(&pool);
  // other opens the same file through the plain SQLite provider and so sees only committed rows.
  PooledConnectionGuard other(&pool);
  ASSERT_TRUE(c && other);
  c->SetConnectionString("Provider Name=RollbackFails;Database=" + database);
  other->SetConnectionString("Provider Name=SQLite;Database=" + database);
  c->Connect();
  other->Connect();
  dac::Params none;
  c->Execute("CREATE TABLE t (v INTEGER)", none);
  using Failed = PooledTransaction::FailedRollback;

  // Both policies run the same three scopes. A commit keeps its row, leaving the scope uncommitted
  // rolls back, and a failing rollback leaves the connection as the policy decides.
  for (const Failed policy : {Failed::Ignore, Failed::CloseConnection}) {
    SCOPED_TRACE(policy == Failed::Ignore ? "ignore" : "close");
    // Clears rows from the previous policy's round, so each round's counts start from 0.
    c->Execute("DELETE FROM t", none);
    {
      PooledTransaction tx(*c, policy);
      c->Execute("INSERT INTO t VALUES (1)", none);
      tx.Commit();
    }
    // other counting 1 shows the commit reached the file.
    EXPECT_EQ(CountOf(*other), "1");
    EXPECT_FALSE(c->InTransaction());

    {
      PooledTransaction tx(*c, policy);
      c->Execute("INSERT INTO t VALUES (2)", none);
      EXPECT_TRUE(c->InTransaction());
    }
    // Leaving without Commit rolled back: the row 2 insert is gone and c is still connected.
    EXPECT_FALSE(c->InTransaction());
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(CountOf(*c), "1");

    // The failure is switched on just for this scope's end. The lines after the scope still run,
    // so the DacError from Rollback does not escape the scope.
    RollbackFailsConnection::rollbackFails = true;
    {
      PooledTransaction tx(*c, policy);
      c->Execute("INSERT INTO t VALUES (3)", none);
    }
    // Off again before the manual Rollback below, which has to succeed.
    RollbackFailsConnection::rollbackFails = false;
    if (policy == Failed::Ignore) {
      // The connection and its transaction stay: the next request finds them.
      EXPECT_TRUE(c->Connected());
      EXPECT_TRUE(c->InTransaction());
      c->Rollback();
    } else {
      // Closed, the engine drops the transaction with it; the next Connect opens a clean one.
      EXPECT_FALSE(c->Connected());
      c->Connect();
      EXPECT_FALSE(c->InTransaction());
    }
    // Under either policy row 3 never commits, so both connections still count 1.
    EXPECT_EQ(CountOf(*c), "1");
    EXPECT_EQ(CountOf(*other), "1");
  }
}

}  // namespace
