// The environment under change. Records with a remembered folder while another thread
// rewrites an unrelated value of the machine environment every 20 ms, against the same
// records with no change, on 1 and 8 threads, with the slowest call and the calls over
// 5 ms; and records whose platform root cannot be watched (its path holds ".."), against
// what the logger did before it had a watch: a record without the check, after reading
// both values by their paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "QEV_Logger.h"
#include "bench.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChangeThreadCounts[] = {1, 8};
constexpr int kRepetitions = 5;
constexpr auto kRunTime = std::chrono::milliseconds(500);
constexpr auto kChangeEvery = std::chrono::milliseconds(20);
const char kNoSwitchConfig[] = "LogLevel = 2\r\nEnableLogging = 1\r\nSize = 4096\r\n";
const char kMachineKey[] = "/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";
const char kUserKey[] = "/HKEY_CURRENT_USER/Environment";

struct Timed {
  double recordsPerSecond;
  double slowestMs;
  std::uint64_t callsOver5Ms;
};

constexpr std::int64_t kLongCallNs = 5000000;

// threads threads make calls of record for kRunTime; the slowest call is timed too.
Timed TimedRun(int threads, const std::function<void()>& record) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::int64_t> slowestNs{0};
  std::atomic<std::uint64_t> longCalls{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      std::uint64_t made = 0, longOnes = 0;
      std::int64_t slowest = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        Clock::time_point before = Clock::now();
        record();
        std::int64_t took = (Clock::now() - before).count();
        slowest = std::max(slowest, took);
        longOnes += took > kLongCallNs ? 1 : 0;
        ++made;
      }
      calls.fetch_add(made);
      longCalls.fetch_add(longOnes);
      std::int64_t seen = slowestNs.load();
      while (seen < slowest && !slowestNs.compare_exchange_weak(seen, slowest)) {
      }
    });
  ::sync();  // no dirty pages of the run before
  Clock::time_point start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(kRunTime);
  stop.store(true);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::thread& t : workers) t.join();
  return Timed{static_cast<double>(calls.load()) / seconds, static_cast<double>(slowestNs.load()) / 1e6,
               longCalls.load()};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::vector<double> rates;
  double slowestMs = 0;
  std::uint64_t callsOver5Ms = 0;
  void Add(const Timed& t) {
    rates.push_back(t.recordsPerSecond);
    slowestMs = std::max(slowestMs, t.slowestMs);
    callsOver5Ms += t.callsOver5Ms;
  }
};

void LogRecord() {
  LogQEVMessage(kSourceFile, kSourceLine, kEventName, kMessageId, QEV_ERROR, kText, kDescription, nullptr);
}

// Rewrites a value beside the logger's controls, as another program would.
class Changer {
 public:
  explicit Changer(const std::string& valueFile) : thread_([this, valueFile] {
      for (unsigned n = 0; !stop_.load(); ++n) {
        int fd = ::open(valueFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::string text = std::to_string(n);
        if (fd >= 0 && ::write(fd, text.data(), text.size()) < 0) std::perror("write");
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(kChangeEvery);
      }
    }) {}
  ~Changer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0777);
}

void PrintRow(const std::string& name, int threads, const Row& ours, const Row* other, const char* otherName,
              const char* goal, bool met) {
  double ratio = other != nullptr ? Median(ours.rates) / Median(other->rates) : 0;
  std::printf("%-28s %7d %10.0f %10.0f %-10s %6.2f %9.2f %8llu  %-28s %s\n", name.c_str(), threads, Median(ours.rates),
              other != nullptr ? Median(other->rates) : 0, otherName, ratio, ours.slowestMs,
              static_cast<unsigned long long>(ours.callsOver5Ms), goal, goal[0] == 0 ? "" : met ? "met" : "MISSED");
}

