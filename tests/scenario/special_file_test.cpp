// Linux alone: a FIFO where the logger expects a file of its own (the configuration
// file, the next log file, an environment value's file), a link at a log file's or the
// location list's name, and a configuration file that never ends. None of them makes a call wait; a FIFO and
// a link count as files that cannot be opened, and the endless file is read as far as
// it went at the open.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bounded_call.h"
#include "private_machine.h"
#include "scenario.h"
#include "special_file.h"

using namespace scenario;

namespace {

TEST(SpecialFiles, FifoAsTheConfigurationFileIsFoundAndLeavesTheDefaults) {
  Machine m = SetUpMachine();
  fs::path fifo = m.root / "QEV_Log_Config.txt";
  ASSERT_TRUE(support::MakeFifo(fifo));
  std::u16string folder = Wide(m.root.string());
  EXPECT_TRUE(support::ReturnsWithoutWaiting([&] { InitializeQEVLogger(W(folder)); }, fifo));
  EXPECT_EQ(Texts(LogFileName(m.cwd, "Sample", "1_0", 1)),
            (std::vector<std::string>{"QEV Client Version", "The QEV Log Configuration file was found."}));
}

TEST(SpecialFiles, FifoAsTheConfigurationFileIsNotRewritten) {
  Machine m = SetUpMachine();
  fs::path fifo = m.root / "QEV_Log_Config.txt";
  ASSERT_TRUE(support::MakeFifo(fifo));
  std::u16string folder = Wide(m.root.string()), product = u"P";
  int result = 0;
  EXPECT_TRUE(support::ReturnsWithoutWaiting(
      [&] { result = kx_ConfigureQEVLogging(W(folder), nullptr, W(product), nullptr, 1, 1, 5, 1, 1, 0); }, fifo));
  EXPECT_EQ(result, 501);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(m.root), fs::directory_iterator()), 3);  // cwd, machine, the FIFO
}

// The record that switches to file 2, a FIFO, is lost; the next one starts file 3.
TEST(SpecialFiles, FifoAsTheNextLogFileLosesOneRecord) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "Size = 1\r\n");
  InitializeQEVLogger(W(Wide(m.root.string())));
  fs::path fifo = LogFileName(m.cwd, "Sample", "1_0", 2);
  ASSERT_TRUE(support::MakeFifo(fifo));
  std::string fill(1048576, 'f');
  LogQEVMessage(nullptr, 0, "Fill", nullptr, -1, fill.c_str(), nullptr, nullptr);
  EXPECT_TRUE(support::ReturnsWithoutWaiting(
      [] { LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "lost", nullptr, nullptr); }, fifo));
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "next", nullptr, nullptr);
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::path third = LogFileName(m.cwd, "Sample", "1_0", 3);
  EXPECT_EQ(Texts(third), std::vector<std::string>{"next"});
  EXPECT_EQ(XmlProblem(third), "");
}

// Read as present, the value would keep the logger off; absent, the user value is asked,
// and there is none, so the first record starts the logger.
TEST(SpecialFiles, FifoAsAnEnvironmentValueIsAbsent) {
  Machine m = SetUpMachine();
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_NO_LOGS", "");
  fs::path fifo = m.machine / "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment" /
                  "QEV_LOG_CONFIG_NO_LOGS";
  fs::remove(fifo);
  ASSERT_TRUE(support::MakeFifo(fifo));
  EXPECT_TRUE(support::ReturnsWithoutWaiting(
      [] { LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "first", nullptr, nullptr); }, fifo));
  EXPECT_EQ(Texts(LogFileName(m.cwd, "Sample", "1_0", 1)),
            (std::vector<std::string>{"QEV Client Version", "The Logger wasn't explicitly initialized.", "first"}));
}

