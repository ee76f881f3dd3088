// The host's life at its edges (Linux): logging threads cancelled, host fork handlers
// that log, a forked worker that never logs, a signal handler that logs on a thread
// inside the library, and a value too large for the memory left. Nothing hangs, every
// file stays well-formed, and no record of an interrupted thread is lost.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <atomic>
#include <csignal>
#include <fstream>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bounded_call.h"
#include "private_machine.h"
#include "scenario.h"

extern char** environ;

using namespace scenario;

namespace {

fs::path StartFromConfig(const Machine& m, const std::string& lines) {
  fs::path folder = m.cwd / "config";
  WriteConfig(folder, lines);
  InitializeQEVLogger(W(Wide(folder.string())));
  return folder;
}

void LogText(const std::string& text) { LogQEVMessage(nullptr, 0, "Op", nullptr, 1, text.c_str(), nullptr, nullptr); }

// The texts of the host's records, the start-up events left out.
std::vector<std::string> HostTexts(const fs::path& file) {
  std::vector<std::string> texts;
  for (const Record& r : Records(ReadBytes(file)))
    if (Field(r, "Event") != "General") texts.push_back(Field(r, "Text"));
  return texts;
}

fs::path FileOf(const Machine& m, pid_t pid) {
  return m.cwd / ("QEV_API_Log_Sample_1_0_" + std::to_string(pid) + "_1.xml");
}

// No local of its own: the cancel unwinds this frame, which AddressSanitizer would
// otherwise leave poisoned.
void* LogUntilCancelled(void* written) {
  for (;;) {
    LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "writer", nullptr, nullptr);
    static_cast<std::atomic<long>*>(written)->fetch_add(1);
    pthread_testcancel();  // the cancel acts here, between two calls
  }
}

std::size_t LocationLines() {
  std::string list = ReadBytes(LocationListPath());
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = list.find("\r\nSample=", at)) != std::string::npos; ++at) ++lines;
  return lines;
}

// Threads cancelled while they log with a folder and re-reading on (in their check, a
// write, a start or a list line) leave nothing held: each call they began is whole, and
// the next record and a fork each come back.
TEST(HostLife, CancelledLoggingThreadsHoldNothing) {
  Machine m = SetUpMachine();
  StartFromConfig(m, "LogLevel = 4\r\n");
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_REREAD", "1");
  std::atomic<long> written{0};
  support::FinishesWithin(30, [&] {
    for (int round = 0; round < 20; ++round) {
      pthread_t writer;
      long before = written.load();
      if (pthread_create(&writer, nullptr, LogUntilCancelled, &written) != 0) return;
      while (written.load() < before + 20) std::this_thread::yield();
      pthread_cancel(writer);
      pthread_join(writer, nullptr);
    }
    LogText("after");
  });
  EXPECT_EQ(LocationLines(), static_cast<std::size_t>(1 + written.load() + 1)) << "a start's line is missing";
  pid_t child = -1;
  support::FinishesWithin(10, [&] {
    child = fork();
    if (child == 0) {
      LogText("child");
      _exit(0);
    }
  });
  ASSERT_GT(child, 0);
  ASSERT_TRUE(FinishChild(child, 10000));
  fs::path own = LogFileName(m.cwd, "Sample", "1_0", 1);
  EXPECT_EQ(XmlProblem(own), "");
  EXPECT_EQ(HostTexts(own).back(), "after");
  EXPECT_EQ(HostTexts(FileOf(m, child)), std::vector<std::string>{"child"});
}

