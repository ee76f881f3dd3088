// The location list: its bytes when new, empty, of 3 bytes, without a mark or with one,
// a list that cannot be written, one held locked by another program, and eight
// processes that append at the same moment.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bounded_call.h"
#include "private_machine.h"
#include "read_only.h"
#include "scenario.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Another program holds the list while the logger starts. Windows: another handle
// with LockFileEx over the whole file. Linux: a process of its own, with a write lock
// on its open file description, or with a flock on a descriptor for reading only.
enum class Hold { Locked, FlockedReadOnly };

class ListHolder {
 public:
#ifdef _WIN32
  ListHolder(const fs::path& list, Hold) {
    handle_ = CreateFileW(list.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    held_ = handle_ != INVALID_HANDLE_VALUE &&
            LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
  }
  ~ListHolder() { CloseHandle(handle_); }
#else
  ListHolder(const fs::path& list, Hold hold) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char held = TakeHold(list, hold) ? '1' : '0';
      if (write(ready[1], &held, 1) == 1) {
        ssize_t ignored = read(release[0], &held, 1);  // until the test lets go
        (void)ignored;
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char held = 0;
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == '1';
    close(ready[0]);
    release_ = release[1];
  }
  ~ListHolder() {
    close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  static bool TakeHold(const fs::path& list, Hold hold) {
    int fd = open(list.c_str(), hold == Hold::Locked ? O_WRONLY : O_RDONLY);
    if (fd < 0) return false;
    if (hold == Hold::FlockedReadOnly) return flock(fd, LOCK_EX) == 0;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
  }
#endif
  bool held() const { return held_; }

 private:
  bool held_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  pid_t pid_ = -1;
  int release_ = -1;
#endif
};

// The start under the lock comes back, after a short wait, without its line; with the
// lock let go, the next start (a re-read) writes it.
TEST_F(LocationList, LockedListIsPassedOverUntilLetGo) {
  Prepare(kMark + "\r\n");
  fs::path config = m_.root / "config";
  WriteConfig(config, "");
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_REREAD", "1");
  {
    ListHolder holder(list_, Hold::Locked);
    ASSERT_TRUE(holder.held());
    support::FinishesWithin(20, [&] { InitializeQEVLogger(W(Wide(config.u8string()))); });
    EXPECT_EQ(ReadBytes(list_), kMark + "\r\n");
    ASSERT_EQ(LogFiles(m_.cwd).size(), 1u);
    EXPECT_EQ(Records(ReadBytes(LogFiles(m_.cwd)[0])).size(), 2u);  // the start went on
  }
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "after", nullptr, nullptr);
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n" + Entry());
}

// With re-reading on every record is a start: eight threads' records end within a few
// of the list's bounds, since after one start gave up waiting the next ones only try.
TEST_F(LocationList, HeldListIsWaitedForOncePerStretch) {
  Prepare(kMark + "\r\n");
  fs::path config = m_.root / "config";
  WriteConfig(config, "");
  InitializeQEVLogger(W(Wide(config.u8string())));
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_REREAD", "1");
  ListHolder holder(list_, Hold::Locked);
  ASSERT_TRUE(holder.held());
  support::FinishesWithin(8, [] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([] {
        for (int n = 0; n < 10; ++n) LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "record", nullptr, nullptr);
      });
    for (std::thread& t : threads) t.join();
  });
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n" + Entry());  // the first start's line alone
  ASSERT_EQ(LogFiles(m_.cwd).size(), 1u);
  EXPECT_EQ(Records(ReadBytes(LogFiles(m_.cwd)[0])).size(), 2u + 80u * 3u);
}

#ifndef _WIN32
// A program that may only read the list can flock it, but that holds no start back.
TEST_F(LocationList, ReaderCannotHoldTheListBack) {
  Prepare(kMark + "\r\n");
  ListHolder holder(list_, Hold::FlockedReadOnly);
  ASSERT_TRUE(holder.held());
  support::FinishesWithin(20, [] { InitializeQEVLogger(nullptr); });
  EXPECT_EQ(ReadBytes(list_), kMark + "\r\n" + Entry());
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
