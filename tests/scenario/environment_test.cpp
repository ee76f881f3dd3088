// The two environment controls: QEV_LOG_CONFIG_NO_LOGS keeps an unstarted logger off,
// QEV_LOG_CONFIG_REREAD has it start anew from its folder before every host record.
// Both are read from the private machine's environment, never from the process's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "bounded_call.h"
#include "private_machine.h"
#include "scenario.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

using namespace scenario;

namespace {

// The tests set a variable in the machine's or the user's part of the private environment, drive
// the logger through its exported calls, then count the records in the log and the lines in the
// location list. A start adds two records and one line, so the counts tell how often the logger
// started. Tests that count lines remove the list first. A variable must be set before the call it
// is meant to affect, because a later change counts only from the next record.
const char* const kNoLogs = "QEV_LOG_CONFIG_NO_LOGS";
const char* const kReread = "QEV_LOG_CONFIG_REREAD";
const char* const kFound = "The QEV Log Configuration file was found.";
const char* const kNotFound = "The QEV Log Configuration file wasn't found.";

// The lines of the location list after its mark and empty line.
std::vector<std::string> ListEntries() {
  std::string list = ReadBytes(LocationListPath());
  std::vector<std::string> entries;
  // Begins behind the first line end and collects each line that is closed by one; text after the
  // last line end is not counted. The list has to contain a line end, since npos + 2 would wrap
  // round to 1.
  for (std::size_t at = list.find("\r\n") + 2, end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2)
    entries.push_back(list.substr(at, end - at));
  return entries;
}

// An absent optional leaves the variable unset, which is a different case from an empty value. The
// same three calls run in every case, so a logger kept off at the first record is also shown to
// stay off after an explicit start.
void ExpectNoLogsOutcome(std::optional<std::string> machine, std::optional<std::string> user, bool starts) {
  Machine m = SetUpMachine();
  // Removed so that the list's absence, or its single line, can come only from this test.
  fs::remove(LocationListPath());
  if (machine) SetEnvironmentValue(Hive::Machine, kNoLogs, *machine);
  if (user) SetEnvironmentValue(Hive::User, kNoLogs, *user);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "first", nullptr, nullptr);
  InitializeQEVLogger(nullptr);  // after the first record it changes nothing
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "second", nullptr, nullptr);
  if (!starts) {
    EXPECT_TRUE(LogFiles(m.cwd).empty());
    EXPECT_FALSE(fs::exists(LocationListPath()));
    return;
  }
  ASSERT_EQ(LogFiles(m.cwd).size(), 1u);
  std::vector<Record> records = Records(ReadBytes(LogFiles(m.cwd)[0]));
  // The client version, the notice that nobody initialized the logger, and the two host records.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Field(records[1], "Text"), "The Logger wasn't explicitly initialized.");
  EXPECT_EQ(Field(records[2], "Text"), "first");
  EXPECT_EQ(Field(records[3], "Text"), "second");
  EXPECT_EQ(ListEntries().size(), 1u);
}

TEST(NoLogs, AbsentStarts) { ExpectNoLogsOutcome(std::nullopt, std::nullopt, true); }
TEST(NoLogs, ZeroStarts) { ExpectNoLogsOutcome("0", std::nullopt, true); }
TEST(NoLogs, OneKeepsTheLoggerOff) { ExpectNoLogsOutcome("1", std::nullopt, false); }
// An empty value is present and is not "0", so it keeps the logger off just as "1" does.
TEST(NoLogs, EmptyKeepsTheLoggerOff) { ExpectNoLogsOutcome("", std::nullopt, false); }
TEST(NoLogs, ZeroWithASpaceKeepsTheLoggerOff) { ExpectNoLogsOutcome("0 ", std::nullopt, false); }
// The user's value is looked at only when the machine has none; here its "0" would have let the
// logger start.
TEST(NoLogs, MachineOneHidesUserZero) { ExpectNoLogsOutcome("1", "0", false); }
TEST(NoLogs, MachineEmptyHidesUserZero) { ExpectNoLogsOutcome("", "0", false); }
TEST(NoLogs, UserZeroStartsWhenTheMachineHasNone) { ExpectNoLogsOutcome(std::nullopt, "0", true); }
TEST(NoLogs, UserOneKeepsTheLoggerOffWhenTheMachineHasNone) { ExpectNoLogsOutcome(std::nullopt, "1", false); }
// A value too long for the reader's stack buffer is present all the same.
TEST(NoLogs, LongValueKeepsTheLoggerOff) { ExpectNoLogsOutcome(std::string(1000, '0'), "0", false); }

