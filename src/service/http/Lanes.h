// The request threads. They are grouped in lanes, one per core: a lane is an io_context run by one thread,
// so that a connection's read, callback and write follow each other on that thread without waking another
// (a thread switch costs more than the whole of a small request). The other threads are spares. A callback
// that blocks (RunOnMainThread, a database) keeps its thread until it ends; the watchdog sees it after
// kBlockedAfter and lends its lane a spare, so that the lane's other connections go on. At most as many
// callbacks run at once as there are threads. The watchdog sleeps while no callback runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "service/http/Asio.h"
#include "service/http/StripedCount.h"

namespace qvhttp {

// A callback that runs longer than this counts as blocked; its lane then gets a spare thread.
constexpr std::chrono::microseconds kBlockedAfter{2000};
constexpr std::chrono::microseconds kWatchdogPeriod{1000};

inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The state word of a request thread: 0 outside the request callback, the steady-clock time in nanoseconds
// at which the callback began, or kSlotBlocked once the watchdog counted it as blocked.
// A cache line each: every request writes its thread's slot twice.
struct alignas(kCacheLineBytes) ThreadSlot {
  std::atomic<int64_t> state{0};
  std::atomic<int> lane{-1};
};

struct Lane {
  std::unique_ptr<net::io_context> ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::atomic<int> threads{0};  // threads running the lane now
  std::atomic<int> blocked{0};  // of them, inside a blocked callback
};

class LanePool {
 public:
  LanePool();
  LanePool(const LanePool&) = delete;
  LanePool& operator=(const LanePool&) = delete;

  // Lane 0 exists from the start and holds the acceptors.
  net::io_context& AcceptContext() { return *lanes_[0]->ioc; }
  // The lanes take new connections in turn.
  LaneExecutor NextLaneStrand();

  // Starts count more threads (the first call makes the lanes). Each thread holds keepAlive while it runs
  // and calls onExit as it ends.
  void Start(int count, std::shared_ptr<void> keepAlive, std::function<void()> onExit);
  int ThreadCount() const { return static_cast<int>(threads_.size()); }
  // True when every thread still running is an idle spare: the lanes ran out of work.
  bool OnlyIdleSparesLeft();

  // Lets the lanes run out of work once nothing is left to do.
  void ReleaseWork();
  // Stops the lanes, the spares and the watchdog.
  void Stop();
  void Join();
  // Leaves the request threads to the process (requests that never end); joins the watchdog.
  void Detach();
  // Destroys the lanes' io_contexts with the handlers that never ran.
  void Destroy();

  // For tests that order the spares and the watchdog: called on a spare as it begins to wait for a lane
  // (under the spares' lock) and between counting itself out of its lane and looking at the lane's blocked
  // callbacks, and on the watchdog once it has counted a blocked callback and decided whether to lend its
  // lane a spare. Set it before Start.
  enum class Step { kSpareIdle, kSpareCountedOut, kBlockedCounted };
  void SetStepHookForTest(std::function<void(Step)> hook) { stepHook_ = std::move(hook); }

  // Marks the calling request thread while it runs a callback, for the watchdog.
  class CallbackScope {
   public:
    explicit CallbackScope(LanePool& pool);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

   private:
    LanePool& pool_;
  };

 private:
  void RunLane(ThreadSlot& slot, int laneIndex, bool primary);
  void SpareLoop(ThreadSlot& slot);
  void WatchdogLoop();

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<unsigned> nextLane_{0};
  std::vector<std::thread> threads_;
  std::thread watchdog_;
  std::atomic<int> runningThreads_{0};
  std::deque<std::unique_ptr<ThreadSlot>> slots_;
  // Spare threads wait here for a lane to lend themselves to.
  std::mutex spareMutex_;
  std::condition_variable spareCv_;
  std::deque<int> spareRequests_;
  int idleSpares_ = 0;
  std::atomic<bool> quit_{false};
  // The watchdog sleeps while no callback runs. Every callback reads the flag: a line apart from the mutex,
  // which the watchdog takes every period.
  alignas(kCacheLineBytes) std::atomic<bool> watchdogAsleep_{false};
  alignas(kCacheLineBytes) std::mutex watchdogMutex_;
  std::condition_variable watchdogCv_;
  std::function<void(Step)> stepHook_;
};

}  // namespace qvhttp
