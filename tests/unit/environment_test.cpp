// Environment values: registry data to narrow text, and whole values read through the
// platform (the store on Linux, the real registry and its value types on Windows).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "environment.h"
#include "private_machine.h"
#include "registry_data.h"
#include "temp_folder.h"

namespace {

// The description doubles as the test's name through the lambda at the end of the table, so each
// must be unique and hold only letters, digits or underscores.
struct Case {
  const char* description;
  std::vector<std::uint8_t> data;
  std::string expected;
};

// The 16-byte buffer leaves room for 15 characters and the NUL. The returned string stops at the
// first NUL, so the reported length travels separately through the pointer.
std::string Narrow(const std::vector<std::uint8_t>& data, std::size_t* length) {
  char out[16];
  *length = qev::NarrowRegistryData(data.data(), data.size(), out, sizeof out);
  return out;
}

class RegistryDataToText : public testing::TestWithParam<Case> {};

TEST_P(RegistryDataToText, Narrows) {
  const Case& c = GetParam();
  std::size_t length = 0;
  EXPECT_EQ(Narrow(c.data, &length), c.expected);
  // This comparison holds only while every expected text in the table fits the 15 characters that
  // Narrow can return, because the length counts the whole text.
  EXPECT_EQ(length, c.expected.size());
}

// Data is read as little-endian 16-bit units up to the first zero unit. {0x00, 0x01} is unit
// 0x0100, which does not fit a byte and empties the whole text, unless it comes after the zero
// unit. A DWORD gets no special treatment: 48 is stored as 48, 0, 0, 0, which reads as the unit
// '0' and a terminator.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryDataToText,
    testing::Values(Case{"StringZero", {'0', 0, 0, 0}, "0"}, Case{"StringOne", {'1', 0, 0, 0}, "1"},
                    Case{"EmptyString", {0, 0}, ""}, Case{"ZeroBytes", {}, ""},
                    Case{"NoTerminator", {'1', 0, '2', 0}, "12"},
                    Case{"OddByteCountIgnoresTheLastByte", {'0', 0, '1'}, "0"},
                    Case{"OddSingleByte", {'1'}, ""},
                    Case{"UnitAboveFFAfterZero", {'0', 0, 0x00, 0x01, 0, 0}, ""},
                    Case{"UnitAboveFFAfterTheNulIsNotRead", {'0', 0, 0, 0, 0x00, 0x01}, "0"},
                    Case{"Units80ToFF", {0x80, 0, 0xE9, 0, 0xFF, 0, 0, 0}, "\x80\xE9\xFF"},
                    Case{"DwordZero", {0, 0, 0, 0}, ""}, Case{"Dword48", {48, 0, 0, 0}, "0"},
                    Case{"Dword49", {49, 0, 0, 0}, "1"}, Case{"DwordOne", {1, 0, 0, 0}, "\x01"},
                    Case{"MultiStringGivesItsFirst", {'0', 0, 0, 0, '1', 0, 0, 0, 0, 0}, "0"},
                    Case{"SpaceStays", {' ', 0, '0', 0, 0, 0}, " 0"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.description; });

// A text longer than the buffer keeps its first bytes and its full length, so it can
// never compare equal to a short text.
TEST(RegistryDataToText, LongTextKeepsItsLength) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 40; ++i) data.insert(data.end(), {'0', 0});
  std::size_t length = 0;
  EXPECT_EQ(Narrow(data, &length), std::string(15, '0'));
  EXPECT_EQ(length, 40u);
  // Built by hand with the text "0" but a length of 40, so TextIs can reject it only by taking the
  // length into account.
  qev::EnvironmentText text{true, length, {'0', 0}};
  EXPECT_FALSE(qev::TextIs(text, "0"));
}

