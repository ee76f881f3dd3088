// Our logger in its three typical configurations. The logger starts once per process,
// so each configuration runs in a child process of its own, on a private machine
// (QEV_PLATFORM_ROOT) and with its log files in a folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "QEV_Logger.h"
#include "bench.h"

namespace bench {
namespace {

struct LoggerCase {
  const char* name;
  const char* config;  // QEV_Log_Config.txt of the remembered folder; none: no folder
  int kind;
  const char* marker;  // what a record of this case writes into the log file
};

const LoggerCase kCases[] = {
    {"log", nullptr, QEV_ERROR, "<Severity>Error</Severity>"},
    {"log_folder", kLogFolderConfig, QEV_ERROR, "<Severity>Error</Severity>"},
    {"trace_folder", "EnableTracing = 1\r\nTraceLevel = 6\r\n", QEV_TRACE_MIN, "<Source>"},
};

// Only the calls are counted: the benchmark's own start on a thread allocates a little.
void Record(benchmark::State& state, int kind) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    std::uint64_t before = ThreadAllocations();
    LogQEVMessage(kSourceFile, kSourceLine, kEventName, kMessageId, kind, kText, kDescription, nullptr);
    allocations += ThreadAllocations() - before;
  }
  NoteAllocations(state, allocations);
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

void StartLogger(const std::string& folder, const char* config) {
  ::mkdir(folder.c_str(), 0777);
  for (const char* sub : {"/machine", "/machine/ProgramData", "/logs", "/config"}) ::mkdir((folder + sub).c_str(), 0777);
  setenv("QEV_PLATFORM_ROOT", (folder + "/machine").c_str(), 1);
  if (::chdir((folder + "/logs").c_str()) != 0) std::perror("chdir");
  if (config == nullptr) {
    InitializeQEVLogger(nullptr);
    return;
  }
  std::ofstream(folder + "/config/QEV_Log_Config.txt", std::ios::binary) << "\xEF\xBB\xBF" << config;
  InitializeQEVLogger(Widen(folder + "/config").c_str());
}

namespace {

// Whether the records of the case reached a log file (they may be filtered out).
bool MarkerWritten(const LoggerCase& c, const std::string& folder) {
  for (int n = 1; n <= 5; ++n) {
    std::ostringstream name;
    name << folder << "/logs/QEV_API_Log_Sample_1_0_" << ::getpid() << "_" << n << ".xml";
    std::ifstream in(name.str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(c.marker) != std::string::npos) return true;
  }
  return false;
}

// In the child: run the case and hand its figures to the parent, one line each.
[[noreturn]] void RunChild(const LoggerCase& c, const std::string& base, bool showContext, int out) {
  std::string folder = base + "/" + c.name;
  StartLogger(folder, c.config);
  if (!OpenBaselines(folder, c.kind)) {
    std::fprintf(stderr, "cannot create the baseline files below %s\n", folder.c_str());
    _exit(1);
  }
  for (int threads : kThreadCounts) {
    Configure(benchmark::RegisterBenchmark((std::string(c.name) + "/ours").c_str(), Record, c.kind), threads);
    RegisterBaselines(c.name, threads);
  }
  std::vector<Figure> figures = RunRegistered(showContext);
  if (!MarkerWritten(c, folder)) std::printf("note: the records of %s were not written (filtered out)\n", c.name);
  for (const Figure& f : figures)
    dprintf(out, "%s\t%d\t%.17g\t%.17g\n", f.name.c_str(), f.threads, f.recordsPerSecond, f.allocationsPerRecord);
  std::fflush(stdout);
  _exit(0);
}

std::vector<Figure> ReadFigures(int in) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(in, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  std::vector<Figure> figures;
  std::istringstream lines(text);
  Figure f;
  while (std::getline(lines, f.name, '\t') && lines >> f.threads >> f.recordsPerSecond >> f.allocationsPerRecord) {
    figures.push_back(f);
    lines.ignore(1);
  }
  return figures;
}

}  // namespace

std::vector<Figure> RunLoggerCases(const std::string& base) {
  std::vector<Figure> figures;
  bool showContext = true;
  for (const LoggerCase& c : kCases) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) break;
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      RunChild(c, base, showContext, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    std::vector<Figure> got = ReadFigures(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    figures.insert(figures.end(), got.begin(), got.end());
    showContext = false;
  }
  return figures;
}

}  // namespace bench
