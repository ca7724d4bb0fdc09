// Snowflake ids: 42 bits of milliseconds since 2018-01-01 on the local wall clock, 5 bits datacenter, 5 bits
// worker, 12 bits sequence. One lock guards the generator for the whole call.
#pragma once

#include <cstdint>
#include <functional>

inline constexpr int64_t kSnowEpochMillis = 1514764800000;  // 2018-01-01 00:00:00.000

// worker and datacenter: 0..31, or -1 for a random 0..30. Unique and increasing within the process, also
// when the clock steps back (the time field then runs ahead until the clock catches up).
int64_t GetSnowID(int worker, int datacenter);

// The local wall clock in milliseconds since 1970-01-01 00:00:00 of that clock (UTC plus the local offset).
int64_t SnowClockMillis();

// The clock's next millisecond after last: spins while the clock reads last; when the clock is behind last,
// returns last + 1 at once.
int64_t WaitNextMillis(int64_t last);

// Tests only: a clock in place of SnowClockMillis (nullptr puts the real one back); resets the generator.
void SetSnowClockForTesting(std::function<int64_t()> clock);
