// Shared pieces of the record-path benchmark: the typical record, the figures one
// run collects, and the three groups of benchmarks (ours, the limit, the peer).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The typical log record: kind 2 with an event name, an identifier, a text of about
// 100 bytes and a description; trace records carry a source file and line instead.
extern const char kSourceFile[];
extern const int kSourceLine;
extern const char kEventName[];
extern const char kMessageId[];
extern const char kText[];
extern const char kDescription[];
// The bytes our logger writes for that record (kind 2 or 5), for the baselines to write as they are.
std::string TypicalRecordBytes(int kind);

// The record files of a benchmark fill up to this size before they cycle.
constexpr std::uint64_t kFileLimitBytes = 30ull * 1024 * 1024;
constexpr int kThreadCounts[] = {1, 4, 16};

struct Figure {
  std::string name;
  int threads;
  double recordsPerSecond;
  double allocationsPerRecord;
};

// Heap allocations made by the calling thread so far (operator new counts them).
std::uint64_t ThreadAllocations();
// Adds the counters that Collect turns into allocations per record, given those made.
void NoteAllocations(benchmark::State& state, std::uint64_t allocations);

// Prints like the console reporter and keeps one figure per benchmark run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(bool showContext) : showContext_(showContext) {}
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  std::vector<Figure> figures;

 private:
  bool showContext_;
};

// Timed by the wall clock, each run starting with no unwritten file data on the machine.
void Configure(benchmark::internal::Benchmark* benchmark, int threads);
// Runs the benchmarks registered in this process and returns their figures.
std::vector<Figure> RunRegistered(bool showContext);
void PrintSummary(const std::vector<Figure>& figures);

// Starts our logger with a private machine, log files and (given its configuration)
// a configuration folder, all below folder.
void StartLogger(const std::string& folder, const char* config);
// The configuration of a remembered folder with log records on: the typical host.
extern const char kLogFolderConfig[];

// Our logger, one configuration per child process (the logger starts once per process),
// each with the two baselines run next to it on the same record bytes.
std::vector<Figure> RunLoggerCases(const std::string& base);
// Opens the baselines' files below folder; false when they cannot be created.
bool OpenBaselines(const std::string& folder, int kind);
// "<prefix>/write" and "<prefix>/spdlog" on that many threads.
void RegisterBaselines(const std::string& prefix, int threads);

// The environment under change, each case in a child process: records with a folder
// while another value of the machine environment changes every 20 ms, and with a root
// that cannot be watched; prints their rows and goals.
void RunChangeCases(const std::string& base);

}  // namespace bench
