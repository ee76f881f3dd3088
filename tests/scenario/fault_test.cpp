// Faults around the logger: writes cut off by a file size limit (a full disk) at a
// header and at a location-list line, the log folder taken away while the logger runs,
// and a Location that cannot be written. Nothing crashes and no file is left malformed.
#include <gtest/gtest.h>

#include "private_machine.h"
#include "read_only.h"
#include "scenario.h"

#ifdef _WIN32
#include "host_shell.h"
#else
#include <csignal>
#include <sys/resource.h>
#endif

using namespace scenario;

namespace {

std::string ConfigFolder(const Machine& m) { return (m.cwd / "config").string(); }

// Fills the current file past a 1 MB limit, so that the next record switches.
void FillPastOneMegabyte() {
  std::string fill(1048576, 'f');
  LogQEVMessage(nullptr, 0, "Fill", nullptr, -1, fill.c_str(), nullptr, nullptr);
}

// The texts of the host's records, the start-up events left out.
std::vector<std::string> HostTexts(const fs::path& file) {
  std::vector<std::string> texts;
  for (const Record& r : Records(ReadBytes(file)))
    if (Field(r, "Event") != "General") texts.push_back(Field(r, "Text"));
  return texts;
}

#ifndef _WIN32
// Every write past the limit fails, as on a full disk; SIGXFSZ would end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit tight = old_;
    tight.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &tight) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  bool ok() const { return ok_; }
  void Lift() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  struct rlimit old_;
  bool ok_ = false;
};

// The size switch into file 2 while the limit is tight: file 2 is left empty or whole,
// and the record after the limit is lifted lands in it, well-formed.
void ExpectSwitchUnderALimit(std::uintmax_t limitBytes, bool headerFits) {
  Machine m = SetUpMachine();
  WriteConfig(ConfigFolder(m), "Size = 1\r\n");
  InitializeQEVLogger(W(Wide(ConfigFolder(m))));
  FillPastOneMegabyte();
  fs::path second = LogFileName(m.cwd, "Sample", "1_0", 2);
  {
    FileSizeLimit limit(limitBytes);
    ASSERT_TRUE(limit.ok());
    LogQEVMessage(nullptr, 0, "Op", nullptr, 1, std::string(500, 'w').c_str(), nullptr, nullptr);
  }
  ASSERT_TRUE(fs::exists(second));
  if (headerFits) {
    EXPECT_EQ(XmlProblem(second), "");
    EXPECT_TRUE(HostTexts(second).empty());
  } else {
    EXPECT_EQ(fs::file_size(second), 0u);
  }
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "after", nullptr, nullptr);
  EXPECT_EQ(XmlProblem(second), "");
  EXPECT_EQ(HostTexts(second), std::vector<std::string>{"after"});
  EXPECT_EQ(XmlProblem(LogFileName(m.cwd, "Sample", "1_0", 1)), "");
}

TEST(Faults, SwitchWhenTheHeaderDoesNotFit) { ExpectSwitchUnderALimit(100, false); }
TEST(Faults, SwitchWhenOnlyTheHeaderFits) { ExpectSwitchUnderALimit(400, true); }

// A location-list line cut off by the limit is taken back, and the next start's line
// (a re-read, once the limit is lifted) follows the old content whole.
TEST(Faults, LocationListLineUnderAFileSizeLimit) {
  Machine m = SetUpMachine();
  WriteConfig(ConfigFolder(m), "Product = Cut\r\n");
  fs::path list = LocationListPath();
  fs::create_directories(list.parent_path());
  const std::string old = "\xEF\xBB\xBF\r\nOld=/var/log/old\r\n";
  WriteBytes(list, old);
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_REREAD", "1");
  {
    FileSizeLimit limit(old.size() + 5);
    ASSERT_TRUE(limit.ok());
    InitializeQEVLogger(W(Wide(ConfigFolder(m))));
  }
  EXPECT_EQ(ReadBytes(list), old);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "after", nullptr, nullptr);
  EXPECT_EQ(ReadBytes(list), old + "Cut=" + m.cwd.string() + "\r\n");
  std::vector<fs::path> files = LogFiles(m.cwd);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(XmlProblem(files[0]), "");
  EXPECT_EQ(HostTexts(files[0]), std::vector<std::string>{"after"});
}
#endif

// Takes a folder away under the logger's open file (Windows refuses that to a handle
// of its own, so under Wine the Linux side removes it).
void RemoveFolderUnderneath(const fs::path& folder) {
#ifdef _WIN32
  HostResult removed = RunHostShell("rm -rf " + ShellQuoted(HostPath(folder)));
  ASSERT_TRUE(removed.ran && removed.status == 0) << removed.out;
#else
  fs::remove_all(folder);
#endif
  ASSERT_FALSE(fs::exists(folder));
}

// The folder goes while file 1 is open: the switch to file 2 fails and its record is
// lost; once the folder is back, the next record starts file 3 there, whole.
TEST(Faults, LogFolderRemovedWhileRunning) {
  Machine m = SetUpMachine();
  fs::path logs = m.root / "logs";
  WriteConfig(ConfigFolder(m), "Location = " + logs.string() + "\r\nSize = 1\r\n");
  InitializeQEVLogger(W(Wide(ConfigFolder(m))));
  ASSERT_EQ(LogFiles(logs).size(), 1u);
  FillPastOneMegabyte();
  RemoveFolderUnderneath(logs);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "lost", nullptr, nullptr);
  EXPECT_FALSE(fs::exists(logs));
  fs::create_directory(logs);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "back", nullptr, nullptr);
  std::vector<fs::path> files = LogFiles(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], LogFileName(logs, "Sample", "1_0", 3));
  EXPECT_EQ(XmlProblem(files[0]), "");
  EXPECT_EQ(HostTexts(files[0]), std::vector<std::string>{"back"});
}

// A Location that exists but takes no files: records are lost without harm, and each
// tries the next file, so writing resumes once the folder may be written again.
TEST(Faults, ReadOnlyLocation) {
  Machine m = SetUpMachine();
  fs::path locked = m.root / "locked";
  fs::create_directory(locked);
  std::string problem = support::MakeFolderReadOnly(locked);
  if (!problem.empty()) {
    support::UndoReadOnly(locked);
    GTEST_SKIP() << "cannot make a read-only folder here: " << problem;
  }
  WriteConfig(ConfigFolder(m), "Location = " + locked.string() + "\r\n");
  InitializeQEVLogger(W(Wide(ConfigFolder(m))));
  for (int i = 0; i < 3; ++i) LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "lost", nullptr, nullptr);
  EXPECT_TRUE(LogFiles(locked).empty());
  support::UndoReadOnly(locked);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "written", nullptr, nullptr);
  std::vector<fs::path> files = LogFiles(locked);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(XmlProblem(files[0]), "");
  EXPECT_EQ(HostTexts(files[0]), std::vector<std::string>{"written"});
}

}  // namespace
