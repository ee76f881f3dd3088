// Storage of the process-wide records and the defaults that every start applies.
#include "logger_state.h"

#include "log_file.h"
#include "wide_text.h"

namespace qev {

LogSettings g_Settings;
LoggerState g_State{{0}, {0}, 0, 0, {0}, kNoLogFile, nullptr, 0, 0, 0, {0}};

void ApplyDefaultSettings() {
  CopyWide(g_Settings.Product, kProductCapacity, u"Sample");
  CopyWide(g_Settings.Version, kVersionCapacity, u"1_0");
  // A current directory of more than 255 characters leaves the location empty.
  char16_t cwd[kMaxLocation + 1];
  if (platform::CurrentDirectory(cwd, sizeof cwd / sizeof cwd[0]))
    CopyWide(g_Settings.Location, kLocationCapacity, cwd);
  else
    g_Settings.Location[0] = 0;
  g_Settings.Size = 30;
  g_Settings.LogLevel = 2;
  g_Settings.TraceLevel = 5;
  g_Settings.MaxFiles = 5;
  g_Settings.EnableLogging = 1;
  g_Settings.EnableTracing = 0;
}

// The thread that abandoned the lock may have ended between a write and its note of the
// file's size, so the size is asked of the system again.
bool TakeLock() {
  switch (platform::WaitMutex(g_State.Lock)) {
    case platform::WaitResult::Taken: return true;
    case platform::WaitResult::Abandoned: ForgetLogFileSize(); return true;
    case platform::WaitResult::Failed: return false;
  }
  return false;
}

}  // namespace qev
