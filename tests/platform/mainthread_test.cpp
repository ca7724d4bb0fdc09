#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

namespace {

TEST(MainThread, WorkersRunOnTheMainThreadOneAtATime) {
  InitMainThread();
  const auto mainId = std::this_thread::get_id();
  std::atomic<int> inside{0}, maxInside{0}, onMain{0}, done{0};
  int counter = 0;  // only touched on the main thread
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        RunOnMainThread([&] {
          int now = ++inside;
          if (now > maxInside) maxInside = now;
          if (std::this_thread::get_id() == mainId) ++onMain;
          int before = counter;
          std::this_thread::yield();
          counter = before + 1;
          --inside;
        });
      }
      ++done;
    });
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return done == 8; }, 30000));
  for (auto& t : workers) t.join();
  EXPECT_EQ(counter, 400);
  EXPECT_EQ(onMain, 400);
  EXPECT_EQ(maxInside, 1);
}

TEST(MainThread, FailureReachesTheWaitingWorker) {
  InitMainThread();
  std::string caught;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      RunOnMainThread([] { throw std::runtime_error("no such table: goods"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    finished = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 10000));
  worker.join();
  EXPECT_EQ(caught, "no such table: goods");
}

TEST(MainThread, AMainThreadWaitLoopServesWorkers) {
  // As when the service stops: the main thread waits for a worker that itself waits for the main thread.
  InitMainThread();
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    RunOnMainThread([] {});
    finished = true;
  });
  while (!finished) {
    ProcessMainThreadQueue();
    std::this_thread::yield();
  }
  worker.join();
  SUCCEED();
}

}  // namespace
