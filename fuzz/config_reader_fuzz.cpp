// Fuzz target: the bytes of a configuration file in, the settings out. Whatever the
// file holds, every setting stays within its bounds and every text is terminated
// within its buffer.
#include <cstdint>
#include <string>

#include "config_line.h"
#include "config_reader.h"
#include "fuzz_support.h"
#include "logger_state.h"
#include "platform/platform.h"

namespace {

using qev::g_Settings;

// Both bounds are in UTF-16 units. Without a NUL the length comes back as capacity, so the copy
// below stays inside the field even when termination is what broke.
void CheckName(const char16_t* field, std::size_t capacity, std::size_t longest, const char* what) {
  std::size_t length = fuzz::TerminatedLength(field, capacity);
  std::u16string text(field, length);
  FUZZ_CHECK(length <= longest, std::string(what) + " too long: " + fuzz::Printable(text));
  for (char16_t unit : text)
    FUZZ_CHECK(unit == u'_' || qev::IsNameCharacter(unit), std::string(what) + ": " + fuzz::Printable(text));
}

// The default location passes without a look at the disk; any other must exist at this moment, so
// this has to run before RemoveMadeFolders deletes a folder the reader has just made.
void CheckLocation(const std::u16string& defaultLocation) {
  std::size_t length = fuzz::TerminatedLength(g_Settings.Location, qev::kLocationCapacity);
  std::u16string location(g_Settings.Location, length);
  FUZZ_CHECK(length <= qev::kMaxLocation, "Location too long");
  FUZZ_CHECK(location == defaultLocation || qev::platform::PathExists(location.c_str()),
             "Location names nothing: " + fuzz::Printable(location));
}

// Size and MaxFiles have only a lower bound here, while the levels and switches are closed ranges:
// a TraceLevel of 4 or 7 fails.
void CheckNumbers() {
  FUZZ_CHECK(g_Settings.Size >= 1, std::to_string(g_Settings.Size));
  FUZZ_CHECK(g_Settings.LogLevel >= 1 && g_Settings.LogLevel <= 4, std::to_string(g_Settings.LogLevel));
  FUZZ_CHECK(g_Settings.TraceLevel == 5 || g_Settings.TraceLevel == 6, std::to_string(g_Settings.TraceLevel));
  FUZZ_CHECK(g_Settings.MaxFiles >= 1, std::to_string(g_Settings.MaxFiles));
  FUZZ_CHECK(g_Settings.EnableLogging == 0 || g_Settings.EnableLogging == 1, std::to_string(g_Settings.EnableLogging));
  FUZZ_CHECK(g_Settings.EnableTracing == 0 || g_Settings.EnableTracing == 1, std::to_string(g_Settings.EnableTracing));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process. The first Scratch() call also makes the scratch folder the current
  // directory, which is why that folder is the expected default location below.
  static const std::u16string folder = fuzz::WidePath(fuzz::Scratch() / "config");
  static const std::u16string defaultLocation = fuzz::WidePath(fuzz::Scratch());
  std::filesystem::create_directories(fuzz::Scratch() / "config");
  fuzz::WriteFile(fuzz::Scratch() / "config" / "QEV_Log_Config.txt", data, size);
  std::int32_t found = 0;
  qev::ReadLogConfig(folder.c_str(), &found);
  FUZZ_CHECK(found == 1, "the file was not found");
  CheckName(g_Settings.Product, qev::kProductCapacity, qev::kMaxProduct, "Product");
  CheckName(g_Settings.Version, qev::kVersionCapacity, qev::kMaxVersion, "Version");
  CheckLocation(defaultLocation);
  CheckNumbers();
  FUZZ_CHECK(g_Settings.ConfigFolder == folder, "the folder is not remembered");
  // Without this, a Location made for one input would already exist for the next, and a result
  // would depend on the inputs before it.
  fuzz::RemoveMadeFolders();
  return 0;
}
