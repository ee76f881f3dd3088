// Linux alone: a FIFO where the logger expects a file of its own (the configuration
// file, the next log file, an environment value's file). None of them makes a call
// wait; each counts as a file that cannot be opened.
#include <gtest/gtest.h>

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

}  // namespace