// The host's prepare, parent and child handlers log, registered before the library was
// loaded: the fork comes back, the prepare and parent records are the parent's, and
// the child handler's record starts the child's own file.
TEST(HostLife, HostForkHandlersThatLog) {
  Machine m = SetUpMachine();
  fs::path folder = m.cwd / "config";
  WriteConfig(folder, "LogLevel = 4\r\n");
  std::string host = QEV_FORK_HANDLERS_HOST, library = QEV_LOGGER_LIBRARY, folderText = folder.string();
  char* argv[] = {host.data(), library.data(), folderText.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(FinishChild(pid, 20000)) << "the host hung or failed";
  fs::path parentFile = FileOf(m, pid);
  EXPECT_EQ(XmlProblem(parentFile), "");
  EXPECT_EQ(HostTexts(parentFile), (std::vector<std::string>{"before", "prepare", "parent", "after"}));
  std::vector<fs::path> files = LogFiles(m.cwd);
  ASSERT_EQ(files.size(), 2u);
  fs::path childFile = files[0] == parentFile ? files[1] : files[0];
  EXPECT_EQ(XmlProblem(childFile), "");
  EXPECT_EQ(Texts(childFile), (std::vector<std::string>{"child handler", "child"}));
}

// The pre-fork worker: a child that never logs holds no copy of the parent's file, so
// the parent's one-file cycle makes its file again at every switch and keeps its last
// records.
TEST(HostLife, ForkedWorkerTakesNothingOfItsParent) {
  Machine m = SetUpMachine();
  StartFromConfig(m, "Size = 1\r\nMaxFiles = 1\r\n");
  LogText("before");
  pid_t worker = fork();
  if (worker == 0) {
    for (;;) pause();
  }
  ASSERT_GT(worker, 0);
  const std::string fill(2048, 'r');
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) LogText(std::to_string(i) + " " + fill);
  KillChild(worker);
  std::vector<fs::path> files = LogFiles(m.cwd);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(XmlProblem(files[0]), "");
  std::vector<std::string> texts = HostTexts(files[0]);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), std::to_string(kRecords - 1) + " " + fill) << "the last record is missing";
  int first = kRecords - static_cast<int>(texts.size());
  ASSERT_GT(first, 0) << "the file never switched: the test wrote too little";
  for (std::size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(texts[i], std::to_string(first + static_cast<int>(i)) + " " + fill) << "record " << i;
}

volatile std::sig_atomic_t g_Signals = 0;

void LogFromHandler(int) {
  g_Signals = g_Signals + 1;
  LogQEVMessage(nullptr, 0, "Signal", nullptr, 1, "signal", nullptr, nullptr);
}

// A signal handler that logs, sent to a thread that logs with a folder: the handler's
// record is lost when it interrupts a call, and nothing waits or tears.
TEST(HostLife, SignalHandlerThatLogsOnItsOwnThread) {
  Machine m = SetUpMachine();
  StartFromConfig(m, "LogLevel = 4\r\nSize = 4096\r\n");
  struct sigaction action {};
  action.sa_handler = LogFromHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  int records = 0;
  support::FinishesWithin(60, [&] {
    LogText("main first");  // the check's watch is made before any signal comes
    std::atomic<bool> done{false};
    pthread_t target = pthread_self();
    std::thread sender([&] {
      while (!done.load()) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(5));
      }
    });
    for (; records < 5000 || (g_Signals < 1000 && records < 1000000); ++records)
      LogText("main " + std::to_string(records));
    done.store(true);
    sender.join();
  });
  signal(SIGUSR1, SIG_IGN);
  EXPECT_GE(g_Signals, 1000);
  fs::path own = LogFileName(m.cwd, "Sample", "1_0", 1);
  ASSERT_EQ(XmlProblem(own), "");
  std::vector<std::string> mainTexts;
  for (const std::string& text : HostTexts(own))
    if (text != "signal") mainTexts.push_back(text);
  ASSERT_EQ(mainTexts.size(), records + 1u);
  for (int i = 0; i < records; ++i) ASSERT_EQ(mainTexts[i + 1], "main " + std::to_string(i));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::uint64_t AddressSpaceInUse() {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A 300 MB value for QEV_LOG_CONFIG_NO_LOGS that cannot be held in the memory left is
// absent: the logger starts, and the host goes on.
TEST(HostLife, ValueTooLargeForMemoryIsAbsent) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer needs the address space that the limit takes away";
  Machine m = SetUpMachine();
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_NO_LOGS", "");
  fs::path value = m.machine / "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment" /
                   "QEV_LOG_CONFIG_NO_LOGS";
  fs::resize_file(value, 300u << 20);  // sparse: it takes no disk
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = AddressSpaceInUse() + (150u << 20);  // less than the value needs
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  LogText("after");
  setrlimit(RLIMIT_AS, &old);
  fs::path own = LogFileName(m.cwd, "Sample", "1_0", 1);
  EXPECT_EQ(XmlProblem(own), "");
  EXPECT_EQ(Texts(own), (std::vector<std::string>{"QEV Client Version", "The Logger wasn't explicitly initialized.",
                                                  "after"}));
}

}  // namespace
#endif