TEST(ProcessEnvironment, NoLogsThereChangesNothing) {
  Machine m = SetUpMachine();
  SetProcessVariable(kNoLogs, "1");
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "written", nullptr, nullptr);
  ASSERT_EQ(LogFiles(m.cwd).size(), 1u);
  // Two start events and the record, as in a start without the variable.
  EXPECT_EQ(Records(ReadBytes(LogFiles(m.cwd)[0])).size(), 3u);
}

TEST(ProcessEnvironment, RereadThereChangesNothing) {
  Machine m = SetUpMachine();
  SetProcessVariable(kReread, "1");
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "written", nullptr, nullptr);
  ASSERT_EQ(LogFiles(m.cwd).size(), 1u);
  // A re-read would have put two more start events before the record, making five.
  EXPECT_EQ(Records(ReadBytes(LogFiles(m.cwd)[0])).size(), 3u);
}

// Every host record, also one the filter drops, is preceded by the two start-up events
// and adds a line to the list; the start's own events set off nothing.
TEST(Reread, BeforeEveryHostRecord) {
  Machine m = SetUpMachine();
  fs::remove(LocationListPath());
  SetEnvironmentValue(Hive::Machine, kReread, "1");
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "kept", nullptr, nullptr);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 3, "dropped", nullptr, nullptr);
  LogQEVMessage(nullptr, 0, "Op", nullptr, -1, "event", nullptr, nullptr);
  // Stops the test unless there is exactly one file: the re-reads must go on writing to the open
  // one, and the next line indexes it.
  ASSERT_EQ(LogFiles(m.cwd).size(), 1u);
  std::vector<Record> records = Records(ReadBytes(LogFiles(m.cwd)[0]));
  std::vector<std::string> texts;
  for (const Record& r : records) texts.push_back(Field(r, "Text"));
  const std::string v = "QEV Client Version";
  // The first pair comes from the explicit start. "kept" and "event" each follow a pair of their
  // own, while the dropped record leaves its pair with nothing after it.
  EXPECT_EQ(texts, (std::vector<std::string>{v, kNotFound, v, kNotFound, "kept", v, kNotFound, v, kNotFound, "event"}));
  // Record 3 belongs to the first re-read and names the folder given at the start, although the
  // record call carries no folder.
  EXPECT_EQ(Field(records[3], "Desc"), m.root.string());
  // One line for the explicit start and one for each of the three host records.
  EXPECT_EQ(ListEntries().size(), 4u);
  EXPECT_EQ(XmlProblem(LogFiles(m.cwd)[0]), "");
}

TEST(Reread, UserValueCountsWhenTheMachineHasNone) {
  Machine m = SetUpMachine();
  SetEnvironmentValue(Hive::User, kReread, "1");
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "kept", nullptr, nullptr);
  // Two events of the start, two of the re-read and the record itself.
  EXPECT_EQ(Records(ReadBytes(LogFiles(m.cwd)[0])).size(), 5u);
}

