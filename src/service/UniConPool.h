// The connection pool of the API: a generic object pool (TObjectPool<T>) that lends the first idle entry
// or makes a new one up to its maximum, and releases long-idle entries from a thread of its own; and the
// pooled connection TUniConnection that the SQL routes and the app-key lookup borrow.
//
// Units are those of the pool's settings: the release thread ticks once a second, and SecInterval is both
// the sweep period in ticks and the idle limit in thousandths of a minute. Ages are measured on a monotonic
// clock, so a change of the wall clock neither frees nor keeps an entry.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dac/Dac.h"
#include "service/HeldDescriptors.h"

using PoolClock = std::chrono::steady_clock;

// The pooled connection: a connection string and the provider's connection made from it on first use.
class TUniConnection {
 public:
  TUniConnection() = default;
  TUniConnection(const TUniConnection&) = delete;
  TUniConnection& operator=(const TUniConnection&) = delete;

  const std::string& ConnectionString() const { return connectionString_; }
  // Closes the connection when the text differs; the next Connect makes one for the new text.
  void SetConnectionString(const std::string& text);

  // Opens the connection when it is not open. A connection that sat idle for longer than the idle check
  // limit (30 s) is first asked whether it is still alive, and a dead one is reopened, unless it is in a
  // transaction (reopening would silently drop it; its next statement fails instead).
  void Connect();
  void Close();
  bool Connected() const;

  // Runs the text; a failure closes the connection when the server side is gone, so the next Connect
  // opens a new one. The failure is never retried here: a write must not run twice. guard, when given,
  // sees each row as it is fetched (dac::Connection::SetRowGuard) for this run only.
  dac::ExecResult Execute(const std::string& sql, dac::Params& params,
                          const dac::Connection::RowGuard* guard = nullptr);
  dac::ExecResult ExecProc(const std::string& name, dac::Params& params,
                           const dac::Connection::RowGuard* guard = nullptr);

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  std::string ProviderName() const;

  // The provider's connection, null before the first Connect.
  dac::Connection* Native() const { return connection_.get(); }

  // The time limit of each statement (0: none), given to the provider's connection.
  void SetStatementTimeout(std::chrono::seconds limit);
  // From another thread: a running statement is cancelled; with refusing set (by the pool of the stop),
  // every later statement fails at once with kServiceStoppingText.
  void CancelStatement();
  void SetRefusing(const std::atomic<bool>* refusing) { refusing_ = refusing; }
  bool StatementRunning() const;

  static constexpr std::chrono::milliseconds kIdleCheckAfter{30000};
  void SetIdleCheckAfterForTesting(std::chrono::milliseconds after) { idleCheckAfter_ = after; }

 private:
  dac::Connection& Require();
  void Touch() { lastUse_ = PoolClock::now(); }
  template <class Run>
  dac::ExecResult Registered(Run run);

  std::string connectionString_;
  // The provider's connection keeps a descriptor (its database file or socket) while it exists; declared
  // first, so that it is counted until the connection is gone.
  HeldDescriptor held_;
  std::unique_ptr<dac::Connection> connection_;
  PoolClock::time_point lastUse_ = PoolClock::now();
  std::chrono::milliseconds idleCheckAfter_ = kIdleCheckAfter;
  std::chrono::seconds statementTimeout_{0};
  const std::atomic<bool>* refusing_ = nullptr;
  // Whether Execute or ExecProc is inside the provider, against CancelStatement from another thread: the
  // provider's connection is neither made nor closed meanwhile.
  mutable std::mutex runningMutex_;
  bool running_ = false;
};

// The failure of a statement that a pooled connection refuses while the service stops.
inline constexpr const char* kServiceStoppingText = "服务正在停止，语句未执行";

// One pool entry: the pooled object, whether it is lent, and when it was made, last lent or given back.
template <class T>
struct TPoolItem {
  TPoolItem(std::unique_ptr<T> AInstance, bool IsLocked, PoolClock::time_point now)
      : FInstance(std::move(AInstance)), FLocked(IsLocked), FLastTime(now) {}
  std::unique_ptr<T> FInstance;
  bool FLocked;
  PoolClock::time_point FLastTime;
};

template <class T>
class TObjectPool {
 public:
  // Called once for each object the pool makes; a failure is ignored.
  using TSetInitializePropertyOnCreateEvent = std::function<void(TObjectPool& Sender, T& AItemObject)>;
  using Clock = std::function<PoolClock::time_point()>;

