// Configuration file reader. For now: the defaults, and the folder remembered.
#include "config_reader.h"

#include "logger_state.h"
#include "wide_text.h"

namespace qev {

void ReadLogConfig(const char16_t* folder, std::int32_t* found) {
  (void)found;
  ApplyDefaultSettings();
  if (folder == nullptr) return;
  // A longer folder could not name its file within 255 characters: it is not remembered.
  if (WideLength(folder, kMaxConfigFolder + 1) > kMaxConfigFolder) return;
  if (folder != g_Settings.ConfigFolder) CopyWide(g_Settings.ConfigFolder, kLocationCapacity, folder);
}

}  // namespace qev