TEST(RegistryDataToText, UnitAboveFFLateInALongTextEmptiesIt) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 40; ++i) data.insert(data.end(), {'0', 0});
  // Unit 0x3000 stands at index 40, far behind the 15 characters that fit the buffer. The
  // conversion therefore has to scan on after the buffer is full, and clear what it has already
  // written.
  data.insert(data.end(), {0x00, 0x30});
  std::size_t length = 0;
  EXPECT_EQ(Narrow(data, &length), "");
  EXPECT_EQ(length, 0u);
}

TEST(RegistryDataToText, NeverWritesPastTheBuffer) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 32; ++i) data.insert(data.end(), {'x', 0});
  char out[8];
  // The call is told of 4 bytes while the array has 8, so a write just past the limit stays inside
  // the array and shows up as a changed '#'.
  std::fill(out, out + sizeof out, '#');
  EXPECT_EQ(qev::NarrowRegistryData(data.data(), data.size(), out, 4), 32u);
  // The explicit count of 4 makes the terminator part of the comparison: three characters and the
  // NUL.
  EXPECT_EQ(std::string(out, 4), std::string("xxx\0", 4));
  EXPECT_EQ(out[4], '#');
}

// --- Whole values through the platform.

#ifndef _WIN32
// On Linux the values live in a store under a private root of this test.
class EnvironmentValues : public testing::Test {
 protected:
  void SetUp() override { setenv("QEV_PLATFORM_ROOT", unit::FreshFolder().c_str(), 1); }
  // The variable belongs to the whole process, so leaving it set would point later tests at this
  // test's folder.
  void TearDown() override { unsetenv("QEV_PLATFORM_ROOT"); }
};
#else
using EnvironmentValues = testing::Test;
#endif

TEST_F(EnvironmentValues, MachineHidesTheUserAndAbsentFallsThrough) {
  using scenario::Hive;
  scenario::SetEnvironmentValue(Hive::Machine, "QEV_UNIT_MACHINE_EMPTY", "");
  scenario::SetEnvironmentValue(Hive::User, "QEV_UNIT_MACHINE_EMPTY", "0");
  scenario::SetEnvironmentValue(Hive::User, "QEV_UNIT_USER_ONLY", "0");
  qev::EnvironmentText hidden = qev::ReadControl(u"QEV_UNIT_MACHINE_EMPTY");
  // Presence is what tells an empty value from an absent one. The empty machine value counts as
  // found, so the user's "0" is not consulted.
  EXPECT_TRUE(hidden.present);
  EXPECT_EQ(hidden.length, 0u);
  EXPECT_TRUE(qev::TextIs(qev::ReadControl(u"QEV_UNIT_USER_ONLY"), "0"));
  EXPECT_FALSE(qev::ReadControl(u"QEV_UNIT_NOWHERE").present);
}

// A value larger than the reader's stack buffer is read whole all the same.
TEST_F(EnvironmentValues, LargeValueIsReadWhole) {
  std::string large(5000, '1');
  large += "\xC3\xA9";  // U+00E9, still narrow
  scenario::SetEnvironmentValue(scenario::Hive::User, "QEV_UNIT_LARGE", large);
  qev::EnvironmentText text = qev::ReadControl(u"QEV_UNIT_LARGE");
  EXPECT_TRUE(text.present);
  // The two UTF-8 bytes of U+00E9 become one unit, so 5002 stored bytes give a length of 5001.
  EXPECT_EQ(text.length, 5001u);
  EXPECT_EQ(std::string(text.text), std::string(15, '1'));
  // C4 81 is U+0101, just above 0xFF. That one last character empties the text, yet the value
  // still counts as present.
  scenario::SetEnvironmentValue(scenario::Hive::User, "QEV_UNIT_LARGE", std::string(5000, '1') + "\xC4\x81");
  text = qev::ReadControl(u"QEV_UNIT_LARGE");
  EXPECT_TRUE(text.present);
  EXPECT_EQ(text.length, 0u);
}

