// One line of the configuration file: its key and value by the line rules, the
// reading of a number value, and which characters a product or version keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text_file.h"

namespace qev {

// The nine keys, in the order a key is compared with them.
enum class ConfigKey { None, Location, Product, Version, Size, LogLevel, TraceLevel, MaxFiles, EnableLogging, EnableTracing };

struct ConfigSetting {
  ConfigKey key;
  char16_t value[kPieceCapacity];  // NUL-terminated, quotes and characters already treated by key
  std::size_t length;
};

// Reads one piece of the file (NUL-terminated; a NUL ends it). False when the line is
// skipped: a comment, one character, no "=", a key of more than 31 characters or none
// of the nine, or an empty value.
bool ParseConfigLine(const char16_t* line, ConfigSetting* setting);

// A decimal integer from the value's start: white space, one sign, digits; 0 without
// digits; clamped to the 32-bit range. Only the first 256 characters count.
std::int32_t ReadConfigNumber(const char16_t* value);

// A letter or digit, which a product or version keeps; everything else becomes "_".
bool IsNameCharacter(char16_t unit);

}  // namespace qev
