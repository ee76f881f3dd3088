// The start: explicit with and without a folder, implicit by a first record, and
// a second start that changes nothing. Each test case runs in a process of its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "scenario.h"

using namespace scenario;

namespace {

// Checks what the log file holds after each way of starting the logger. The first two records are
// General events, and the text of the second tells which way was taken: a null folder and a start
// by a first record give one text, a folder without a configuration file the other. Every case
// calls SetUpMachine before it touches the logger, then reads file 1 back from the working folder.
// Once the logger has started, later start calls must leave that file as it is.
const std::string kHeaderStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"QEV_Log.xsl\"?>\n"
    "<QEV_Log>\n<Product>Sample</Product>\n<Version>1.0</Version>\n<TimeStamp>";

// Takes the expected text of the second event and allows more records after the two, so cases that
// also log can use it. The rfind call with position 0 tests that the description begins with the
// given words.
void ExpectStartEvents(const std::vector<Record>& records, const std::string& second) {
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(Field(records[0], "Event"), "General");
  EXPECT_EQ(Field(records[0], "Text"), "QEV Client Version");
  EXPECT_EQ(Field(records[0], "Desc").rfind("Release :- ", 0), 0u);
  EXPECT_NE(Field(records[0], "Desc").find("; Build :- "), std::string::npos);
  EXPECT_EQ(Field(records[1], "Event"), "General");
  EXPECT_EQ(Field(records[1], "Text"), second);
}

TEST(Start, WithoutFolderWritesTheDefaultFile) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  fs::path file = LogFileName(m.cwd, "Sample", "1_0", 1);
  ASSERT_TRUE(fs::exists(file));
  std::string log = ReadBytes(file);
  // The fixed part is 163 bytes long, so the stamp starts at offset 163, its end tag at 188 and
  // the first record at 201.
  EXPECT_EQ(log.substr(0, kHeaderStart.size()), kHeaderStart);
  // Header: 212 bytes with the 25-byte stamp, then the closing line last.
  std::size_t stampEnd = log.find("</TimeStamp>\n");
  ASSERT_NE(stampEnd, std::string::npos);
  EXPECT_EQ(stampEnd - kHeaderStart.size(), 25u);
  // 13 is the length of the end tag with its line feed; the first record must follow at once.
  EXPECT_EQ(log.substr(stampEnd + 13, 9), "<Record>\n");
  EXPECT_EQ(log.substr(log.size() - 11), "</QEV_Log>\n");
  std::vector<Record> records = Records(log);
  ExpectStartEvents(records, "The Logger wasn't explicitly initialized.");
  EXPECT_FALSE(HasField(records[1], "Desc"));
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(XmlProblem(file), "");
}

TEST(Start, WithEmptyFolderWritesAnEmptyDescription) {
  Machine m = SetUpMachine();
  std::u16string empty;
  // An empty folder is not the same as a null one: it counts as a folder in which no configuration
  // was found.
  InitializeQEVLogger(W(empty));
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  ExpectStartEvents(records, "The QEV Log Configuration file wasn't found.");
  ASSERT_EQ(records.size(), 2u);
  // The field is present though empty, while after a null start the second event has no such
  // field.
  EXPECT_TRUE(HasField(records[1], "Desc"));
  EXPECT_EQ(Field(records[1], "Desc"), "");
}

TEST(Start, WithMissingFolderNamesItNarrowed) {
  Machine m = SetUpMachine();
  // U+00E9 fits in one byte and is kept as E9. U+0101 does not, and the name ends there, so "tail"
  // is lost with it.
  std::u16string folder = Wide((m.root / "nowhere").string()) + u"\u00e9\u0101tail";
  kx_InitializeQEVLogging(W(folder));
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  ExpectStartEvents(records, "The QEV Log Configuration file wasn't found.");
  EXPECT_EQ(Field(records[1], "Desc"), (m.root / "nowhere").string() + "\xE9");
}

TEST(Start, OverlongFolderIsNamedButNotRead) {
  Machine m = SetUpMachine();
  std::u16string folder(600, u'x');
  InitializeQEVLogger(W(folder));
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  ExpectStartEvents(records, "The QEV Log Configuration file wasn't found.");
  // Of the 600 characters the description keeps the first 511.
  EXPECT_EQ(Field(records[1], "Desc"), std::string(511, 'x'));
}

TEST(Start, SecondStartChangesNothing) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  std::string before = ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1));
  std::u16string folder = Wide(m.root.string());
  // This folder exists and the next call passes null through the other entry point; neither may
  // add a byte or, as the file count shows, open another file.
  InitializeQEVLogger(W(folder));
  kx_InitializeQEVLogging(nullptr);
  EXPECT_EQ(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)), before);
  EXPECT_EQ(LogFiles(m.cwd).size(), 1u);
}

TEST(Start, ImplicitByFirstRecordThenFiltered) {
  Machine m = SetUpMachine();
  // This call starts the logger itself, so the two start events come first and its own record is
  // at index 2. Kind 2 passes the default filter and kind 3 below does not.
  LogQEVMessage("a.c", 1, "Op", "ID", 2, "first", nullptr, nullptr);
  LogQEVMessage("a.c", 1, "Op", "ID", 3, "warning dropped", nullptr, nullptr);
  fs::path file = LogFileName(m.cwd, "Sample", "1_0", 1);
  std::vector<Record> records = Records(ReadBytes(file));
  ExpectStartEvents(records, "The Logger wasn't explicitly initialized.");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Field(records[2], "Text"), "first");
  // Noted before the start: milliseconds since 1970.
  EXPECT_GT(std::stoll(Field(records[2], "TimeInMS")), 1600000000000LL);
  // A later explicit start is too late.
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  EXPECT_EQ(Records(ReadBytes(file)).size(), 3u);
  EXPECT_EQ(XmlProblem(file), "");
}

TEST(Start, ThreadsRacingToStartMakeOneStart) {
  Machine m = SetUpMachine();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([i] {
      // Eight threads start explicitly and eight through a record. All of them lead to a start
      // without a folder, so it does not matter which one wins.
      if (i % 2 == 0)
        InitializeQEVLogger(nullptr);
      else
        LogQEVMessage("a.c", i, "Op", nullptr, 1, "racer", nullptr, nullptr);
    });
  for (auto& t : threads) t.join();
  std::vector<Record> records = Records(ReadBytes(LogFileName(m.cwd, "Sample", "1_0", 1)));
  int starts = 0;
  // A start writes this text once, so the sum of the matches is the number of starts.
  for (const Record& r : records) starts += Field(r, "Text") == "QEV Client Version";
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(LogFiles(m.cwd).size(), 1u);
}

}  // namespace
