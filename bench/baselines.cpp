// The baselines, on the bytes of the typical record: one write(2) per record (the limit
// for a logger that loses nothing when its host crashes), that write with one empty
// epoll_wait on an inotify watch before it (the floor for a logger that sees every
// finished change of the environment before each record), and spdlog's rotating file
// sink flushed after every record (the peer with the same durability).
#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "bench.h"

namespace bench {
namespace {

std::string g_Record;
int g_LimitFile = -1;
std::atomic<std::uint64_t> g_LimitBytes{0};
std::shared_ptr<spdlog::logger> g_Peer;
int g_Watch = -1;  // an epoll set of one inotify descriptor, as our logger keeps

// The limit file starts again from empty at the size where our logger cycles.
void OneWritePerRecord(benchmark::State& state) {
  std::uint64_t before = ThreadAllocations();
  const std::size_t n = g_Record.size();
  for (auto _ : state) {
    if (::write(g_LimitFile, g_Record.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
    if ((g_LimitBytes.fetch_add(n) + n) % kFileLimitBytes < n) ::ftruncate(g_LimitFile, 0);
  }
  NoteAllocations(state, ThreadAllocations() - before);
}

void WriteAndCheckPerRecord(benchmark::State& state) {
  std::uint64_t before = ThreadAllocations();
  const std::size_t n = g_Record.size();
  for (auto _ : state) {
    struct epoll_event event;
    if (::epoll_wait(g_Watch, &event, 1, 0) != 0) state.SkipWithError("the watched folder changed");
    if (::write(g_LimitFile, g_Record.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
    if ((g_LimitBytes.fetch_add(n) + n) % kFileLimitBytes < n) ::ftruncate(g_LimitFile, 0);
  }
  NoteAllocations(state, ThreadAllocations() - before);
}

// A folder of its own, which nothing changes while the benchmark runs.
void OpenWatch(const std::string& base) {
  std::string quiet = base + "/quiet";
  ::mkdir(quiet.c_str(), 0777);
  int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  g_Watch = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event readable {};
  readable.events = EPOLLIN;
  inotify_add_watch(inotify, quiet.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO);
  epoll_ctl(g_Watch, EPOLL_CTL_ADD, inotify, &readable);
}

void SpdlogWithFlush(benchmark::State& state) {
  std::uint64_t before = ThreadAllocations();
  spdlog::string_view_t record(g_Record.data(), g_Record.size());
  for (auto _ : state) g_Peer->log(spdlog::level::err, record);
  NoteAllocations(state, ThreadAllocations() - before);
}

void OpenBaselineFiles(const std::string& base) {
  ::mkdir((base + "/limit").c_str(), 0777);
  g_LimitFile = ::open((base + "/limit/records.xml").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(base + "/peer/records.xml", kFileLimitBytes, 5);
  g_Peer = std::make_shared<spdlog::logger>("peer", sink);
  // The record bytes as they are: no prefix, no line end of spdlog's own.
  g_Peer->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  g_Peer->set_level(spdlog::level::trace);
  g_Peer->flush_on(spdlog::level::trace);
  OpenWatch(base);
}

}  // namespace

bool OpenBaselines(const std::string& folder, int kind) {
  g_Record = TypicalRecordBytes(kind);
  OpenBaselineFiles(folder);
  return g_LimitFile >= 0 && g_Watch >= 0;
}

void RegisterBaselines(const std::string& prefix, int threads) {
  Configure(benchmark::RegisterBenchmark((prefix + "/write").c_str(), OneWritePerRecord), threads);
  Configure(benchmark::RegisterBenchmark((prefix + "/write+check").c_str(), WriteAndCheckPerRecord), threads);
  Configure(benchmark::RegisterBenchmark((prefix + "/spdlog").c_str(), SpdlogWithFlush), threads);
}

}  // namespace bench
