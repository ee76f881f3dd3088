// Reading a number value, and the letters and digits a product or version keeps.
#include <gtest/gtest.h>

#include <string>

#include "config_line.h"

namespace {

// The cases expect leading white space and one sign to be accepted, reading to stop at the first
// other character, and values out of range to stop at the 32-bit limits. Only the first 256
// characters count: a 5 after 255 spaces is read, after 256 it is not.
TEST(ConfigNumber, ReadsLikeADecimalInteger) {
  struct Case {
    std::u16string value;
    std::int32_t expected;
  } cases[] = {
      {u"12abc", 12},          {u"3.9", 3},           {u"\t\n\v\f\r 42", 42},   {u"+7", 7},
      {u"-3", -3},             {u"- 3", 0},           {u"+-3", 0},              {u"abc", 0},
      {u"\"1\"", 0},           {u"", 0},              {u"2147483647", 2147483647},
      {u"2147483648", 2147483647},                    {u"-2147483648", -2147483648LL},
      {u"-2147483649", -2147483648LL},                {u"000000000000000000000000000000012", 12},
      {std::u16string(300, u'9'), 2147483647},       {u"\u0663", 0},
      {std::u16string(255, u' ') + u"5", 5},         {std::u16string(256, u' ') + u"5", 0},
      {u"1" + std::u16string(255, u'0') + u"0", 2147483647},
  };
  // The expected number is printed too, as the loop does not otherwise say which case failed.
  for (const Case& c : cases) EXPECT_EQ(qev::ReadConfigNumber(c.value.c_str()), c.expected) << c.expected;
}

TEST(NameCharacter, ExactTableBelowU0100) {
  std::u16string kept;
  for (char16_t c = 1; c < 0x100; ++c)
    if (qev::IsNameCharacter(c)) kept += c;
  std::u16string expected = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u00b2\u00b3\u00b9";
  // The letters from U+00C0 on are kept; the multiplication sign D7 and the division sign F7
  // between them are not.
  for (char16_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) expected += c;
  EXPECT_EQ(kept, expected);
}

TEST(NameCharacter, PlatformTypingFromU0100) {
  EXPECT_TRUE(qev::IsNameCharacter(u'\u0394'));   // Greek capital delta
  EXPECT_TRUE(qev::IsNameCharacter(u'\u0101'));   // a with macron
  EXPECT_TRUE(qev::IsNameCharacter(u'\u0663'));   // Arabic-Indic digit three
  EXPECT_FALSE(qev::IsNameCharacter(u'\u2603'));  // snowman
  EXPECT_FALSE(qev::IsNameCharacter(u'\u2014'));  // em dash
  // The function sees one UTF-16 unit at a time, so a surrogate has no partner to be judged with.
  EXPECT_FALSE(qev::IsNameCharacter(u'\xD83D'));  // half a pair, judged alone
}

}  // namespace
