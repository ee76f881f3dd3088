// What a rewritten configuration file holds: which pieces of the old file stay,
// and the nine setting lines with the writer's bounds.
#pragma once

#include <cstdint>

#include "text_file.h"

namespace qev {

// The nine values of one rewrite; a string may be null.
struct NewSettings {
  const char16_t* location;
  const char16_t* product;
  const char16_t* version;
  std::int32_t size, logLevel, traceLevel, maxFiles, enableLogging, enableTracing;
};

// A piece whose first "#" or first line end is its first or second unit stays:
// comments as the reader sees them, empty lines and lines of one character.
bool KeepsPiece(const char16_t* piece);

// "Location = " ... "EnableTracing = ", each with its value when the value is within
// bounds, a line end after each but the last.
void WriteSettingLines(TextWriter* out, const NewSettings& settings);

}  // namespace qev