// A link planted at the name of the start's log file: what it leads to is neither
// written nor made, and the start's records go on to file 2.
void ExpectLinkAtTheFirstLogFileNotFollowed(bool targetExists) {
  Machine m = SetUpMachine();
  fs::path target = m.root / "someone_elses.txt";
  if (targetExists) WriteBytes(target, "not a log\n");
  fs::path first = LogFileName(m.cwd, "Sample", "1_0", 1);
  fs::create_symlink(target, first);
  InitializeQEVLogger(nullptr);
  EXPECT_TRUE(fs::is_symlink(first));
  if (targetExists)
    EXPECT_EQ(ReadBytes(target), "not a log\n");
  else
    EXPECT_FALSE(fs::exists(target));
  fs::path second = LogFileName(m.cwd, "Sample", "1_0", 2);
  EXPECT_EQ(Texts(second),
            (std::vector<std::string>{"QEV Client Version", "The Logger wasn't explicitly initialized."}));
  EXPECT_EQ(XmlProblem(second), "");
}

TEST(Links, LinkToAFileAtALogFileNameLeavesItAlone) { ExpectLinkAtTheFirstLogFileNotFollowed(true); }

TEST(Links, LinkToNoFileAtALogFileNameMakesNone) { ExpectLinkAtTheFirstLogFileNotFollowed(false); }

// A link at the location list's name: its target gets no line, and the start goes on.
TEST(Links, LinkAtTheLocationListNameIsNotFollowed) {
  Machine m = SetUpMachine();
  fs::path list = LocationListPath(), target = m.root / "someone_elses.properties";
  fs::create_directories(list.parent_path());
  fs::remove(list);
  WriteBytes(target, "not a list\n");
  fs::create_symlink(target, list);
  InitializeQEVLogger(nullptr);
  EXPECT_TRUE(fs::is_symlink(list));
  EXPECT_EQ(ReadBytes(target), "not a list\n");
  EXPECT_EQ(Texts(LogFileName(m.cwd, "Sample", "1_0", 1)).size(), 2u);
}

// Another process grows the configuration file for as long as it runs: a sparse file,
// so that no disk fills, behind a first line that names the product.
pid_t StartGrowing(const fs::path& file) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test program stopped by its bound takes it along
  int fd = open(file.c_str(), O_WRONLY);
  for (off_t size = 1 << 16; fd >= 0; size += 1 << 16) {
    if (ftruncate(fd, size) != 0) break;
    usleep(50);
  }
  _exit(0);
}

TEST(EndlessFiles, ConfigurationFileThatKeepsGrowingIsReadAsFarAsItWent) {
  Machine m = SetUpMachine();
  WriteConfig(m.root, "Product = Grown\r\n");
  fs::path file = m.root / "QEV_Log_Config.txt";
  pid_t grower = StartGrowing(file);
  ASSERT_GT(grower, 0);
  while (fs::file_size(file) < (1u << 20)) usleep(1000);
  std::u16string folder = Wide(m.root.string());
  support::FinishesWithin(10, [&] { InitializeQEVLogger(W(folder)); });
  kill(grower, SIGKILL);
  waitpid(grower, nullptr, 0);
  fs::remove(file);
  EXPECT_EQ(Texts(LogFileName(m.cwd, "Grown", "1_0", 1)),
            (std::vector<std::string>{"QEV Client Version", "The QEV Log Configuration file was found."}));
}

// /proc/self/pagemap says it is empty and has no end: it is read as empty.
TEST(EndlessFiles, LinkToAFileThatSaysItIsEmptyReadsAsEmpty) {
  Machine m = SetUpMachine();
  fs::create_symlink("/proc/self/pagemap", m.root / "QEV_Log_Config.txt");
  std::u16string folder = Wide(m.root.string());
  support::FinishesWithin(10, [&] { InitializeQEVLogger(W(folder)); });
  EXPECT_EQ(Texts(LogFileName(m.cwd, "Sample", "1_0", 1)),
            (std::vector<std::string>{"QEV Client Version", "The QEV Log Configuration file was found."}));
}

// The same link as an environment value: read as the empty text, which is present and
// keeps the logger off, within a bound.
TEST(EndlessFiles, ValueLinkedToAFileThatSaysItIsEmptyReadsAsEmpty) {
  Machine m = SetUpMachine();
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_NO_LOGS", "");
  fs::path value = m.machine / "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment" /
                   "QEV_LOG_CONFIG_NO_LOGS";
  fs::remove(value);
  fs::create_symlink("/proc/self/pagemap", value);
  support::FinishesWithin(10, [] { LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "first", nullptr, nullptr); });
  EXPECT_FALSE(fs::exists(LogFileName(m.cwd, "Sample", "1_0", 1)));
}

}  // namespace
