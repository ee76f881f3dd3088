// The header's time stamp and the clock of the current log file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qev {

constexpr std::size_t kTimeStampCapacity = 64;

// "2021-03-03T08:07:06+02:00"; an offset of zero reads "-00:00". Returns the length.
int FormatTimeStampText(const platform::LocalTime& time, char* out, std::size_t capacity);
// Stamps the current local time into a 64-byte buffer and notes the moment in FileStartMs.
int FormatLogTimeStamp(char* buffer);
// Milliseconds of the wall clock since the current file's time stamp (since 1970 before any).
std::int64_t ElapsedMs();

}  // namespace qev
