// Snowflake ids on a test clock: the layout, the sequence within a millisecond, running out of it, a clock
// that steps back; and uniqueness across threads on the real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "service/UGetAID.h"

namespace {

struct TestClock {
  std::atomic<int64_t> now{0};
  TestClock() {
    SetSnowClockForTesting([this] { return now.load(); });
  }
  ~TestClock() { SetSnowClockForTesting(nullptr); }
};

constexpr int64_t k2025 = 1735689600000;  // 2025-01-01 00:00:00.000 on the local clock

TEST(Snowflake, LayoutAndSequenceOnTheTestClock) {
  TestClock clock;
  clock.now = k2025;
  const int64_t first = GetSnowID(0, 0);
  EXPECT_EQ(first, 926625772339200000);
  EXPECT_EQ(std::to_string(first).size(), 18u);
  EXPECT_EQ(GetSnowID(0, 0), first + 1);
  clock.now = k2025 + 1;
  EXPECT_EQ(GetSnowID(0, 0), first + (int64_t{1} << 22));
  EXPECT_EQ(GetSnowID(3, 5) & 0x3FFFFF, (5 << 17) | (3 << 12) | 1);
}

TEST(Snowflake, RandomFields) {
  TestClock clock;
  for (int i = 0; i < 200; ++i) {
    clock.now = k2025 + i;
    const int64_t id = GetSnowID(-1, -1);
    EXPECT_LE((id >> 12) & 31, 30);
    EXPECT_LE((id >> 17) & 31, 30);
    EXPECT_LT(id & 0xFFF, 2500);
  }
}

TEST(Snowflake, The4097thCallInAMillisecondTakesTheNext) {
  TestClock clock;
  clock.now = k2025;
  std::vector<int64_t> ids;
  for (int i = 0; i < 4096; ++i) ids.push_back(GetSnowID(0, 0));
  EXPECT_EQ(ids.back() & 0xFFF, 4095);
  // The 4097th call spins until the clock moves on.
  std::thread tick([&] {
    while (clock.now.load() == k2025) clock.now = k2025 + 1;
  });
  const int64_t next = GetSnowID(0, 0);
  tick.join();
  EXPECT_EQ(next, ((k2025 + 1 - kSnowEpochMillis) << 22));
  EXPECT_GT(next, ids.back());
}

TEST(Snowflake, ClockSteppingBackRepeatsNoId) {
  TestClock clock;
  clock.now = k2025 + 1000;
  const int64_t before = GetSnowID(0, 0);
  clock.now = k2025;  // a second back
  int64_t last = before;
  for (int i = 0; i < 5000; ++i) {  // beyond one millisecond's 4,096 values, without waiting
    const int64_t id = GetSnowID(0, 0);
    ASSERT_GT(id, last) << i;
    last = id;
  }
  EXPECT_EQ(last >> 22, (k2025 + 1001 - kSnowEpochMillis));  // runs ahead by one millisecond
  clock.now = k2025 + 2000;                                  // caught up
  EXPECT_EQ(GetSnowID(0, 0), (k2025 + 2000 - kSnowEpochMillis) << 22);
}

TEST(Snowflake, EightThreadsGetDistinctIds) {
  constexpr int kThreads = 8, kEach = 100000;
  std::vector<std::vector<int64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      got[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) got[t].push_back(GetSnowID(0, 0));
    });
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (auto& g : got) {
    EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
    all.insert(all.end(), g.begin(), g.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  const int64_t nowField = (SnowClockMillis() - kSnowEpochMillis);
  EXPECT_LE(all.back() >> 22, nowField + 1);
}

}  // namespace
