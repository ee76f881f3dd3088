// The configuration file reader: the defaults, then the lines of a folder's
// QEV_Log_Config.txt in file order, each valid value replacing the current one.
#include "config_reader.h"

#include "config_line.h"
#include "logger_state.h"
#include "text_file.h"
#include "wide_text.h"

namespace qev {
namespace {

constexpr std::size_t kPathCapacity = 256;  // a folder of 236 and the file's name

void StoreText(char16_t* field, std::size_t capacity, const ConfigSetting& s, std::size_t maxLength) {
  if (s.length <= maxLength) CopyWide(field, capacity, s.value);
}

// A location must name something that exists, or one folder that can be made.
void StoreLocation(const ConfigSetting& s) {
  if (s.length > kMaxLocation) return;
  if (platform::PathExists(s.value) || platform::CreateFolder(s.value))
    CopyWide(g_Settings.Location, kLocationCapacity, s.value);
}

void StoreNumber(std::int32_t* field, const ConfigSetting& s, std::int32_t lowest, std::int32_t highest) {
  std::int32_t number = ReadConfigNumber(s.value);
  if (number >= lowest && number <= highest) *field = number;
}

void ApplySetting(const ConfigSetting& s) {
  constexpr std::int32_t kAny = 2147483647;
  switch (s.key) {
    case ConfigKey::Location: return StoreLocation(s);
    case ConfigKey::Product: return StoreText(g_Settings.Product, kProductCapacity, s, kMaxProduct);
    case ConfigKey::Version: return StoreText(g_Settings.Version, kVersionCapacity, s, kMaxVersion);
    case ConfigKey::Size: return StoreNumber(&g_Settings.Size, s, 1, kAny);
    case ConfigKey::LogLevel: return StoreNumber(&g_Settings.LogLevel, s, 1, 4);
    case ConfigKey::TraceLevel: return StoreNumber(&g_Settings.TraceLevel, s, 5, 6);
    case ConfigKey::MaxFiles: return StoreNumber(&g_Settings.MaxFiles, s, 1, kAny);
    case ConfigKey::EnableLogging: return StoreNumber(&g_Settings.EnableLogging, s, 0, 1);
    case ConfigKey::EnableTracing: return StoreNumber(&g_Settings.EnableTracing, s, 0, 1);
    case ConfigKey::None: return;
  }
}

void ApplyConfigFile(const char16_t* path) {
  TextReader reader;
  if (!OpenTextForReading(path, &reader)) return;
  char16_t piece[kPieceCapacity];
  ConfigSetting setting;
  while (ReadTextPiece(&reader, piece) > 0)
    if (ParseConfigLine(piece, &setting)) ApplySetting(setting);
  CloseTextReader(&reader);
}

}  // namespace

void ReadLogConfig(const char16_t* folder, std::int32_t* found) {
  ApplyDefaultSettings();
  if (folder == nullptr) return;
  // A longer folder could not name its file within 255 characters: it is not remembered.
  if (WideLength(folder, kMaxConfigFolder + 1) > kMaxConfigFolder) return;
  // A re-read names the same folder: left unwritten, as records read it without the lock.
  if (!WideEqual(folder, g_Settings.ConfigFolder)) CopyWide(g_Settings.ConfigFolder, kLocationCapacity, folder);
  char16_t path[kPathCapacity];
  JoinWide(path, kPathCapacity, folder, u"\\QEV_Log_Config.txt");
  if (!platform::PathExists(path)) return;
  *found = 1;
  JoinWide(path, kPathCapacity, folder, u"/QEV_Log_Config.txt");
  ApplyConfigFile(path);
}

}  // namespace qev
