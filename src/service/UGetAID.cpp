// The generator's state lives for the process. A clock reading below the last millisecond used (a time
// sync, the fall-back of daylight saving) carries on in that millisecond instead of starting it again,
// which would repeat ids already handed out.
#include "service/UGetAID.h"

#include <time.h>

#include <mutex>
#include <random>

namespace {

std::mutex g_mutex;
int64_t SnowLastTimestamp = -1;
int SnowSequence = 0;
std::function<int64_t()> g_testClock;
std::mt19937& Random() {
  static std::mt19937 gen(static_cast<uint32_t>(time(nullptr)));
  return gen;
}
int RandomBelow(int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(Random());
}

int64_t RealLocalMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The UTC offset changes at most with a time-zone change or daylight saving: looked up once a second.
  static thread_local time_t offsetSecond = -1;
  static thread_local long offset = 0;
  if (ts.tv_sec != offsetSecond) {
    struct tm tm;
    if (localtime_r(&ts.tv_sec, &tm)) offset = tm.tm_gmtoff;
    offsetSecond = ts.tv_sec;
  }
  return (static_cast<int64_t>(ts.tv_sec) + offset) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int64_t SnowClockMillis() {
  if (g_testClock) return g_testClock();
  return RealLocalMillis();
}

int64_t WaitNextMillis(int64_t last) {
  for (;;) {
    const int64_t t = SnowClockMillis();
    if (t > last) return t;
    if (t < last) return last + 1;
  }
}

int64_t GetSnowID(int worker, int datacenter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int64_t t = SnowClockMillis();
  if (t < SnowLastTimestamp) t = SnowLastTimestamp;
  if (t == SnowLastTimestamp) {
    SnowSequence = (SnowSequence + 1) & 0xFFF;
    if (SnowSequence == 0) t = WaitNextMillis(SnowLastTimestamp);
  } else {
    SnowSequence = (worker == -1 || datacenter == -1) ? RandomBelow(2500) : 0;
  }
  if (worker == -1) worker = RandomBelow(31);
  if (datacenter == -1) datacenter = RandomBelow(31);
  SnowLastTimestamp = t;
  return ((t - kSnowEpochMillis) << 22) | (static_cast<int64_t>(datacenter) << 17) |
         (static_cast<int64_t>(worker) << 12) | SnowSequence;
}

void SetSnowClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testClock = std::move(clock);
  SnowLastTimestamp = -1;
  SnowSequence = 0;
}
