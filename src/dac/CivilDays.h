// Calendar dates as the layer's day counts: days since 1899-12-30, proleptic Gregorian, for any year.
// std::chrono's calendar covers the years -32767..32767 only, so the count is taken to its 400-year
// cycle (146097 days, after which the calendar repeats) and the cycles are added back.
#pragma once

#include <chrono>
#include <cstdint>

namespace dac {

inline constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01
inline constexpr int64_t kDaysPer400Years = 146097;

// A day past the end of its month counts on into the next (Feb 30 is Mar 1 or 2); m is 1..12.
inline int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  const int64_t cycles = (y >= 0 ? y : y - 399) / 400;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y - cycles * 400)),
                                         std::chrono::month(m), std::chrono::day(d)};
  return std::chrono::sys_days(date).time_since_epoch().count() + cycles * kDaysPer400Years + kUnixEpochDays;
}

inline void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
  const int64_t z = days - kUnixEpochDays;
  const int64_t cycles = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(z - cycles * kDaysPer400Years))};
  y = static_cast<int>(date.year()) + cycles * 400;
  m = static_cast<unsigned>(date.month());
  d = static_cast<unsigned>(date.day());
}

}  // namespace dac
