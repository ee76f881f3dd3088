// Load: processes of many threads writing while their small files switch and cycle,
// and a re-read before every record of many threads. Each record's text names its
// thread and its sequence number, so a torn, interleaved or missing record shows.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "private_machine.h"
#include "scenario.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

using namespace scenario;

namespace {

constexpr int kProcesses = 4, kThreads = 16, kEach = 320;
constexpr int kMaxFiles = 3;
constexpr std::uintmax_t kLimit = 1048576;  // Size = 1

// About a kilobyte, and different for every thread and record.
std::string StressText(int thread, int sequence) {
  return "t" + std::to_string(thread) + " n" + std::to_string(sequence) + " " +
         std::string(1000, static_cast<char>('a' + (thread + sequence) % 26));
}

// The threads meet after every round of records, so that none runs far ahead: the
// newest files then hold the last rounds of every thread.
class Rounds {
 public:
  explicit Rounds(int threads) : threads_(threads) {}
  void Meet() {
    std::unique_lock<std::mutex> lock(mutex_);
    int round = round_;
    if (++waiting_ == threads_) {
      waiting_ = 0;
      ++round_;
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int threads_, waiting_ = 0, round_ = 0;
};

void WriteFromThreads(int threads, int each) {
  constexpr int kRound = 20;
  Rounds rounds(threads);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t, each, &rounds] {
      for (int n = 0; n < each; ++n) {
        if (n % kRound == 0) rounds.Meet();
        std::string text = StressText(t, n), action = "n" + std::to_string(n);
        LogQEVMessage("stress.c", n, "Stress", "S", 1, text.c_str(), ("t" + std::to_string(t)).c_str(), action.c_str());
      }
    });
  for (auto& writer : writers) writer.join();
}

// The record of (thread, sequence) its text names, checked whole: every field agrees.
bool ReadStressRecord(const Record& r, int* thread, int* sequence) {
  if (std::sscanf(Field(r, "Text").c_str(), "t%d n%d", thread, sequence) != 2) return false;
  return Field(r, "Text") == StressText(*thread, *sequence) && Field(r, "Desc") == "t" + std::to_string(*thread) &&
         Field(r, "UserAction") == "n" + std::to_string(*sequence) &&
         Field(r, "Id") == "S" && Field(r, "Severity") == "Fatal" && r.size() == 8;
}

// Per thread, the sequence numbers in one file, in file order.
std::map<int, std::vector<int>> SequencesIn(const fs::path& file, bool* holdsEnd) {
  std::map<int, std::vector<int>> sequences;
  for (const Record& r : Records(ReadBytes(file))) {
    if (Field(r, "Event") == "General") continue;
    if (Field(r, "Event") == "End") {
      *holdsEnd = true;
      continue;
    }
    int thread = -1, sequence = -1;
    EXPECT_TRUE(ReadStressRecord(r, &thread, &sequence)) << file << ": torn or mixed record " << Field(r, "Text");
    sequences[thread].push_back(sequence);
  }
  return sequences;
}

// Sixteen threads of one process; the checks run here, on this process's own files.
TEST(StressChild, DISABLED_SixteenThreadsCycleTheirFiles) {
  WaitForSiblings();
  InitializeQEVLogger(W(Wide((fs::current_path() / "config").string())));
  WriteFromThreads(kThreads, kEach);
  LogQEVMessage(nullptr, 0, "End", nullptr, -1, "end", nullptr, nullptr);  // marks the newest file
  // Read oldest first: after the newest, n, come n+1, n+2, ... in the cycle.
  std::vector<std::map<int, std::vector<int>>> files;
  int newest = 0;
  for (int n = 1; n <= kMaxFiles; ++n) {
    fs::path file = LogFileName(fs::current_path(), "Sample", "1_0", n);
    ASSERT_TRUE(fs::exists(file)) << file;
    ASSERT_EQ(XmlProblem(file), "") << file;
    EXPECT_LE(fs::file_size(file), kLimit + 2048) << file << " passed the limit by more than one record";
    bool holdsEnd = false;
    files.push_back(SequencesIn(file, &holdsEnd));
    if (holdsEnd) newest = n;
  }
  ASSERT_NE(newest, 0) << "the last record is in no file";
  std::map<int, std::vector<int>> joined;  // per thread, over the files oldest first
  for (int k = 1; k <= kMaxFiles; ++k)
    for (const auto& [thread, sequences] : files[(newest + k - 1) % kMaxFiles])
      joined[thread].insert(joined[thread].end(), sequences.begin(), sequences.end());
  ASSERT_EQ(joined.size(), static_cast<std::size_t>(kThreads));
  bool overwritten = false;
  for (const auto& [thread, sequences] : joined) {
    for (std::size_t i = 1; i < sequences.size(); ++i)
      ASSERT_EQ(sequences[i], sequences[i - 1] + 1) << "thread " << thread << ": a record is missing or out of order";
    EXPECT_EQ(sequences.back(), kEach - 1) << "thread " << thread << ": its last records are missing";
    overwritten = overwritten || sequences.front() > 0;
  }
  EXPECT_TRUE(overwritten) << "the files never cycled: the test wrote too little";
}

TEST(Stress, FourProcessesOfSixteenThreadsCycleTheirFiles) {
  Machine m = SetUpMachine();
  WriteConfig(m.cwd / "config", "Size = 1\r\nMaxFiles = " + std::to_string(kMaxFiles) + "\r\n");
  ASSERT_TRUE(RunChildren("StressChild.DISABLED_SixteenThreadsCycleTheirFiles", kProcesses));
  EXPECT_EQ(LogFiles(m.cwd).size(), static_cast<std::size_t>(kProcesses * kMaxFiles));  // each its own files
}

// With the re-read control on, every host record first starts the logger anew from the
// folder: two start-up events and a location-list line each, all whole, none lost.
TEST(Stress, RereadStormOfSixteenThreads) {
  Machine m = SetUpMachine();
  constexpr int kStormEach = 25;
  WriteConfig(m.cwd / "config", "Product = Storm\r\nLogLevel = 4\r\n");
  fs::remove(LocationListPath());  // Windows: the prefix's list, shared by the tests
  InitializeQEVLogger(W(Wide((m.cwd / "config").string())));
  SetEnvironmentValue(Hive::Machine, "QEV_LOG_CONFIG_REREAD", "1");
  WriteFromThreads(kThreads, kStormEach);
  std::vector<fs::path> files = LogFiles(m.cwd);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(XmlProblem(files[0]), "");
  std::set<std::pair<int, int>> seen;
  int startEvents = 0;
  for (const Record& r : Records(ReadBytes(files[0]))) {
    if (Field(r, "Event") == "General") {
      ++startEvents;
      continue;
    }
    int thread = -1, sequence = -1;
    EXPECT_TRUE(ReadStressRecord(r, &thread, &sequence)) << "torn or mixed record " << Field(r, "Text");
    EXPECT_TRUE(seen.insert({thread, sequence}).second) << "written twice: " << Field(r, "Text");
  }
  const int records = kThreads * kStormEach;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(records));
  EXPECT_EQ(startEvents, 2 * (1 + records));
  std::string list = ReadBytes(LocationListPath()), line = "Storm=" + fs::current_path().u8string() + "\r\n";
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = list.find(line, at)) != std::string::npos; at += line.size()) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(1 + records));
  EXPECT_EQ(list.size(), 5 + lines * line.size()) << "the list holds more than its whole lines";
}

}  // namespace
