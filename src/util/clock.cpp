/*
 * Reads the system clock and turns calendar dates into counts from 1970 by integer arithmetic,
 * without using the local time zone.
 */
#include "util/clock.h"

#include <chrono>

namespace vantle {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last. 1970-01-01 becomes year 1969, era 4,
  // day 135080 of the era: 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t utc_seconds(const std::tm& tm) {
  std::int64_t y = tm.tm_year + 1900LL, mon = tm.tm_mon;
  // Rounds down for negative months too: -1 becomes December (11) of the year before.
  y += mon >= 0 ? mon / 12 : -((11 - mon) / 12);
  mon -= (mon >= 0 ? mon / 12 : -((11 - mon) / 12)) * 12;
  // The day of the month counts from the month's first, whatever its value.
  const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mon + 1), 1) + tm.tm_mday - 1;
  return days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

}  // namespace vantle