// Quiet and changing runs take turns, so that the machine's drift touches both alike.
[[noreturn]] void RunChangingChild(const std::string& folder, const std::string& name, const char* config) {
  StartLogger(folder, config);
  std::string key = folder + "/machine" + kMachineKey;
  MakeFolders(key);
  LogRecord();
  for (int threads : kChangeThreadCounts) {
    Row quiet, changing;
    for (int r = 0; r < kRepetitions; ++r) {
      quiet.Add(TimedRun(threads, LogRecord));
      Changer changer(key + "/QEV_BENCH_OTHER_VALUE");
      changing.Add(TimedRun(threads, LogRecord));
    }
    bool met = Median(changing.rates) >= 0.8 * Median(quiet.rates) && (threads == 1 || changing.slowestMs <= 5);
    PrintRow(name + "/changing", threads, changing, &quiet, "quiet",
             threads == 1 ? "ratio >= 0.80" : "ratio >= 0.80, slowest <= 5", met);
    PrintRow(name + "/quiet", threads, quiet, nullptr, "", "", true);
  }
  std::fflush(stdout);
  _exit(0);
}

std::string g_MachineValue, g_UserValue;

// What the logger did before it had a watch, on every record: the machine value, and
// the user's when the machine has none.
void ReadBothValues() {
  char text[64];
  int fd = ::open(g_MachineValue.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = ::open(g_UserValue.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::read(fd, text, sizeof text) < 0) std::perror("read");
  ::close(fd);
}

void ReadBothValuesAndLog() {
  ReadBothValues();
  LogRecord();
}

// A root that cannot be watched: where ".." leads depends on links.
std::string UnwatchableRoot(const std::string& folder) { return folder + "/machine/../machine"; }

// One run in a child of its own (the logger starts once per process), its figures
// through a pipe.
Timed RunInChild(const std::function<void()>& setUp, const std::function<void()>& record, int threads) {
  int pipeFds[2];
  Timed timed{0, 0, 0};
  if (::pipe(pipeFds) != 0) return timed;
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    setUp();
    record();
    timed = TimedRun(threads, record);
    ssize_t ignored = ::write(pipeFds[1], &timed, sizeof timed);
    (void)ignored;
    _exit(0);
  }
  ::close(pipeFds[1]);
  if (::read(pipeFds[0], &timed, sizeof timed) != sizeof timed) timed = Timed{0, 0, 0};
  ::close(pipeFds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return timed;
}

void RunUnwatchableRows(const std::string& base) {
  std::string folder = base + "/unwatchable", before = base + "/read-every-time";
  g_MachineValue = UnwatchableRoot(before) + kMachineKey + "/QEV_LOG_CONFIG_REREAD";
  g_UserValue = UnwatchableRoot(before) + kUserKey + "/QEV_LOG_CONFIG_REREAD";
  auto unwatchable = [&] {
    StartLogger(folder, kLogFolderConfig);
    setenv("QEV_PLATFORM_ROOT", UnwatchableRoot(folder).c_str(), 1);
  };
  auto noFolder = [&] { StartLogger(before, nullptr); };
  for (int threads : kChangeThreadCounts) {
    Row ours, baseline;
    for (int r = 0; r < kRepetitions; ++r) {
      ours.Add(RunInChild(unwatchable, LogRecord, threads));
      baseline.Add(RunInChild(noFolder, ReadBothValuesAndLog, threads));
    }
    PrintRow("log_unwatchable", threads, ours, &baseline, "read+log", "ratio >= 1.00",
             Median(ours.rates) >= Median(baseline.rates));
  }
}

void InChild(const std::function<void()>& run) {
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) run();
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
}

}  // namespace

void RunChangeCases(const std::string& base) {
  std::printf("\nThe environment under change: records per second (medians of %d runs of %lld ms, taking turns),\n"
              "the ratio to the row named, and over all runs the slowest call and the calls over 5 ms.\n",
              kRepetitions, static_cast<long long>(kRunTime.count()));
  std::printf("%-28s %7s %10s %10s %-10s %6s %9s %8s  %-28s\n", "case", "threads", "ours", "other", "other", "ratio",
              "slowest", "over 5ms", "target");
  InChild([&] { RunChangingChild(base + "/changing", "log_folder", kLogFolderConfig); });
  // The same with files that never switch, whose new start costs milliseconds.
  InChild([&] { RunChangingChild(base + "/changing-no-switch", "log_folder_no_switch", kNoSwitchConfig); });
  RunUnwatchableRows(base);
}

}  // namespace bench