TEST(Reread, WithoutAFolderNothingHappens) {
  Machine m = SetUpMachine();
  fs::remove(LocationListPath());
  SetEnvironmentValue(Hive::Machine, kReread, "1");
  InitializeQEVLogger(nullptr);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "kept", nullptr, nullptr);
  // Without a folder there is nothing to read again, so only the one start's two events come
  // before the record.
  EXPECT_EQ(Records(ReadBytes(LogFiles(m.cwd)[0])).size(), 3u);
  EXPECT_EQ(ListEntries().size(), 1u);
}

// A change of the variable takes effect with the next record.
TEST(Reread, OnlyWhileTheValueIsExactlyOne) {
  Machine m = SetUpMachine();
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  SetEnvironmentValue(Hive::Machine, kReread, "1");
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "after one", nullptr, nullptr);
  SetEnvironmentValue(Hive::Machine, kReread, "1 ");
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "after one and a space", nullptr, nullptr);
  // Two events from the start, three records for the call under "1" (a re-read's pair and the
  // text), and one for the call under "1 ", which sets off no re-read.
  EXPECT_EQ(Records(ReadBytes(LogFiles(m.cwd)[0])).size(), 2u + 3u + 1u);
}

// The texts of one thread's records, the thread being the writer of the first record
// whose text is given.
std::vector<std::string> TextsOfWriter(const std::vector<Record>& records, const std::string& text) {
  std::string thread;
  for (const Record& r : records)
    if (thread.empty() && Field(r, "Text") == text) thread = Field(r, "Thread_Id");
  std::vector<std::string> texts;
  for (const Record& r : records)
    if (Field(r, "Thread_Id") == thread) texts.push_back(Field(r, "Text"));
  return texts;
}

// Flips the re-read value through set, rounds times, one record of this thread after
// each flip; gives the texts this thread's records must then have: every flip seen by
// the very next record.
std::vector<std::string> FlipAndLog(const std::function<void(const std::string&)>& set, int rounds) {
  const std::string v = "QEV Client Version";
  std::vector<std::string> expected{v, kNotFound};
  for (int round = 0; round < rounds; ++round) {
    std::string one = "after one " + std::to_string(round), zero = "after zero " + std::to_string(round);
    set("1");
    LogQEVMessage(nullptr, 0, "Op", nullptr, 1, one.c_str(), nullptr, nullptr);
    set("0");
    LogQEVMessage(nullptr, 0, "Op", nullptr, 1, zero.c_str(), nullptr, nullptr);
    expected.insert(expected.end(), {v, kNotFound, one, zero});
  }
  return expected;
}

// Once no other thread writes any more.
void ExpectTextsOfThisThread(const Machine& m, const std::vector<std::string>& expected) {
  ASSERT_EQ(LogFiles(m.cwd).size(), 1u);
  EXPECT_EQ(TextsOfWriter(Records(ReadBytes(LogFiles(m.cwd)[0])), "after one 0"), expected);
  EXPECT_EQ(XmlProblem(LogFiles(m.cwd)[0]), "");
}

void ExpectEveryFlipSeen(const Machine& m, const std::function<void(const std::string&)>& set, int rounds) {
  ExpectTextsOfThisThread(m, FlipAndLog(set, rounds));
}

void SetReread(const std::string& value) { SetEnvironmentValue(Hive::Machine, kReread, value); }

// Threads that write records the filter drops (so the file stays small), each until
// stopped or, given a count, for that many records.
class DroppedRecords {
 public:
  DroppedRecords(int threads, int each) : each_(each) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, each] {
        for (int n = 0; (each == 0 || n < each) && !stop_.load(); ++n) {
          LogQEVMessage(nullptr, 0, "Op", nullptr, 3, "dropped", nullptr, nullptr);
          if (each == 0) std::this_thread::sleep_for(std::chrono::microseconds(10));  // lets the main thread in
        }
      });
  }
  ~DroppedRecords() { Join(); }
  void Join() {
    stop_.store(each_ == 0);
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  int each_ = 0;
  std::vector<std::thread> threads_;
};

