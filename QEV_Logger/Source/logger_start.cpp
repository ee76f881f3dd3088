// The start: the lock, the settings, the first log file, the two start-up events
// and the location line. Only the first start of a process (or a re-read) does the work.
#include "logger_start.h"

#include <atomic>
#include <thread>

#include "QEV_Logger.h"
#include "build_info.h"
#include "config_reader.h"
#include "host_entry.h"
#include "location_list.h"
#include "log_file.h"
#include "logger_state.h"
#include "record_writer.h"
#include "wide_text.h"

namespace qev {
namespace {

// 0 not yet, 1 done (the lock may still be null if creation failed), and while the lock
// is being made, kMaking plus ForksAsChild() of the process making it: a child forked
// in the middle has no thread making it and so sees a value not its own, and makes it.
constexpr std::uint64_t kLockMade = 1;
constexpr std::uint64_t kMaking = 2;
std::atomic<std::uint64_t> g_LockCreation{0};
// A maker ended in the middle (where ExitProcess or TerminateThread found it) would
// keep every other call waiting: after this long another call makes the lock.
constexpr std::int64_t kMakerWaitMs = 1000;

// A lock is published only where none is yet, so one lock is ever used; a late
// maker's stays unused.
void MakeLock() {
  platform::Mutex none = nullptr;
  g_State.Lock.compare_exchange_strong(none, platform::CreateProcessMutex());
  g_LockCreation.store(kLockMade);
}

bool MakerGone(std::int64_t* waitingSince) {
  std::int64_t now = platform::WallClockMs();
  if (*waitingSince == 0) *waitingSince = now;
  return now - *waitingSince > kMakerWaitMs || now < *waitingSince;
}

bool LockExists() {
  std::int64_t waitingSince = 0;
  for (;;) {
    std::uint64_t seen = g_LockCreation.load();
    if (seen == kLockMade) return g_State.Lock.load() != nullptr;
    std::uint64_t mine = kMaking + platform::ForksAsChild();
    if ((seen != mine && g_LockCreation.compare_exchange_strong(seen, mine)) || MakerGone(&waitingSince))
      MakeLock();
    else
      std::this_thread::yield();
  }
}

void WriteStartEvent(const char* text, const char* description) {
  WriteRecord(RecordFields{"", 0, "General", nullptr, Event, text, description, nullptr}, false);
}

void WriteStartEvents(const char16_t* folder, std::int32_t found) {
  WriteStartEvent("QEV Client Version", "Release :- " QEV_RELEASE "; Build :- " QEV_BUILD_ID);
  if (folder == nullptr) {
    WriteStartEvent("The Logger wasn't explicitly initialized.", nullptr);
    return;
  }
  char description[kLocationCapacity];
  NarrowForLog(folder, description, sizeof description);
  WriteStartEvent(found ? "The QEV Log Configuration file was found." : "The QEV Log Configuration file wasn't found.",
                  description);
}

void StartLocked(const char16_t* folder, bool reread) {
  if (!reread && g_State.Started.load() != 0) return;
  g_State.Started.store(1);
  std::int32_t found = 0;
  ReadLogConfig(folder, &found);
  NoteAdmittedKinds();
  if (g_Settings.EnableLogging == 0 && g_Settings.EnableTracing == 0) return;
  g_State.ProcessId = platform::CurrentProcessId();
  g_State.Active.store(1);
  StartLogFile();
  WriteStartEvents(folder, found);
  RegisterLogLocation();
}

}  // namespace

void StartLogger(const char16_t* folder, bool reread) {
  if (!LockExists()) {
    g_State.Started.store(1);
    return;
  }
  if (!TakeLock()) return;
  // A private copy: the host's string (or ConfigFolder itself, at a re-read) is read once,
  // and no further than our buffer.
  char16_t copy[kLocationCapacity];
  const char16_t* folderCopy = nullptr;
  if (folder != nullptr) {
    CopyWide(copy, kLocationCapacity, folder);
    folderCopy = copy;
  }
  StartLocked(folderCopy, reread);
  platform::ReleaseMutex(g_State.Lock);
}

}  // namespace qev

extern "C" QEV_API void InitializeQEVLogger(const QEV_WChar* folder) {
  qev::HostCall call = qev::EnterLibrary();
  if (!call.entered) return;
  qev::StartLogger(reinterpret_cast<const char16_t*>(folder), false);
  qev::LeaveLibrary(call);
}
