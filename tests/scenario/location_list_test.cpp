// The location list: its bytes when new, empty, of 3 bytes, without a mark or with one,
// a list that cannot be written, and eight processes that append at the same moment.
#include <gtest/gtest.h>

#include "private_machine.h"
#include "read_only.h"
#include "scenario.h"

using namespace scenario;

namespace {

const std::string kMark = "\xEF\xBB\xBF";

// A list in a known state: the shared one on Windows is removed first.
class LocationList : public testing::Test {
 protected:
  void SetUp() override {
    m_ = SetUpMachine();
    list_ = LocationListPath();
    fs::remove(list_);
  }
  void Prepare(const std::string& bytes) {
    fs::create_directories(list_.parent_path());
    WriteBytes(list_, bytes);
  }
  // The line this process's start writes with the defaults.
  std::string Entry() const { return "Sample=" + fs::current_path().u8string() + "\r\n"; }
  Machine m_;
  fs::path list_;
};

TEST_F(LocationList, NewListGetsTheMarkAndAnEmptyLine) {
  fs::remove_all(list_.parent_path().parent_path().parent_path());  // no KOV folder
  InitializeQEVLogger(nullptr);
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n" + Entry());
}

TEST_F(LocationList, EmptyListIsTreatedAsNew) {
  Prepare("");
  InitializeQEVLogger(nullptr);
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n" + Entry());
}

TEST_F(LocationList, ListOfThreeBytesGetsALineEndFirst) {
  Prepare("abc");
  InitializeQEVLogger(nullptr);
  EXPECT_EQ(ReadBytes(list_), "abc\r\n" + Entry());
}

TEST_F(LocationList, ListWithoutAMarkGetsNone) {
  Prepare("Other=C:\\Logs");  // no line end: the entry continues the line
  InitializeQEVLogger(nullptr);
  EXPECT_EQ(ReadBytes(list_), "Other=C:\\Logs" + Entry());
}

TEST_F(LocationList, ListWithAMarkGetsTheEntryOnly) {
  Prepare(kMark + "\r\nOther=C:\\Logs\r\n");
  InitializeQEVLogger(nullptr);
  InitializeQEVLogger(nullptr);  // a second start writes nothing
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\nOther=C:\\Logs\r\n" + Entry());
}

// Characters above U+00FF reach the list as UTF-8, though the log files narrow them.
TEST_F(LocationList, LocationIsWrittenAsUtf8) {
  fs::path folder = m_.cwd / fs::u8path("caf\xC3\xA9 \xC4\x81=#:");
  fs::create_directories(folder);
  fs::current_path(folder);
  InitializeQEVLogger(nullptr);
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n" + Entry());
  EXPECT_NE(Entry().find("caf\xC3\xA9 \xC4\x81=#:"), std::string::npos);
}

TEST_F(LocationList, ReadOnlyListIsNoError) {
  Prepare(kMark + "\r\n");
  std::string problem = support::MakeReadOnly(list_);
  if (!problem.empty()) {
    support::UndoReadOnly(list_);
    GTEST_SKIP() << "cannot make a read-only list here: " << problem;
  }
  InitializeQEVLogger(nullptr);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "goes on", nullptr, nullptr);
  support::UndoReadOnly(list_);
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n");
  ASSERT_EQ(LogFiles(m_.cwd).size(), 1u);
  EXPECT_EQ(Records(ReadBytes(LogFiles(m_.cwd)[0])).size(), 3u);
}

#ifndef _WIN32
// The list's full path would pass 255 characters: no list, and the start goes on.
TEST(LocationListPath, OverlongPathWritesNoList) {
  Machine m = SetUpMachine();
  std::size_t base = (m.machine / "ProgramData").string().size() + 1;
  ASSERT_LT(base, 213u);
  fs::path deep = m.machine / std::string(213 - base, 'd');  // its ProgramData: 213 characters
  fs::create_directories(deep / "ProgramData");
  ASSERT_EQ((deep / "ProgramData").string().size(), 213u);
  setenv("QEV_PLATFORM_ROOT", deep.c_str(), 1);
  InitializeQEVLogger(nullptr);
  EXPECT_FALSE(fs::exists(deep / "ProgramData" / "KOV"));
  EXPECT_EQ(LogFiles(m.cwd).size(), 1u);
}
#endif

// Eight processes start at once: each adds exactly one whole line, and the list has
// one mark and one empty line.
TEST_F(LocationList, EightProcessesAppendWholeLines) {
  ASSERT_TRUE(RunChildren("LocationListChild.DISABLED_StartOnce", 8));
  std::string list = ReadBytes(list_);
  std::string expected = kMark + "\r\n";
  for (int i = 0; i < 8; ++i) expected += Entry();
  EXPECT_EQ(list, expected);
  EXPECT_EQ(LogFiles(m_.cwd).size(), 8u);  // one per process: each child really started
}

// The child's role in the test above; run only by it.
TEST(LocationListChild, DISABLED_StartOnce) {
  WaitForSiblings();
  InitializeQEVLogger(nullptr);
}

}  // namespace