  struct Options {
    bool startReleaseThread = true;  // tests drive Tick() themselves
    Clock clock;                     // tests move the time; empty: the monotonic clock
  };

  TObjectPool(int MaxPools, int MinPools) : TObjectPool(MaxPools, MinPools, DefaultItemCreate(), Options{}) {}
  TObjectPool(int MaxPools, int MinPools, TSetInitializePropertyOnCreateEvent aFOnItemCreate,
              Options options = {})
      : FOnItemCreate(std::move(aFOnItemCreate)), clock_(std::move(options.clock)) {
    FMaxCacheSize = MaxPools == 0 ? 20 : MaxPools;
    FMinCacheSize = MinPools > FMaxCacheSize ? FMaxCacheSize : MinPools;
    FillMinimumItems();
    if (options.startReleaseThread) thread_ = std::thread([this] { PoolReaperThread(); });
  }
  TObjectPool(const TObjectPool&) = delete;
  TObjectPool& operator=(const TObjectPool&) = delete;

  virtual ~TObjectPool() {
    {
      std::lock_guard lock(exitMutex_);
      FAnonymousExit = true;
    }
    exitSignal_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    FCachedList.clear();
  }

  // Lends the first idle entry, else a new object while the pool holds fewer than MaxCacheSize entries;
  // null when all are lent. A failure to make the object reaches the caller.
  T* LockObject() {
    std::lock_guard lock(mutex_);
    ++FRequestCount;
    const auto now = Now();
    for (auto& item : FCachedList)
      if (!item->FLocked) {
        item->FLocked = true;
        item->FLastTime = now;
        ++FCacheHit;
        return item->FInstance.get();
      }
    if (static_cast<int>(FCachedList.size()) >= FMaxCacheSize) return nullptr;
    auto object = std::make_unique<T>();
    T* raw = object.get();
    FCachedList.push_back(std::make_unique<TPoolItem<T>>(std::move(object), true, now));
    ++FCreationCount;
    CallItemCreate(*raw);
    return raw;
  }

  // Gives an object back; null and an object the pool does not hold are ignored.
  void UnlockObject(T* Instance) {
    if (!Instance) return;
    std::lock_guard lock(mutex_);
    for (auto& item : FCachedList)
      if (item->FInstance.get() == Instance) {
        item->FLocked = false;
        item->FLastTime = Now();
        return;
      }
  }

  // Calls fn on every pooled object, lent or not, under the list's lock (fn must not call the pool).
  template <class Fn>
  void ForEachObject(Fn fn) {
    std::lock_guard lock(mutex_);
    for (auto& item : FCachedList) fn(*item->FInstance);
  }

  void StartAutoFree() { FAutoReleased = true; }
  void StopAutoFree() { FAutoReleased = false; }

  // One second of the release thread: counts the tick and sweeps when the period is reached.
  void Tick() {
    std::lock_guard lock(mutex_);
    ++Ftimelong;
    if (FAutoReleased && Ftimelong >= FSecInterval) {
      Ftimelong = 0;
      SweepLocked();
    }
  }

