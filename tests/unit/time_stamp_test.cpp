// Time stamp text from a given local time and offset.
#include <gtest/gtest.h>

#include <cstring>

#include "logger_state.h"
#include "time_stamp.h"

namespace {

// Formats given local times as text and compares them with literals, which keeps the time zone of
// the machine out of the result. The second test uses the real clock and the shared start time in
// g_State: it clears that value, reads the elapsed time, and then lets FormatLogTimeStamp set a
// new start.
struct Case {
  const char* description;
  qev::platform::LocalTime time;
  const char* expected;
};

class TimeStampText : public testing::TestWithParam<Case> {};

TEST_P(TimeStampText, Formats) {
  char out[qev::kTimeStampCapacity];
  int n = qev::FormatTimeStampText(GetParam().time, out, sizeof out);
  EXPECT_STREQ(out, GetParam().expected);
  EXPECT_EQ(n, static_cast<int>(std::strlen(GetParam().expected)));
}

// The offset is in minutes: -210 is 3 * 60 + 30 west and reads -03:30. Zero takes the minus sign,
// and a year of five digits makes the text one character longer.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStampText,
    testing::Values(Case{"TwoHoursEast", {2021, 3, 3, 8, 7, 6, 120}, "2021-03-03T08:07:06+02:00"},
                    Case{"UtcReadsMinus", {2021, 11, 12, 17, 45, 30, 0}, "2021-11-12T17:45:30-00:00"},
                    Case{"FiveWest", {2021, 1, 1, 0, 0, 0, -300}, "2021-01-01T00:00:00-05:00"},
                    Case{"FiveThirtyEast", {2021, 12, 31, 23, 59, 59, 330}, "2021-12-31T23:59:59+05:30"},
                    Case{"ThreeThirtyWest", {2021, 10, 10, 10, 10, 10, -210}, "2021-10-10T10:10:10-03:30"},
                    Case{"FiveDigitYear", {12345, 1, 2, 3, 4, 5, 60}, "12345-01-02T03:04:05+01:00"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.description; });

TEST(ElapsedMs, CountsFromTheFileStart) {
  // The state is shared by the process, so an earlier test may have set it; zero stands for no
  // start yet.
  qev::g_State.FileStartMs.store(0);
  std::int64_t sinceEpoch = qev::ElapsedMs();
  EXPECT_GT(sinceEpoch, 1600000000000LL);  // before any header: the wall clock since 1970
  char stamp[qev::kTimeStampCapacity];
  // Formatting the stamp also stores the start time, so the calls of ElapsedMs below count from
  // here.
  qev::FormatLogTimeStamp(stamp);
  EXPECT_GE(qev::ElapsedMs(), 0);
  EXPECT_LT(qev::ElapsedMs(), 10000);
  // 19 characters of date and time and 6 of offset.
  EXPECT_EQ(std::strlen(stamp), 25u);
}

}  // namespace
