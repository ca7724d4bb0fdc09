#include "service/http/Lanes.h"

#include <algorithm>

#include "service/http/Failure.h"

namespace qvhttp {

namespace {

constexpr int64_t kSlotBlocked = -1;

thread_local ThreadSlot* tl_slot = nullptr;

std::unique_ptr<Lane> MakeLane() {
  auto lane = std::make_unique<Lane>();
  // Not the one-thread hint: a spare thread may run the lane beside its own.
  lane->ioc = std::make_unique<net::io_context>();
  lane->work.emplace(lane->ioc->get_executor());
  return lane;
}

}  // namespace

LanePool::LanePool() {
  lanes_.push_back(MakeLane());
}

LaneExecutor LanePool::NextLaneStrand() {
  unsigned i = nextLane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
  return net::make_strand(*lanes_[i]->ioc);
}

void LanePool::Start(int count, std::shared_ptr<void> keepAlive, std::function<void()> onExit) {
  int laneCount = static_cast<int>(lanes_.size());
  if (threads_.empty()) {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // One lane per core, but never more than half the threads: the rest are the spares.
    laneCount = std::max(1, std::min<int>(count / 2, static_cast<int>(hw)));
    while (static_cast<int>(lanes_.size()) < laneCount) lanes_.push_back(MakeLane());
  }
  for (int i = 0; i < count; ++i) {
    slots_.push_back(std::make_unique<ThreadSlot>());
    ThreadSlot* slot = slots_.back().get();
    const bool primary = static_cast<int>(threads_.size()) < laneCount;
    const int laneIndex = static_cast<int>(threads_.size());
    runningThreads_.fetch_add(1);
    threads_.emplace_back([this, keepAlive, onExit, slot, primary, laneIndex] {
      tl_slot = slot;
      if (primary)
        RunLane(*slot, laneIndex, true);
      else
        SpareLoop(*slot);
      runningThreads_.fetch_sub(1);
      if (onExit) onExit();
    });
  }
  if (!watchdog_.joinable()) watchdog_ = std::thread([this] { WatchdogLoop(); });
}

bool LanePool::OnlyIdleSparesLeft() {
  int spares;
  {
    std::lock_guard lock(spareMutex_);
    spares = idleSpares_;
  }
  return runningThreads_.load() <= spares;
}

void LanePool::RunLane(ThreadSlot& slot, int laneIndex, bool primary) {
  Lane& lane = *lanes_[laneIndex];
  slot.lane.store(laneIndex);
  lane.threads.fetch_add(1);
  bool counted = true;
  for (;;) {
    try {
      if (primary) {
        lane.ioc->run();
        break;
      }
      if (lane.ioc->run_one() == 0) break;
      // A spare leaves as soon as the lane keeps a thread outside its blocked callbacks. It counts itself
      // out before it looks at the blocked ones, and the watchdog counts a blocked one before it looks at
      // the threads: one of the two always sees the other, so a lane is never left with blocked threads
      // alone and no spare on its way.
      const int othersLeft = lane.threads.fetch_sub(1) - 1;
      if (stepHook_) stepHook_(Step::kSpareCountedOut);
      if (othersLeft > lane.blocked.load()) {
        counted = false;
        // What the last handler started in a row (the next piece of a write) may be queued for this
        // thread alone, and the io_context wakes nobody for it: wake the lane's own thread.
        net::post(*lane.ioc, [] {});
        break;
      }
      lane.threads.fetch_add(1);
    } catch (const std::exception& e) {
      ReportFailure("request thread", e.what());
    }
  }
  if (counted) lane.threads.fetch_sub(1);
  slot.lane.store(-1);
}

void LanePool::SpareLoop(ThreadSlot& slot) {
  for (;;) {
    int laneIndex;
    {
      std::unique_lock lock(spareMutex_);
      ++idleSpares_;
      if (stepHook_) stepHook_(Step::kSpareIdle);
      spareCv_.wait(lock, [&] { return quit_.load() || !spareRequests_.empty(); });
      --idleSpares_;
      if (quit_) return;
      laneIndex = spareRequests_.front();
      spareRequests_.pop_front();
    }
    RunLane(slot, laneIndex, false);
  }
}

void LanePool::WatchdogLoop() {
  // Whether a callback runs on any request thread now.
  auto anyRunning = [&] {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->state.load() != 0; });
  };
  for (;;) {
    {
      std::unique_lock lock(watchdogMutex_);
      // Nothing to watch: sleep until a callback begins. Both sides are sequentially consistent: either
      // CallbackScope sees the watchdog asleep and wakes it, or the watchdog sees its slot before it sleeps.
      // Under load the flag is not touched, so that the callbacks that read it share its cache line.
      if (!anyRunning()) {
        watchdogAsleep_.store(true);
        if (!anyRunning()) watchdogCv_.wait(lock, [&] { return quit_.load() || !watchdogAsleep_.load(); });
        watchdogAsleep_.store(false);
      }
      if (quit_) return;
      watchdogCv_.wait_for(lock, kWatchdogPeriod, [&] { return quit_.load(); });
      if (quit_) return;
    }
    const int64_t limit =
        SteadyNowNs() - std::chrono::duration_cast<std::chrono::nanoseconds>(kBlockedAfter).count();
    for (auto& slot : slots_) {
      int64_t st = slot->state.load();
      if (st <= 0 || st > limit) continue;
      int laneIndex = slot->lane.load();
      if (laneIndex < 0 || !slot->state.compare_exchange_strong(st, kSlotBlocked)) continue;
      Lane& lane = *lanes_[laneIndex];
      lane.blocked.fetch_add(1);
      // The lane has no free thread left: lend it a spare, when one is idle.
      if (lane.threads.load() <= lane.blocked.load()) {
        std::lock_guard lock(spareMutex_);
        if (idleSpares_ > static_cast<int>(spareRequests_.size())) {
          spareRequests_.push_back(laneIndex);
          spareCv_.notify_one();  // one request, one spare: the others sleep on
        }
      }
      if (stepHook_) stepHook_(Step::kBlockedCounted);
    }
  }
}

void LanePool::ReleaseWork() {
  for (auto& lane : lanes_) lane->work.reset();
}

void LanePool::Stop() {
  for (auto& lane : lanes_) lane->ioc->stop();
  {
    std::lock_guard lock(spareMutex_);
    quit_ = true;
    spareCv_.notify_all();
  }
  std::lock_guard lock(watchdogMutex_);
  watchdogCv_.notify_all();
}

void LanePool::Join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  if (watchdog_.joinable()) watchdog_.join();
}

void LanePool::Detach() {
  for (auto& t : threads_) t.detach();
  threads_.clear();
  if (watchdog_.joinable()) watchdog_.join();
}

void LanePool::Destroy() {
  for (auto& lane : lanes_) lane->ioc.reset();
  lanes_.clear();
}

LanePool::CallbackScope::CallbackScope(LanePool& pool) : pool_(pool) {
  // Only the request threads are watched.
  if (!tl_slot) return;
  tl_slot->state.store(SteadyNowNs());
  if (pool_.watchdogAsleep_.load()) {
    std::lock_guard lock(pool_.watchdogMutex_);
    pool_.watchdogAsleep_.store(false);
    pool_.watchdogCv_.notify_one();
  }
}

LanePool::CallbackScope::~CallbackScope() {
  if (!tl_slot) return;
  if (tl_slot->state.exchange(0) == kSlotBlocked) {
    int lane = tl_slot->lane.load();
    if (lane >= 0) pool_.lanes_[lane]->blocked.fetch_sub(1);
  }
}

}  // namespace qvhttp
