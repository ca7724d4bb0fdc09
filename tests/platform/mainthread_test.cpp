/*
 * Checks that closures handed over by worker threads run on the main thread, one at a time.
 * RunOnMainThread blocks its caller until the closure has run and rethrows any exception the
 * closure threw. Calls are served by the Qt event loop or by a direct ProcessMainThreadQueue call.
 * While the main thread holds a dac::Transaction, waited calls are held back and queued ones still
 * run. Each test calls InitMainThread first, from the thread that acts as main.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "dac/Transaction.h"
#include "platform/MainThread.h"

namespace {

TEST(MainThread, WorkersRunOnTheMainThreadOneAtATime) {
  InitMainThread();
  const auto mainId = std::this_thread::get_id();
  // inside counts closures running at that moment, and maxInside records the peak. A peak of 1
  // proves no two closures overlapped.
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
          // A read, yield and write stretch out a plain increment. If closures overlapped, updates
          // would be lost, and counter would fall short of 8 × 50 = 400.
          int before = counter;
          std::this_thread::yield();
          counter = before + 1;
          --inside;
        });
      }
      ++done;
    });
  }
  // qWaitFor spins the main thread's event loop, and that loop is what serves the calls. Joining
  // first would deadlock, because each worker blocks until its closure runs.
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
      // The exception is thrown on the main thread, yet it is caught here in the worker with its
      // message intact.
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // No event loop runs in this loop. Only the direct ProcessMainThreadQueue calls can serve the
  // worker, as when the main thread waits during a stop.
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    ProcessMainThreadQueue();
    std::this_thread::yield();
  }
  ASSERT_TRUE(finished) << "the waiting worker was not served";
  worker.join();
}

TEST(MainThread, WaitedCallsAreHeldBackWhileTheMainThreadHoldsATransaction) {
  InitMainThread();
  qvtest::TempDir dir;
  qvtest::CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
  auto conn = dac::CreateConnection("Provider Name=SQLite;Database=" + dir.file("DB/QvInOut.db"));
  conn->Open();

  bool waitedRan = false, queuedRan = false;
  std::atomic<bool> finished{false};
  std::thread worker;
  {
    dac::Transaction transaction(*conn);
    worker = std::thread([&] {
      RunOnMainThread([&] { waitedRan = true; });
      finished = true;
    });
    QueueOnMainThread([&] { queuedRan = true; });
    // Waits until the worker's call is counted as held. qWaitFor runs events meanwhile, but the
    // open transaction keeps the call from running.
    EXPECT_TRUE(QTest::qWaitFor([] { return WaitingMainThreadCalls() == 1; }, 10000));
    // Inside the transaction, the queued, non-waiting call runs, while the waited call stays held.
    ProcessMainThreadQueue();
    QCoreApplication::processEvents();
    EXPECT_FALSE(waitedRan);
    EXPECT_TRUE(queuedRan);
    transaction.Commit();
  }
  // The end of the transaction wakes the main thread for the held call.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(waitedRan);
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 10000));
  worker.join();
  EXPECT_EQ(WaitingMainThreadCalls(), 0);
}

}  // namespace
