// The road of one record: implicit start, re-read, filter, size switch and the write.
#include "record_writer.h"

#include <memory>
#include <new>

#include "QEV_Logger.h"
#include "control_cache.h"
#include "environment.h"
#include "host_entry.h"
#include "log_file.h"
#include "logger_start.h"
#include "logger_state.h"
#include "time_stamp.h"

namespace qev {
namespace {

constexpr std::uint64_t kTwoGiB = 2147483648ULL;

void StartImplicitly() {
  EnvironmentText noLogs = ReadControl(u"QEV_LOG_CONFIG_NO_LOGS");
  if (!noLogs.present || TextIs(noLogs, "0")) StartLogger(nullptr, false);
  g_State.Started.store(1);
}

// Asked before the logger's lock is taken, so that the lock covers only the re-read and
// the write. ConfigFolder is set by the first start, before Active, and never changed.
bool ReReadWanted(std::uint64_t ticket) { return g_Settings.ConfigFolder[0] != 0 && ReReadAsked(ticket); }

// The open log file a record goes to, after a switch when the current one is full, and
// its size. A missing file and one of 2 GiB or more count as 4,294,967,295 bytes.
bool LogFileForRecord(std::uint64_t* size) {
  LeaveInheritedLogFile();
  bool known = LogFileOpen() && CurrentLogFileSize(size);
  std::uint32_t measured = known && *size < kTwoGiB ? static_cast<std::uint32_t>(*size) : 0xFFFFFFFFu;
  if (static_cast<double>(measured) / 1024 / 1024 > g_Settings.Size) {
    if (LogFileOpen()) platform::CloseFile(g_State.LogFile);
    g_State.LogFile = kNoLogFile;
    StartLogFile();
    known = false;
  }
  return known || (LogFileOpen() && CurrentLogFileSize(size));
}

// The record replaces the closing line in one write. A write that does not land whole
// is taken back, so the file stays the complete document it was.
void AppendRecord(const char* bytes, std::size_t length, std::uint64_t size) {
  if (size == 0) {  // its header was lost to a failed write: try it again first
    if (!WriteLogHeader() || !CurrentLogFileSize(&size)) return;
  }
  std::uint64_t at = size >= kClosingLineLength ? size - kClosingLineLength : size;
  if (platform::WriteAt(g_State.LogFile, at, bytes, length)) {
    NoteLogFileSize(at + length > size ? at + length : size);
    return;
  }
  ForgetLogFileSize();
  platform::TruncateFile(g_State.LogFile, size);
  if (at < size) platform::WriteAt(g_State.LogFile, at, kClosingLine, kClosingLineLength);
}

// The calling thread's id as text, formatted again only when the id changes: in a
// forked child's thread, whose copy holds its parent's. Length 0 until its first record.
struct CachedThreadId {
  std::uint32_t id;
  ThreadIdText text;
};
thread_local CachedThreadId t_ThreadIdText{};

const ThreadIdText& ThreadIdTextOf(std::uint32_t threadId) {
  CachedThreadId& cached = t_ThreadIdText;
  if (cached.text.length == 0 || cached.id != threadId) cached = CachedThreadId{threadId, FormatThreadId(threadId)};
  return cached.text;
}

// A record's bytes, composed before the lock is taken when the kinds last noted admit
// it, so that the lock covers the write and little else. A record larger than the
// buffer is laid out only, and put into a buffer of its size under the lock.
struct ComposedRecord {
  RecordLayout layout;
  bool laidOut;
  char bytes[4096];
};

bool MayBeAdmitted(std::int32_t kind) {
  return kind >= -1 && kind <= 6 && (g_State.AdmittedKinds.load(std::memory_order_relaxed) >> (kind + 1) & 1) != 0;
}

bool Fits(const ComposedRecord& c) { return c.layout.length <= sizeof c.bytes; }

void Compose(const RecordFields& record, std::uint32_t threadId, std::int64_t elapsedMs, ComposedRecord* c) {
  LayOutRecord(record, ThreadIdTextOf(threadId), elapsedMs, &c->layout);
  c->laidOut = true;
  if (Fits(*c)) PutRecord(c->layout, c->bytes);
}

void ComposeEarly(const RecordFields& record, std::uint32_t threadId, std::int64_t elapsedMs, ComposedRecord* c) {
  c->laidOut = false;
  if (MayBeAdmitted(record.kind) && HasRequiredFields(record)) Compose(record, threadId, elapsedMs, c);
}

// Under the lock. A record not composed yet (the kinds admitted changed since) is
// composed here.
void WriteAdmitted(const RecordFields& record, std::uint32_t threadId, std::int64_t elapsedMs, ComposedRecord* c) {
  std::uint64_t size = 0;
  if (!LogFileForRecord(&size)) return;
  if (!c->laidOut) Compose(record, threadId, elapsedMs, c);
  if (Fits(*c)) return AppendRecord(c->bytes, c->layout.length, size);
  std::unique_ptr<char[]> large(new (std::nothrow) char[c->layout.length]);
  if (large == nullptr) return;
  PutRecord(c->layout, large.get());
  AppendRecord(large.get(), c->layout.length, size);
}

}  // namespace

void WriteRecord(const RecordFields& record, bool hostRecord) {
  std::uint64_t ticket = CheckTicket();
  std::int64_t elapsedMs = IsLogKind(record.kind) ? ElapsedMs() : 0;  // only they carry it
  std::uint32_t threadId = platform::CurrentThreadId();
  if (hostRecord && g_State.Started.load() == 0) StartImplicitly();
  if (g_State.Active.load() == 0) return;
  bool reRead = hostRecord && ReReadWanted(ticket);
  ComposedRecord composed;  // its bytes depend on no setting, only whether it is written
  ComposeEarly(record, threadId, elapsedMs, &composed);
  if (!TakeLock()) return;
  if (reRead) StartLogger(g_Settings.ConfigFolder, true);
  if (KindAdmitted(record.kind, g_Settings) && HasRequiredFields(record))
    WriteAdmitted(record, threadId, elapsedMs, &composed);
  platform::ReleaseMutex(g_State.Lock);
}

void NoteAdmittedKinds() {
  std::uint32_t kinds = 0;
  for (std::int32_t kind = -1; kind <= 6; ++kind)
    if (KindAdmitted(kind, g_Settings)) kinds |= 1u << (kind + 1);
  g_State.AdmittedKinds.store(kinds, std::memory_order_relaxed);
}

}  // namespace qev

extern "C" QEV_API void LogQEVMessage(const char* sourceFile, int line, const char* eventName, const char* messageId,
                                      int kind, const char* text, const char* description, const char* userAction) {
  qev::HostCall call = qev::EnterLibrary();
  if (!call.entered) return;  // the record is lost
  qev::WriteRecord(qev::RecordFields{sourceFile, line, eventName, messageId, kind, text, description, userAction},
                   true);
  qev::LeaveLibrary(call);
}
