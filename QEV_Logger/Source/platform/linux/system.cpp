// The process and time: the process id and whether another process runs, the current
// directory, the wall and monotonic clocks, local calendar time, and letters and digits
// past Latin-1 in a locale of our own.
#include "internal.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <ctime>
#include <cwctype>
#include <locale.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

namespace qev::platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// kill would take 0 and what passes INT_MAX (negative) for a whole group of processes.
bool ProcessRuns(std::uint32_t processId) {
  if (processId == 0 || processId > static_cast<std::uint32_t>(INT32_MAX)) return true;
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

bool CurrentDirectory(char16_t* buffer, std::size_t capacity) {
  char path[4096];
  if (::getcwd(path, sizeof path) == nullptr) return false;
  return CopyOut(path, buffer, capacity);
}

std::int64_t WallClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime LocalTimeAt(std::int64_t wallClockMs) {
  time_t seconds = static_cast<time_t>(wallClockMs / 1000);
  struct tm tm {};
  localtime_r(&seconds, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(tm.tm_gmtoff / 60)};
}

std::int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsLetterOrDigit(char16_t unit) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  auto c = static_cast<wint_t>(unit);
  return iswalpha_l(c, utf8) || iswdigit_l(c, utf8) || iswupper_l(c, utf8) || iswlower_l(c, utf8);
}

}  // namespace qev::platform