// Sixteen threads keep the lock and the environment check busy while this one changes
// the value: its very next record sees the change, though other threads' checks were
// under way when it was made.
TEST(Reread, ChangeSeenByTheNextRecordWhileThreadsWait) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(W(Wide(m.root.string())));
  DroppedRecords others(16, 0);
  std::vector<std::string> expected = FlipAndLog(SetReread, 20);
  others.Join();
  ExpectTextsOfThisThread(m, expected);
}

#ifndef _WIN32
// The process's inotify instances, by descriptor.
std::vector<int> InotifyDescriptors() {
  std::vector<int> found;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(e.path(), error) == "anon_inode:inotify") found.push_back(std::stoi(e.path().filename()));
  }
  return found;
}

// O_APPEND, which reading ignores, marks the open instance: one made in its place lacks it.
bool MarkInstance(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) == 0; }
bool IsMarked(int fd) { return (fcntl(fd, F_GETFL) & O_APPEND) != 0; }
#endif

// Another value of the key changes all the time: every change costs one check of the
// watch it has (closing an inotify instance waits for the kernel's grace period), and
// the re-read value's own changes are all seen.
TEST(Reread, OtherValueChangingInALoop) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(W(Wide(m.root.string())));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 3, "dropped", nullptr, nullptr);  // the watch is set
#ifndef _WIN32
  std::vector<int> instances = InotifyDescriptors();
  ASSERT_EQ(instances.size(), 1u);
  ASSERT_TRUE(MarkInstance(instances[0]));
#endif
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int n = 0; !stop.load(); ++n) {
      SetEnvironmentValue(Hive::Machine, "QEV_OTHER_VALUE", std::to_string(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  support::FinishesWithin(30, [] { DroppedRecords(8, 500).Join(); });
  ExpectEveryFlipSeen(m, SetReread, 20);
  stop.store(true);
  changer.join();
#ifndef _WIN32
  EXPECT_EQ(InotifyDescriptors(), instances);
  EXPECT_TRUE(IsMarked(instances[0])) << "the watch was made anew";
#endif
}

// The user key deleted and made again: its value is seen both ways after that.
TEST(Reread, UserKeyDeletedAndCreatedAgain) {
  Machine m = SetUpMachine();
  SetEnvironmentValue(Hive::User, kReread, "0");
  InitializeQEVLogger(W(Wide(m.root.string())));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 3, "dropped", nullptr, nullptr);  // the key is watched
  DeleteUserEnvironmentKey();
  LogQEVMessage(nullptr, 0, "Op", nullptr, 3, "dropped", nullptr, nullptr);
  ExpectEveryFlipSeen(m, [](const std::string& value) { SetEnvironmentValue(Hive::User, kReread, value); }, 4);
}

#ifndef _WIN32
// A root that cannot be watched (where ".." leads depends on links) is read on every
// record: exact, and without a new try of the watch for every record.
TEST(Reread, RootThroughDotDotIsReadEveryTime) {
  Machine m = SetUpMachine();
  setenv("QEV_PLATFORM_ROOT", (m.machine / ".." / "machine").c_str(), 1);
  InitializeQEVLogger(W(Wide(m.root.string())));
  support::FinishesWithin(15, [] { DroppedRecords(8, 2000).Join(); });
  ExpectEveryFlipSeen(m, SetReread, 10);
}

const char kMachineKey[] = "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";

// The value file is a link to a file elsewhere, written through the link.
TEST(Reread, LinkedValueWrittenThroughItsLink) {
  Machine m = SetUpMachine();
  fs::create_directories(m.machine / kMachineKey);
  WriteBytes(m.root / "target", "0");
  fs::create_symlink(m.root / "target", m.machine / kMachineKey / kReread);
  InitializeQEVLogger(W(Wide(m.root.string())));
  ExpectEveryFlipSeen(m, [&](const std::string& value) { WriteBytes(m.root / "target", value); }, 5);
}

// The key folder is a link; the folder its target lies in is moved away and made anew,
// so that the link leads to another folder without any change where it stands.
TEST(Reread, LinkedKeyWhoseTargetIsMadeAnew) {
  Machine m = SetUpMachine();
  fs::path key = m.machine / kMachineKey, targets = m.root / "targets";
  fs::create_directories(targets / "key");
  fs::create_directories(key.parent_path());
  fs::create_symlink(targets / "key", key);
  InitializeQEVLogger(W(Wide(m.root.string())));
  int round = 0;
  ExpectEveryFlipSeen(m, [&](const std::string& value) {
    fs::rename(targets, m.root / ("old targets " + std::to_string(round++)));
    fs::create_directories(targets / "key");
    WriteBytes(targets / "key" / kReread, value);
  }, 4);
}
#endif

// Puts the UTF-8 mark in front, so callers pass only the setting lines.
void WriteConfig(const fs::path& folder, const std::string& lines) {
  WriteBytes(folder / "QEV_Log_Config.txt", "\xEF\xBB\xBF" + lines);
}

// The new level applies to the very record that set off the re-read.
TEST(Reread, LowerLogLevelDropsTheVeryRecord) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "LogLevel = 4\r\n");
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 4, "info at level 4", nullptr, nullptr);
  WriteConfig(m.root, "LogLevel = 1\r\n");
  SetEnvironmentValue(Hive::Machine, kReread, "1");
  // Kind 2 would pass under the old level 4. The re-read comes before the filter, so the new level
  // 1 already drops it.
  LogQEVMessage(nullptr, 0, "Op", nullptr, 2, "error at level 1", nullptr, nullptr);
  std::vector<Record> records = Records(ReadBytes(LogFiles(m.cwd)[0]));
  // The start's pair, the info record and the re-read's pair; the error record is missing.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(Field(records[1], "Text"), kFound);
  EXPECT_EQ(Field(records[2], "Text"), "info at level 4");
  EXPECT_EQ(Field(records[4], "Text"), kFound);
}

