// The bytes of a record of each kind, the source text and the filter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "record_format.h"

namespace {

using qev::RecordFields;

// Each record test fills a RecordFields, composes it into a local buffer and compares every byte
// with a literal, so a change of element order, line end or closing tag fails here. Compose fixes
// the thread id at 42 and the elapsed time at 1234, which is why those numbers recur in the
// expected text. ComposeRecord returns the length the record needs even when the buffer is
// smaller, so a record given to Compose has to stay within 4096 bytes. The later tests check the
// source text, the level filter and the required fields on their own, with no record composed.
std::string Compose(const RecordFields& r) {
  char out[4096];
  std::size_t n = qev::ComposeRecord(r, 42, 1234, out, sizeof out);
  return std::string(out, n);
}

// One record and its expected bytes. The initialisers of record run in this order: source path,
// line, event, id, kind, text, description, user action. Kind -1 is an event, 1 to 4 are log
// severities from Fatal to Info, and 6 is a trace.
struct Case {
  const char* description;
  RecordFields record;
  const char* expected;
};

class RecordBytes : public testing::TestWithParam<Case> {};

// One side is a std::string, so the comparison is by content and not by pointer.
TEST_P(RecordBytes, AreExactlyTheseBytes) { EXPECT_EQ(Compose(GetParam().record), GetParam().expected); }

// A null field leaves its element out, while an empty one is written as an empty element, as the
// Id case shows. The kind decides which fields count: events carry no time, id, severity or user
// action, and a trace writes its source in place of the event. The descriptions become test names,
// so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordBytes,
    testing::Values(
        Case{"EventIgnoresIdAndUserAction",
             {"a/b.c", 9, "General", "ID", -1, "Hello", "More", "Act"},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<Event>General</Event>\n<Text>Hello</Text>\n"
             "<Desc>More</Desc>\n</Record>\n</QEV_Log>\n"},
        Case{"EventWithoutDescription",
             {nullptr, 0, "General", nullptr, -1, "Hello", nullptr, nullptr},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<Event>General</Event>\n<Text>Hello</Text>\n"
             "</Record>\n</QEV_Log>\n"},
        Case{"LogRecordWithEverything",
             {"x.c", 1, "Op", "M-1", 2, "T", "D", "U"},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<TimeInMS>1234</TimeInMS>\n<Event>Op</Event>\n<Id>M-1</Id>\n"
             "<Severity>Error</Severity>\n<Text>T</Text>\n<Desc>D</Desc>\n<UserAction>U</UserAction>\n"
             "</Record>\n</QEV_Log>\n"},
        Case{"LogRecordWithOnlyItsEvent",
             {nullptr, 0, "Op", nullptr, 4, nullptr, nullptr, nullptr},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<TimeInMS>1234</TimeInMS>\n<Event>Op</Event>\n"
             "<Severity>Info</Severity>\n</Record>\n</QEV_Log>\n"},
        Case{"EmptyIdIsWritten",
             {nullptr, 0, "Op", "", 1, nullptr, nullptr, nullptr},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<TimeInMS>1234</TimeInMS>\n<Event>Op</Event>\n<Id></Id>\n"
             "<Severity>Fatal</Severity>\n</Record>\n</QEV_Log>\n"},
        Case{"TraceRecord",
             {"C:\\src\\x/file.cpp", 77, "Ignored", "Ignored", 6, "T", "D", "U"},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<Source>file.cpp:77</Source>\n<Text>T</Text>\n<Desc>D</Desc>\n"
             "</Record>\n</QEV_Log>\n"},
        Case{"TextIsNotEscaped",
             {nullptr, 0, "a<b&c", nullptr, 3, "\"<>&'", nullptr, nullptr},
             "<Record>\n<Thread_Id>42</Thread_Id>\n<TimeInMS>1234</TimeInMS>\n<Event>a<b&c</Event>\n"
             "<Severity>Warning</Severity>\n<Text>\"<>&'</Text>\n</Record>\n</QEV_Log>\n"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.description; });

// Elapsed time 0 here against 1234 in Compose makes no difference, because an event record has no
// TimeInMS element. Both lengths are 98 bytes, far over the 8 offered.
TEST(RecordBytes, ReportsTheLengthNeededWhenTheBufferIsSmall) {
  char out[8];
  RecordFields r{nullptr, 0, "General", nullptr, -1, "Hello", nullptr, nullptr};
  EXPECT_EQ(qev::ComposeRecord(r, 42, 0, out, sizeof out), Compose(r).size());
}

// The thread id is written as "%d" of its 32 bits, the elapsed time as signed 64-bit decimal.
TEST(RecordBytes, WriteNumbersAsSignedDecimal) {
  // The values sit where a digit count or a sign changes. Thread id 2147483648 has its top bit set
  // and so reads as -2147483648, and INT64_MIN has no positive counterpart in 64 bits, so a
  // conversion cannot simply negate it.
  struct Case {
    std::uint32_t threadId;
    std::int64_t elapsedMs;
    const char* thread;
    const char* elapsed;
  } cases[] = {
      {0, 0, "0", "0"},
      {7, -5, "7", "-5"},
      {9, 10, "9", "10"},
      {99, -100, "99", "-100"},
      {1000, 10001, "1000", "10001"},
      {999999999, 4294967295LL, "999999999", "4294967295"},
      {1000000000, 4294967296LL, "1000000000", "4294967296"},
      {123, 999999999999999999LL, "123", "999999999999999999"},
      {45, -1000000000000000000LL, "45", "-1000000000000000000"},
      {2147483647u, 1700000000123LL, "2147483647", "1700000000123"},
      {2147483648u, INT64_MIN, "-2147483648", "-9223372036854775808"},
      {4294967295u, INT64_MAX, "-1", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    char out[256];
    // Kind 2 is a log record, the sort that writes TimeInMS; an event would leave the elapsed time
    // untested.
    RecordFields r{nullptr, 0, "E", nullptr, 2, nullptr, nullptr, nullptr};
    // Both arguments are evaluated before the string is built, so the buffer is filled by the time
    // its bytes are copied.
    std::string bytes(out, qev::ComposeRecord(r, c.threadId, c.elapsedMs, out, sizeof out));
    EXPECT_EQ(bytes, std::string("<Record>\n<Thread_Id>") + c.thread + "</Thread_Id>\n<TimeInMS>" + c.elapsed +
                         "</TimeInMS>\n<Event>E</Event>\n<Severity>Error</Severity>\n</Record>\n</QEV_Log>\n");
  }
}

// Slash and backslash both separate, in whatever mix, and the later one wins. A path that ends in
// a separator, or is empty, leaves an empty name, and the colon and line number still follow.
TEST(SourceText, TakesTheNameAfterTheLastSeparator) {
  struct Case {
    const char* path;
    int line;
    std::string expected;
  } cases[] = {
      {"dir\\sub/name.cpp", 5, "name.cpp:5"},
      {"dir/sub\\name.cpp", 5, "name.cpp:5"},
      {"plain.c", -1, "plain.c:-1"},
      {"low.c", INT_MIN, "low.c:-2147483648"},
      {"ends/with/", 12, ":12"},
      {"", 0, ":0"},
  };
  for (const Case& c : cases) {
    char out[qev::kSourceTextCapacity];
    qev::FormatSourceText(c.path, c.line, out);
    EXPECT_EQ(out, c.expected) << c.path;
  }
}

// The result is the length after the cut, unlike ComposeRecord, which reports the length needed.
// Of 70 name bytes the first 63 stay and the line number is lost entirely. With a 60-byte name,
// three bytes are left for the colon and "12" of 12345.
TEST(SourceText, IsCutTo63Bytes) {
  std::string name(70, 'n');
  char out[qev::kSourceTextCapacity];
  EXPECT_EQ(qev::FormatSourceText(("src/" + name).c_str(), 1, out), 63u);
  EXPECT_EQ(std::string(out), name.substr(0, 63));
  // a cut inside the line number keeps the name, the colon and the first digits
  EXPECT_EQ(qev::FormatSourceText(name.substr(0, 60).c_str(), 12345, out), 63u);
  EXPECT_EQ(std::string(out), name.substr(0, 60) + ":12");
}

// Kinds 1 to 4 are held against LogLevel and need EnableLogging; 5 and 6 are held against
// TraceLevel and need EnableTracing. Kind 5 is refused at first although TraceLevel is 5, because
// its switch is off. The numbers around the known kinds, 0, -2 and 7, are refused.
TEST(Filter, AdmitsByKindLevelAndSwitch) {
  qev::LogSettings s{};
  s.LogLevel = 2;
  s.TraceLevel = 5;
  s.EnableLogging = 1;
  s.EnableTracing = 0;
  struct Case {
    int kind;
    bool admitted;
  } defaults[] = {{-1, true}, {1, true}, {2, true}, {3, false}, {4, false},
                  {5, false}, {6, false}, {0, false}, {-2, false}, {7, false}};
  for (const Case& c : defaults) EXPECT_EQ(qev::KindAdmitted(c.kind, s), c.admitted) << c.kind;
  s.EnableTracing = 1;
  EXPECT_TRUE(qev::KindAdmitted(5, s));
  EXPECT_FALSE(qev::KindAdmitted(6, s));
  s.TraceLevel = 6;
  EXPECT_TRUE(qev::KindAdmitted(6, s));
  s.LogLevel = 4;
  // The level now admits kind 4, so the refusal comes from the switch alone.
  s.EnableLogging = 0;
  EXPECT_FALSE(qev::KindAdmitted(4, s));
  s.EnableTracing = 0;
  // With both switches off, an event record still passes.
  EXPECT_TRUE(qev::KindAdmitted(-1, s));
}

// An event needs both its event name and its text, a log record needs the event name alone, and a
// trace needs its source path alone. Each refused record lacks one required field, and the two
// accepted ones carry nothing beyond the minimum.
TEST(RequiredFields, DropRecordsThatLackThem) {
  EXPECT_FALSE(qev::HasRequiredFields({"f", 0, nullptr, nullptr, -1, "t", nullptr, nullptr}));
  EXPECT_FALSE(qev::HasRequiredFields({"f", 0, "e", nullptr, -1, nullptr, nullptr, nullptr}));
  EXPECT_FALSE(qev::HasRequiredFields({"f", 0, nullptr, nullptr, 2, "t", nullptr, nullptr}));
  EXPECT_FALSE(qev::HasRequiredFields({nullptr, 0, "e", nullptr, 5, "t", nullptr, nullptr}));
  EXPECT_TRUE(qev::HasRequiredFields({nullptr, 0, "e", nullptr, 2, nullptr, nullptr, nullptr}));
  EXPECT_TRUE(qev::HasRequiredFields({"f", 0, nullptr, nullptr, 6, nullptr, nullptr, nullptr}));
}

}  // namespace
