// The logger's process-wide records: its settings and the rest of its state.
// Both live in static storage and are zero at load; nothing of them is on the heap.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace qev {

constexpr int kProductCapacity = 230;   // at most 229 characters
constexpr int kVersionCapacity = 16;    // at most 15
constexpr int kLocationCapacity = 512;  // at most 255 used
constexpr int kMaxLocation = 255;
constexpr int kMaxProduct = 229;
constexpr int kMaxVersion = 15;
constexpr int kMaxConfigFolder = 236;  // the folder and "/QEV_Log_Config.txt" fit in 255

struct LogSettings {
  char16_t Product[kProductCapacity];
  char16_t Version[kVersionCapacity];
  char16_t Location[kLocationCapacity];
  std::int32_t Size;
  std::int32_t LogLevel;
  std::int32_t TraceLevel;
  std::int32_t MaxFiles;
  std::int32_t EnableLogging;
  std::int32_t EnableTracing;
  char16_t ConfigFolder[kLocationCapacity];
};

// LogFile holds an open handle, kNoLogFile, or platform::kInvalidFile after a failed creation.
constexpr platform::File kNoLogFile = -2;

struct LoggerState {
  std::atomic<std::int64_t> FileStartMs;
  std::atomic<std::int32_t> Started;
  std::int32_t FileNumber;
  std::uint32_t ProcessId;
  std::atomic<std::int32_t> Active;
  platform::File LogFile;
  std::atomic<platform::Mutex> Lock;
  // The open log file's size as our own writes left it, valid while LogFileSizeKnown is 1.
  std::uint64_t LogFileSize;
  std::int32_t LogFileSizeKnown;
  // platform::ForksAsChild() of the process that LogFile, FileNumber and ProcessId
  // belong to: a forked child finds another value and leaves them to its parent.
  std::uint64_t LogFileForks;
  // Which kinds the settings admitted at the end of the last start, bit kind + 1: read
  // without the lock, to compose a record before it is taken (the lock then decides).
  std::atomic<std::uint32_t> AdmittedKinds;
};

extern LogSettings g_Settings;
extern LoggerState g_State;

// The defaults every start begins from (ConfigFolder is kept).
void ApplyDefaultSettings();

// Waits for Lock; false when the wait failed. A lock abandoned by a thread that ended
// inside counts as taken.
bool TakeLock();

}  // namespace qev
