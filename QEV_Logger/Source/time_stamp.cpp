// Time stamp text in local time with the offset from UTC, and elapsed milliseconds.
#include "time_stamp.h"

#include <cstdio>
#include <cstdlib>

#include "logger_state.h"

namespace qev {

int FormatTimeStampText(const platform::LocalTime& t, char* out, std::size_t capacity) {
  auto lead = [](int n) { return n < 10 ? "0" : ""; };
  // The sign is printed on its own, so hours and minutes come from the absolute value: -210
  // minutes reads "-03:30".
  int offset = std::abs(t.utcOffsetMinutes);
  int hours = offset / 60, minutes = offset % 60;
  return std::snprintf(out, capacity, "%d-%s%d-%s%dT%s%d:%s%d:%s%d%s%s%d:%s%d", t.year, lead(t.month), t.month,
                       lead(t.day), t.day, lead(t.hour), t.hour, lead(t.minute), t.minute, lead(t.second), t.second,
                       t.utcOffsetMinutes > 0 ? "+" : "-", lead(hours), hours, lead(minutes), minutes);
}

int FormatLogTimeStamp(char* buffer) {
  std::int64_t now = platform::WallClockMs();
  // The same clock reading is stored and printed, so elapsed times count from exactly the moment
  // the header shows.
  g_State.FileStartMs.store(now);
  return FormatTimeStampText(platform::LocalTimeAt(now), buffer, kTimeStampCapacity);
}

// Follows the wall clock, so the result can be negative after the clock is set back.
std::int64_t ElapsedMs() { return platform::WallClockMs() - g_State.FileStartMs.load(); }

}  // namespace qev
