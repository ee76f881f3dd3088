// Forked children of a logging process (Linux): no child hangs on the lock, each
// writes its own files under its own process id, and the parent goes on in its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "scenario.h"

using namespace scenario;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline() { return Clock::now() + std::chrono::seconds(20); }

fs::path FileOf(const Machine& m, pid_t pid, int n) {
  return m.cwd / ("QEV_API_Log_Sample_1_0_" + std::to_string(pid) + "_" + std::to_string(n) + ".xml");
}

// Waits for the child until the deadline; one still running then is killed, and fails.
::testing::AssertionResult ExitsCleanly(pid_t child, Clock::time_point deadline) {
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return ::testing::AssertionFailure() << "child " << child << " hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "child " << child << " ended with status " << status;
}

std::vector<std::string> Texts(const fs::path& file) {
  std::vector<std::string> texts;
  for (const Record& r : Records(ReadBytes(file))) texts.push_back(Field(r, "Text"));
  return texts;
}

void LogText(const std::string& text) { LogQEVMessage(nullptr, 0, "Op", nullptr, 1, text.c_str(), nullptr, nullptr); }

// A thread keeps the lock busy while the main thread forks: every child gets a free
// lock and a file of its own, holding its one record.
TEST(Forks, ChildrenOfABusyLoggerWriteTheirOwnFiles) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) LogText("busy");
  });
  std::vector<pid_t> children;
  for (int i = 0; i < 20; ++i) {
    pid_t child = fork();
    if (child == 0) {
      LogText("child");
      _exit(0);
    }
    if (child > 0) children.push_back(child);
  }
  Clock::time_point deadline = Deadline();
  for (pid_t child : children) EXPECT_TRUE(ExitsCleanly(child, deadline));
  stop = true;
  busy.join();
  ASSERT_EQ(children.size(), 20u);
  for (pid_t child : children) {
    fs::path file = FileOf(m, child, 1);
    EXPECT_EQ(XmlProblem(file), "") << file;
    EXPECT_EQ(Texts(file), std::vector<std::string>{"child"}) << file;
  }
  EXPECT_EQ(LogFiles(m.cwd).size(), 21u);
  fs::path own = LogFileName(m.cwd, "Sample", "1_0", 1);
  EXPECT_EQ(XmlProblem(own), "");
  for (const std::string& text : Texts(own)) EXPECT_NE(text, "child");
}

// Parent and child both keep logging after one fork: every record of each is in its
// own file, in order, and both files stay well-formed.
TEST(Forks, ParentAndChildKeepLoggingApart) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  LogText("before");
  constexpr int kEach = 3000;
  pid_t child = fork();
  std::string side = child == 0 ? "child " : "parent ";
  for (int i = 0; i < kEach; ++i) LogText(side + std::to_string(i));
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(ExitsCleanly(child, Deadline()));
  std::vector<std::string> parent = Texts(LogFileName(m.cwd, "Sample", "1_0", 1));
  std::vector<std::string> expected{"QEV Client Version", "The Logger wasn't explicitly initialized.", "before"};
  for (int i = 0; i < kEach; ++i) expected.push_back("parent " + std::to_string(i));
  EXPECT_EQ(parent, expected);
  std::vector<std::string> own = Texts(FileOf(m, child, 1));
  ASSERT_EQ(own.size(), static_cast<std::size_t>(kEach));
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(own[i], "child " + std::to_string(i));
  EXPECT_EQ(XmlProblem(LogFileName(m.cwd, "Sample", "1_0", 1)), "");
  EXPECT_EQ(XmlProblem(FileOf(m, child, 1)), "");
  std::vector<Record> records = Records(ReadBytes(FileOf(m, child, 1)));
  EXPECT_EQ(Field(records[0], "Thread_Id"), std::to_string(child));
}

}  // namespace
#endif