#ifndef _WIN32
// Value files as shells write them: one final line end is not part of the value.
TEST_F(EnvironmentValues, OneFinalLineEndOfAValueFileIsDropped) {
  struct FileCase {
    const char* bytes;
    const char* expected;
  } cases[] = {
      {"1\n", "1"},     {"1\r\n", "1"},     {"1", "1"},       {"\n", ""},         {"\r\n", ""},
      {"1\n\n", "1\n"}, {"1\r", "1\r"},     {"1\n\r", "1\n\r"}, {"1\r\r\n", "1\r"}, {"0 \n", "0 "},
  };
  // At most one "\n", or "\r\n" taken as a pair, comes off the end: "1\r\r\n" keeps its first
  // "\r", and a "\r" with no "\n" after it stays.
  for (const FileCase& c : cases) {
    scenario::SetEnvironmentValue(scenario::Hive::User, "QEV_UNIT_LINE_END", c.bytes);
    qev::EnvironmentText text = qev::ReadControl(u"QEV_UNIT_LINE_END");
    EXPECT_TRUE(text.present) << testing::PrintToString(c.bytes);
    // Building from text and length is sound here because each value is far shorter than the 15
    // characters the text keeps.
    EXPECT_EQ(std::string(text.text, text.length), c.expected) << testing::PrintToString(c.bytes);
  }
}
#endif

#ifdef _WIN32
// Reads one root directly, without the machine-then-user lookup of ReadControl. The slot starts
// zeroed, so it begins as not present.
qev::EnvironmentText Read(qev::platform::RegistryRoot root, const char16_t* key, const char16_t* name) {
  qev::EnvironmentText slot{};
  qev::ReadEnvironmentValue(root, key, name, &slot);
  return slot;
}

// The real registry: the data is read as UTF-16 whatever the value's type.
TEST_F(EnvironmentValues, RegistryTypesReadAsUtf16) {
  using scenario::ValueType;
  const std::u16string key = u"Software\\QEV_UnitTests";
  // The size is passed in bytes, two per unit, so embedded and trailing NULs reach the registry
  // data.
  auto utf16 = [](const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  };
  // The MultiSz literal needs its count of 10 units ("0", NUL, "second", two NULs), or it would
  // end at the first NUL. %WINDIR% is expected back unexpanded.
  struct TypeCase {
    const char16_t* name;
    ValueType type;
    std::string bytes;
    bool present;
    std::string expected;
  } cases[] = {
      {u"Sz", ValueType::String, utf16(std::u16string(u"1") + u'\0'), true, "1"},
      {u"ExpandSz", ValueType::ExpandString, utf16(std::u16string(u"%WINDIR%") + u'\0'), true, "%WINDIR%"},
      {u"MultiSz", ValueType::MultiString, utf16(std::u16string(u"0\0second\0\0", 10)), true, "0"},
      {u"Dword48", ValueType::Dword, std::string("\x30\0\0\0", 4), true, "0"},
      {u"Dword1", ValueType::Dword, std::string("\x01\0\0\0", 4), true, "\x01"},
      {u"Dword0", ValueType::Dword, std::string(4, '\0'), true, ""},
      {u"ZeroBytes", ValueType::String, std::string(), true, ""},
  };
  for (const TypeCase& c : cases) scenario::SetUserRegistryData(key, c.name, c.type, c.bytes);
  for (const TypeCase& c : cases) {
    qev::EnvironmentText text = Read(qev::platform::RegistryRoot::CurrentUser, key.c_str(), c.name);
    EXPECT_EQ(text.present, c.present) << static_cast<int>(c.type);
    EXPECT_EQ(std::string(text.text), c.expected) << static_cast<int>(c.type);
  }
  // The key exists by now, since the loop above stored values under it, so this covers a missing
  // name and the next line a missing key.
  EXPECT_FALSE(Read(qev::platform::RegistryRoot::CurrentUser, key.c_str(), u"Missing").present);
  EXPECT_FALSE(Read(qev::platform::RegistryRoot::CurrentUser, u"Software\\QEV_NoSuchKey", u"Sz").present);
}
#endif

}  // namespace
