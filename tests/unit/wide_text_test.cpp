// The fixed narrowing of log file text, and bounded copies.
#include <gtest/gtest.h>

#include <string>

#include "wide_text.h"

namespace {

// Checks that narrowing maps units up to U+00FF to one byte each and ends at the first one above,
// and that narrowing, copying and appending stay within the given capacity, terminator included.
TEST(NarrowForLog, MapsLatin1AndEndsAboveU00FF) {
  struct Case {
    const char16_t* input;
    std::string expected;
  } cases[] = {
      {u"abc", "abc"},
      {u"\u0080\u00ff", "\x80\xff"},
      {u"ab\u0100cd", "ab"},
      {u"\u4e2d", ""},
      {u"", ""},
  };
  for (const Case& c : cases) {
    char out[16];
    std::size_t n = qev::NarrowForLog(c.input, out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.expected);
    EXPECT_EQ(out[n], 0);
  }
}

TEST(NarrowForLog, NeverPassesItsBuffer) {
  // Filled with letters, so a missing terminator would not be hidden by a zero already there.
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(qev::NarrowForLog(u"abcdef", out, sizeof out), 3u);
  EXPECT_STREQ(out, "abc");
}

TEST(CopyWide, CutsToFitAndTerminates) {
  char16_t buffer[4];
  qev::CopyWide(buffer, 4, u"abcdef");
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // The buffer is full with three units and the NUL, so nothing is added and the length stays 3.
  EXPECT_EQ(qev::AppendWide(buffer, 4, u"z"), 3u);
}

}  // namespace
