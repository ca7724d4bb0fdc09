// The request threads' lanes: a spare lent to a lane whose callback blocks leaves again once the callback
// ends, without stranding work that its last handler started, and without leaving the lane to a callback
// that blocks as it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "service/http/Lanes.h"

namespace {

using namespace std::chrono_literals;
namespace net = qvhttp::net;

// The lane's thread blocks in a callback (A) until a handler (B), which only the lent spare can run, lets
// it go; B then starts one more step (C) as a continuation, as a write does with its next piece, and the
// spare leaves. C must run, though nothing else ever wakes the lane.
TEST(LanePoolTest, WorkLeftByALeavingSpareRuns) {
  qvhttp::LanePool pool;
  // A callback that blocks before the spare waits finds none to lend: each round waits for it.
  constexpr int kRounds = 50;
  std::vector<std::promise<void>> spareIdle(kRounds + 1);
  std::atomic<int> idleTimes{0};
  pool.SetStepHookForTest([&](qvhttp::LanePool::Step step) {
    if (step != qvhttp::LanePool::Step::kSpareIdle) return;
    if (int n = idleTimes++; n <= kRounds) spareIdle[static_cast<size_t>(n)].set_value();
  });
  pool.Start(2, nullptr, nullptr);  // one lane, one spare
  net::io_context& lane = pool.AcceptContext();
  for (int round = 0; round < kRounds; ++round) {
    if (spareIdle[static_cast<size_t>(round)].get_future().wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the spare did not come back (round " << round << ")";
      break;
    }
    std::promise<void> releaseA, laneThreadFree, cRan;
    std::future<void> releaseAFuture = releaseA.get_future();
    std::future<void> laneThreadFreeFuture = laneThreadFree.get_future();
    std::future<void> cRanFuture = cRan.get_future();
    net::post(lane, [&] {
      {
        qvhttp::LanePool::CallbackScope scope(pool);
        releaseAFuture.wait();
      }
      // Runs on the lane's own thread once A's callback has ended: the thread is about to wait for work.
      net::post(lane, [&] { laneThreadFree.set_value(); });
    });
    net::post(lane, [&] {
      releaseA.set_value();
      laneThreadFreeFuture.wait();
      net::defer(lane, [&] { cRan.set_value(); });
    });
    if (cRanFuture.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the step started last on the spare did not run (round " << round << ")";
      break;
    }
  }
  pool.ReleaseWork();
  pool.Stop();
  pool.Join();
}

// The spare lent for A has run its last handler and counts itself out of the lane just as the lane's own
// thread begins D, a callback that blocks; the hook holds the spare there until the watchdog has counted D.
// The lane must still have a thread for E, either the spare staying or another one lent.
TEST(LanePoolTest, ACallbackThatBlocksWhileTheSpareLeavesKeepsTheLaneGoing) {
  using Step = qvhttp::LanePool::Step;
  std::promise<void> sparesIdle, releaseA, aEnded, aCounted, dCounted, releaseD, spareLooked, eRan;
  std::once_flag releaseAOnce;
  auto letAGo = [&] { std::call_once(releaseAOnce, [&] { releaseA.set_value(); }); };
  std::shared_future<void> releaseDFuture = releaseD.get_future().share();
  std::atomic<int> idleSpares{0}, blockedCounted{0};
  std::atomic<bool> holdSpare{false};
  qvhttp::LanePool pool;
  net::io_context& lane = pool.AcceptContext();
  pool.SetStepHookForTest([&](Step step) {
    if (step == Step::kSpareIdle) {
      // A blocked callback finds no spare to lend before both wait.
      if (++idleSpares == 2) sparesIdle.set_value();
      return;
    }
    if (step == Step::kBlockedCounted) {
      const int n = ++blockedCounted;  // A, then D: no other callback blocks here
      (n == 1 ? aCounted : dCounted).set_value();
      return;
    }
    if (!holdSpare.exchange(false)) return;
    net::post(lane, [&] {
      qvhttp::LanePool::CallbackScope scope(pool);
      releaseDFuture.wait();
    });
    if (dCounted.get_future().wait_for(20s) != std::future_status::ready)
      ADD_FAILURE() << "the watchdog did not count the callback that blocks";
    spareLooked.set_value();
  });
  pool.Start(3, nullptr, nullptr);  // one lane, two spares
  if (sparesIdle.get_future().wait_for(20s) != std::future_status::ready)
    ADD_FAILURE() << "the spares did not start";

  std::future<void> aEndedFuture = aEnded.get_future();
  net::post(lane, [&, released = releaseA.get_future()]() mutable {
    {
      qvhttp::LanePool::CallbackScope scope(pool);
      released.wait();
    }
    aEnded.set_value();
  });
  // Only the spare lent for A can run this.
  net::post(lane, [&, counted = aCounted.get_future()]() mutable {
    counted.wait();
    letAGo();
    aEndedFuture.wait();
    holdSpare = true;
  });

  if (spareLooked.get_future().wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the spare lent for the blocked callback did not come to leave";
  } else {
    net::post(lane, [&] { eRan.set_value(); });
    if (eRan.get_future().wait_for(10s) != std::future_status::ready)
      ADD_FAILURE() << "the lane's other work waited for the blocked callback to end";
  }
  letAGo();
  releaseD.set_value();
  pool.ReleaseWork();
  pool.Stop();
  pool.Join();
}

}  // namespace