  int MaxCacheSize() const { return FMaxCacheSize; }
  int MinCacheSize() const { return FMinCacheSize; }
  int CacheHit() const { return Read(FCacheHit); }
  int CreationCount() const { return Read(FCreationCount); }
  int RequestCount() const { return Read(FRequestCount); }
  int RealCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(FCachedList.size());
  }
  int GetHaveCount() const { return RealCount(); }
  int LockObjCount() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& item : FCachedList) n += item->FLocked ? 1 : 0;
    return n;
  }
  int64_t SecInterval() const { return Read(FSecInterval); }
  void SetSecInterval(int64_t value) {
    std::lock_guard lock(mutex_);
    if (value > 0 && value != FSecInterval) FSecInterval = value;
  }

  // Idle age of an entry in thousandths of a minute.
  static int PoolIdleAge(PoolClock::time_point last, PoolClock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now > last ? now - last : last - now);
    return static_cast<int>((ms.count() + 30) / 60);
  }

 private:
  static TSetInitializePropertyOnCreateEvent DefaultItemCreate() {
    return [](TObjectPool&, T&) {};
  }

  template <class V>
  V Read(const V& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }

  PoolClock::time_point Now() const { return clock_ ? clock_() : PoolClock::now(); }

  void CallItemCreate(T& object) {
    if (!FOnItemCreate) return;
    try {
      FOnItemCreate(*this, object);
    } catch (...) {
    }
  }

  void FillMinimumItems() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < FMinCacheSize; ++i) {
      auto object = std::make_unique<T>();
      T* raw = object.get();
      FCachedList.push_back(std::make_unique<TPoolItem<T>>(std::move(object), false, Now()));
      CallItemCreate(*raw);
    }
  }

  void SweepLocked() {
    const auto now = Now();
    for (size_t i = FCachedList.size(); i-- > 0;) {
      auto& item = FCachedList[i];
      if (item->FLocked || PoolIdleAge(item->FLastTime, now) < FSecInterval) continue;
      if (static_cast<int>(FCachedList.size()) <= FMinCacheSize) return;
      FCachedList.erase(FCachedList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void PoolReaperThread() {
    std::unique_lock lock(exitMutex_);
    while (!FAnonymousExit) {
      if (exitSignal_.wait_for(lock, std::chrono::seconds(1), [this] { return FAnonymousExit; })) break;
      lock.unlock();
      Tick();
      lock.lock();
    }
  }

  mutable std::mutex mutex_;  // the list's lock: the entries and the counters
  std::vector<std::unique_ptr<TPoolItem<T>>> FCachedList;
  int FMaxCacheSize = 20;
  int FMinCacheSize = 0;
  int FCacheHit = 0;
  int FCreationCount = 0;
  int FRequestCount = 0;
  bool FAutoReleased = true;
  int64_t Ftimelong = 0;
  int64_t FSecInterval = 3600000;
  TSetInitializePropertyOnCreateEvent FOnItemCreate;
  Clock clock_;

  std::mutex exitMutex_;
  std::condition_variable exitSignal_;
  bool FAnonymousExit = false;
  std::thread thread_;
};

// The limit of every statement on the pooled connections when the settings give none.
inline constexpr std::chrono::seconds kDefaultStatementTimeout{300};

class TUniConnectionPool : public TObjectPool<TUniConnection> {
 public:
  using TObjectPool<TUniConnection>::TObjectPool;
  // A lent connection carries the pool's statement time limit and its refusal of the stop.
  TUniConnection* LockConnection() {
    TUniConnection* c = LockObject();
    if (c) {
      c->SetRefusing(&refusing_);
      c->SetStatementTimeout(std::chrono::seconds(statementTimeout_.load()));
    }
    return c;
  }
  void UnlockConnection(TUniConnection* Value) { UnlockObject(Value); }

  void SetStatementTimeout(std::chrono::seconds limit) { statementTimeout_ = limit.count(); }
  std::chrono::seconds StatementTimeout() const { return std::chrono::seconds(statementTimeout_.load()); }

  // For the stop whose grace is over: the statements running now are cancelled and later ones refused,
  // until ResumeStatements. Called again while requests remain, it cancels what began since.
  void CancelRunningStatements();
  // The stop gave up: the connections run statements again.
  void ResumeStatements() { refusing_ = false; }
  int RunningStatementCount();

 private:
  std::atomic<int64_t> statementTimeout_{kDefaultStatementTimeout.count()};
  std::atomic<bool> refusing_{false};
};

// Program-wide; made at each start, freed at each stop, null when there is none.
extern std::unique_ptr<TUniConnectionPool> ConnectionPool;

// A lent connection given back on every path. A null pool, like an exhausted one, lends nothing.
class PooledConnectionGuard {
 public:
  explicit PooledConnectionGuard(TUniConnectionPool* pool)
      : pool_(pool), connection_(pool ? pool->LockConnection() : nullptr) {}
  ~PooledConnectionGuard() {
    if (pool_) pool_->UnlockConnection(connection_);
  }
  PooledConnectionGuard(const PooledConnectionGuard&) = delete;
  PooledConnectionGuard& operator=(const PooledConnectionGuard&) = delete;
  TUniConnection* get() const { return connection_; }
  TUniConnection* operator->() const { return connection_; }
  TUniConnection& operator*() const { return *connection_; }
  explicit operator bool() const { return connection_ != nullptr; }

 private:
  TUniConnectionPool* pool_;
  TUniConnection* connection_;
};

// The pool size of the service start: the whole number in the text, 500 when it is not one.
inline constexpr int kDefaultPoolSize = 500;
int PoolSizeFromText(const std::string& text);