// A new location takes effect with the next file, whose number follows on.
TEST(Reread, NewLocationTakesEffectWithTheNextFile) {
  Machine m = SetUpMachine();
  fs::path first = m.root / "first", second = m.root / "second";
  WriteConfig(m.root, "Location = " + first.string() + "\r\nSize = 1\r\n");
  std::u16string folder = Wide(m.root.string());
  InitializeQEVLogger(W(folder));
  // Written before the variable is set, so the first record below is already the one that learns
  // of the second folder.
  WriteConfig(m.root, "Location = " + second.string() + "\r\nSize = 1\r\n");
  SetEnvironmentValue(Hive::Machine, kReread, "1");
  std::string large(1100000, 'x');  // passes the 1 MB limit
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, large.c_str(), nullptr, nullptr);
  EXPECT_EQ(LogFiles(second).size(), 0u);  // the re-read kept the open file
  // The large record left file 1 over its limit, so this call's re-read events open the next file,
  // now in the second folder, and the text follows them there.
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "in the new folder", nullptr, nullptr);
  ASSERT_EQ(LogFiles(first).size(), 1u);
  EXPECT_EQ(LogFiles(first)[0], LogFileName(first, "Sample", "1_0", 1));
  ASSERT_EQ(LogFiles(second).size(), 1u);
  // The number goes on from the first folder's file: 2, although this folder had no log file
  // before.
  EXPECT_EQ(LogFiles(second)[0], LogFileName(second, "Sample", "1_0", 2));
  std::vector<Record> records = Records(ReadBytes(LogFiles(second)[0]));
  // The re-read's pair and the text, all in the new file.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Field(records[2], "Text"), "in the new folder");
  EXPECT_EQ(XmlProblem(LogFiles(first)[0]), "");
  EXPECT_EQ(XmlProblem(LogFiles(second)[0]), "");
}

}  // namespace
