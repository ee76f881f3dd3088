// Forked children of a logging process (Linux): no child hangs on the lock, each
// writes its own files under its own process id, and the parent goes on in its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "private_machine.h"
#include "scenario.h"

using namespace scenario;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline() { return Clock::now() + std::chrono::seconds(20); }

fs::path FileOf(const Machine& m, pid_t pid, int n) {
  return m.cwd / ("QEV_API_Log_Sample_1_0_" + std::to_string(pid) + "_" + std::to_string(n) + ".xml");
}

// What is left of a bound that several children share; FinishChild kills one that has
// not ended within it.
int MsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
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
  for (pid_t child : children) EXPECT_TRUE(FinishChild(child, MsUntil(deadline))) << "child " << child;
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
  ASSERT_TRUE(FinishChild(child, MsUntil(Deadline()))) << "child " << child;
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
