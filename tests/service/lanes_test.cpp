// The request threads' lanes: a spare lent to a lane whose callback blocks leaves again once the callback
// ends, without stranding work that its last handler started.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "service/http/Lanes.h"

namespace {

using namespace std::chrono_literals;
namespace net = qvhttp::net;

// The lane's thread blocks in a callback (A) until a handler (B), which only the lent spare can run, lets
// it go; B then starts one more step (C) as a continuation, as a write does with its next piece, and the
// spare leaves. C must run, though nothing else ever wakes the lane.
TEST(LanePoolTest, WorkLeftByALeavingSpareRuns) {
  qvhttp::LanePool pool;
  pool.Start(2, nullptr, nullptr);  // one lane, one spare
  net::io_context& lane = pool.AcceptContext();
  for (int round = 0; round < 50; ++round) {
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

}  // namespace
