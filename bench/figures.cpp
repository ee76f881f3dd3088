// The typical record, the reporter that keeps the figures of a run, and the summary
// with the ratios of our logger to the one-write limit and to the peer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench.h"

namespace bench {

const char kSourceFile[] = "/home/build/app/src/database/connection_pool.cpp";
const int kSourceLine = 214;
const char kEventName[] = "DatabaseConnect";
const char kMessageId[] = "APP-DB-1042";
const char kText[] =
    "Could not open a connection to the customer database after 3 attempts; the server refused the login.";
const char kDescription[] = "Host db-07.example.internal, port 5432, pool orders";
const char kLogFolderConfig[] = "LogLevel = 2\r\nEnableLogging = 1\r\n";

std::string TypicalRecordBytes(int kind) {
  std::string fields = kind == 5 ? std::string("<Source>connection_pool.cpp:") + std::to_string(kSourceLine) + "</Source>\n"
                                 : std::string("<TimeInMS>98765</TimeInMS>\n<Event>") + kEventName + "</Event>\n<Id>" +
                                       kMessageId + "</Id>\n<Severity>Error</Severity>\n";
  return "<Record>\n<Thread_Id>123456</Thread_Id>\n" + fields + "<Text>" + kText + "</Text>\n<Desc>" + kDescription +
         "</Desc>\n</Record>\n</QEV_Log>\n";
}

bool CollectingReporter::ReportContext(const Context& context) {
  return showContext_ ? ConsoleReporter::ReportContext(context) : true;
}

// One figure per benchmark and thread count; the median wins when there are repetitions.
void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) continue;
    double records = run.counters.at("records").value;
    Figure figure{run.run_name.function_name, static_cast<int>(run.threads),
                  run.counters.at("items_per_second").value,
                  records > 0 ? run.counters.at("allocations").value / records : 0.0};
    bool replaced = false;
    for (Figure& kept : figures) {
      if (kept.name != figure.name || kept.threads != figure.threads) continue;
      if (median || run.repetitions <= 1) kept = figure;
      replaced = true;
    }
    if (!replaced) figures.push_back(figure);
  }
}

namespace {

// Dirty pages left by one run would slow down the write-back of the next.
void SyncFiles(const benchmark::State&) { ::sync(); }

}  // namespace

void Configure(benchmark::internal::Benchmark* benchmark, int threads) {
  benchmark->Threads(threads)->UseRealTime()->Setup(SyncFiles);
}

std::vector<Figure> RunRegistered(bool showContext) {
  CollectingReporter reporter(showContext);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.figures;
}

namespace {

const Figure* Find(const std::vector<Figure>& figures, const std::string& name, int threads) {
  for (const Figure& f : figures)
    if (f.name == name && f.threads == threads) return &f;
  return nullptr;
}

// The goals of a case: bounds on its cost against the limit at one thread and at more
// (0: none), and whether it must be ahead of the peer. No row may allocate.
struct Goal {
  const char* name;
  double limitAtOneThread;
  double limitAtMoreThreads;
  bool aheadOfPeer;
};

const Goal kGoals[] = {
    {"log", 1.3, 0, true},             // the typical record without a folder
    {"log_folder", 1.35, 1.5, true},   // a remembered folder: the typical host
    {"trace_folder", 1.35, 1.5, true},
};

// Costs are times per record, so a ratio above 1 means ours is slower. The floor is what
// one write and one check cost against the write alone.
void PrintRow(const Figure& ours, const Figure* limit, const Figure* floor, const Figure* peer, double limitBound,
              bool peerBound) {
  double toLimit = limit != nullptr ? limit->recordsPerSecond / ours.recordsPerSecond : 0;
  double floorToLimit = limit != nullptr && floor != nullptr ? limit->recordsPerSecond / floor->recordsPerSecond : 0;
  double toPeer = peer != nullptr ? peer->recordsPerSecond / ours.recordsPerSecond : 0;
  char target[48] = "";
  if (limitBound > 0) std::snprintf(target, sizeof target, "limit <= %.2f, ", limitBound);
  if (peerBound) std::strcat(target, "peer < 1, ");
  std::strcat(target, "allocs 0");
  bool met = (limitBound == 0 || (limit != nullptr && toLimit <= limitBound)) &&
             (!peerBound || (peer != nullptr && toPeer < 1)) && ours.allocationsPerRecord == 0;
  std::printf("%-18s %7d %12.0f %12.0f %12.0f %11.2f %11.2f %10.2f %9.3g  %-35s %s\n", ours.name.c_str(),
              ours.threads, ours.recordsPerSecond, limit ? limit->recordsPerSecond : 0,
              peer ? peer->recordsPerSecond : 0, toLimit, floorToLimit, toPeer, ours.allocationsPerRecord, target,
              met ? "met" : "MISSED");
}

}  // namespace

void PrintSummary(const std::vector<Figure>& figures) {
  std::printf("\nRecords per second; cost ratios are time per record (ours / limit, write and check / limit,\n"
              "ours / peer).\n");
  std::printf("%-18s %7s %12s %12s %12s %11s %11s %10s %9s  %-35s %s\n", "case", "threads", "ours", "write(2)",
              "spdlog", "ours/limit", "check/limit", "ours/peer", "allocs", "target", "");
  for (const Goal& goal : kGoals) {
    for (int threads : kThreadCounts) {
      const Figure* ours = Find(figures, std::string(goal.name) + "/ours", threads);
      if (ours == nullptr) continue;
      PrintRow(*ours, Find(figures, std::string(goal.name) + "/write", threads),
               Find(figures, std::string(goal.name) + "/write+check", threads),
               Find(figures, std::string(goal.name) + "/spdlog", threads),
               threads == 1 ? goal.limitAtOneThread : goal.limitAtMoreThreads, goal.aheadOfPeer);
    }
  }
}

}  // namespace bench
