// What a rewritten configuration file holds: which pieces of the old file stay, the
// nine setting lines with the writer's bounds, and the whole of it written to a file.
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

// Copies from into to, each from its start, up to the size from had when the copy
// began; *copied is the count. False on any error.
bool CopyBytes(platform::File from, platform::File to, std::uint64_t* copied);
// The new file from its start: the kept bytes, the setting lines, and nothing after
// them. False when a write failed.
bool WriteNewContent(platform::File out, platform::File kept, const NewSettings& settings);

}  // namespace qev
