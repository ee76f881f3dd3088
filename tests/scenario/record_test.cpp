// The record road: the filter, the size switch, many threads, and writes that fail.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "scenario.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

using namespace scenario;

namespace {

// Drives the logger through LogQEVMessage and judges it by the bytes on disk. Each case calls
// SetUpMachine and then starts the logger with a null folder, so the defaults apply and the output
// is file 1 in the machine's working folder. That start writes two records of its own, which is
// why a test's own records begin at index 2. Records splits a file into fields for checks on
// content, while XmlProblem returns an empty string when the file is well-formed as a whole.
TEST(Records, FilterAgainstTheDefaults) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  fs::path file = LogFileName(m.cwd, "Sample", "1_0", 1);
  // Only -1, 1 and 2 pass the defaults. The file starts with 2 records, grows to 5 over the first
  // three cases and stays at 5 for the other seven.
  struct Case {
    int kind;
    bool written;
  } cases[] = {{-1, true}, {1, true},  {2, true},  {3, false}, {4, false},
               {5, false}, {6, false}, {0, false}, {-2, false}, {7, false}};
  for (const Case& c : cases) {
    std::size_t before = Records(ReadBytes(file)).size();
    LogQEVMessage("src/f.c", 3, "Op", nullptr, c.kind, "text", nullptr, nullptr);
    EXPECT_EQ(Records(ReadBytes(file)).size(), before + (c.written ? 1 : 0)) << "kind " << c.kind;
    EXPECT_EQ(XmlProblem(file), "") << "kind " << c.kind;
  }
}

TEST(Records, NullRequiredArgumentsWriteNothing) {
  // Both kinds used here, -1 and 1, pass the filter, so only the null can stop the record. The
  // last two calls show that a null third or sixth argument is enough on its own.
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  fs::path file = LogFileName(m.cwd, "Sample", "1_0", 1);
  std::string before = ReadBytes(file);
  LogQEVMessage(nullptr, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr);
  LogQEVMessage(nullptr, 0, "Op", nullptr, -1, nullptr, nullptr, nullptr);
  LogQEVMessage(nullptr, 0, nullptr, nullptr, 1, "text", nullptr, nullptr);
  EXPECT_EQ(ReadBytes(file), before);
}

// Size 30 MB: a file of exactly 30 MiB is kept, one byte more and the next record moves on.
TEST(Records, SizeSwitchAtExactlyTheLimit) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  fs::path first = LogFileName(m.cwd, "Sample", "1_0", 1);
  std::uintmax_t before = fs::file_size(first);
  LogQEVMessage(nullptr, 0, "E", nullptr, -1, "", nullptr, nullptr);
  std::uintmax_t overhead = fs::file_size(first) - before;  // an event with an empty text
  std::uintmax_t limit = 30u * 1048576u;
  // Both events differ only in their text, and 'x' takes one byte in the file, so the overhead
  // measured above holds again. If the file had 1000 bytes and the overhead were 300, the fill
  // would be 31457280 - 1000 - 300 = 31455980 characters.
  std::string fill(limit - fs::file_size(first) - overhead, 'x');
  LogQEVMessage(nullptr, 0, "E", nullptr, -1, fill.c_str(), nullptr, nullptr);
  ASSERT_EQ(fs::file_size(first), limit);
  // The size is compared before a record is written, not after: at exactly the limit this one
  // still goes into file 1 and takes it past, so a file can exceed the limit by one record.
  LogQEVMessage(nullptr, 0, "E", nullptr, -1, "still one", nullptr, nullptr);
  EXPECT_FALSE(fs::exists(LogFileName(m.cwd, "Sample", "1_0", 2)));
  LogQEVMessage(nullptr, 0, "E", nullptr, -1, "next file", nullptr, nullptr);
  fs::path second = LogFileName(m.cwd, "Sample", "1_0", 2);
  ASSERT_TRUE(fs::exists(second));
  std::vector<Record> records = Records(ReadBytes(second));
  // A switch does not repeat the two start events; the new file opens with the record that caused
  // it.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Field(records[0], "Text"), "next file");
  EXPECT_EQ(XmlProblem(first), "");
  EXPECT_EQ(XmlProblem(second), "");
}

// All threads are alive while they write, so their ids differ: each record carries the
// id of the thread that wrote it.
TEST(Records, ThreadsNeverInterleave) {
  Machine m = SetUpMachine();
  InitializeQEVLogger(nullptr);
  constexpr int kThreads = 16, kEach = 200;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &ready] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        LogQEVMessage("s.c", i, "Op", "Id", 1, text.c_str(), "desc", "act");
      }
    });
  for (auto& th : threads) th.join();
  fs::path file = LogFileName(m.cwd, "Sample", "1_0", 1);
  EXPECT_EQ(XmlProblem(file), "");
  std::set<std::string> texts;
  std::map<std::string, std::set<std::string>> idsOfWriter;
  for (const Record& r : Records(ReadBytes(file))) {
    if (Field(r, "Event") != "Op") continue;
    EXPECT_EQ(r.size(), 8u);
    std::string text = Field(r, "Text");
    texts.insert(text);
    idsOfWriter[text.substr(0, text.find('-'))].insert(Field(r, "Thread_Id"));
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& [writer, itsIds] : idsOfWriter) {
    EXPECT_EQ(itsIds.size(), 1u) << writer;
    ids.insert(itsIds.begin(), itsIds.end());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
}

#ifndef _WIN32
// A file size limit makes writes fail for a while, cutting a record off inside the
// closing line, at the file's end or a little past it: the file stays whole, and the
// next record that fits lands in it.
TEST(Records, FailedWriteLeavesTheFileWhole) {
  Machine m = SetUpMachine();
  std::signal(SIGXFSZ, SIG_IGN);
  InitializeQEVLogger(nullptr);
  fs::path file = LogFileName(m.cwd, "Sample", "1_0", 1);
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "before", nullptr, nullptr);
  std::string whole = ReadBytes(file);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  std::string big(200, 'b');
  for (std::size_t limit : {whole.size() - 5, whole.size(), whole.size() + 40}) {
    struct rlimit tight = old;
    tight.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    LogQEVMessage(nullptr, 0, "Op", nullptr, 1, big.c_str(), nullptr, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(ReadBytes(file), whole) << "limit " << limit;
    EXPECT_EQ(XmlProblem(file), "") << "limit " << limit;
  }
  LogQEVMessage(nullptr, 0, "Op", nullptr, 1, "after", nullptr, nullptr);
  std::vector<Record> records = Records(ReadBytes(file));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Field(records[2], "Text"), "before");
  EXPECT_EQ(Field(records[3], "Text"), "after");
  EXPECT_EQ(XmlProblem(file), "");
}
#endif

}  // namespace
