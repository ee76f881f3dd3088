// Unit test support: the text reader's reads fail from a given byte offset on, as a
// disk error would, for as long as a ReadFaultFrom object lives.
#pragma once

#include <cstdint>
#include <limits>

#include "text_file.h"

namespace unit {

inline std::uint64_t g_ReadFailsAt = std::numeric_limits<std::uint64_t>::max();

// The bytes before the failing offset are read; a read that starts there fails.
inline bool ReadFailingAt(qev::platform::File file, std::uint64_t offset, void* bytes, std::size_t capacity,
                          std::size_t* got) {
  if (offset >= g_ReadFailsAt) return false;
  if (capacity > g_ReadFailsAt - offset) capacity = static_cast<std::size_t>(g_ReadFailsAt - offset);
  return qev::platform::ReadAt(file, offset, bytes, capacity, got);
}

struct ReadFaultFrom {
  explicit ReadFaultFrom(std::uint64_t offset) {
    g_ReadFailsAt = offset;
    qev::g_TextReadAt = ReadFailingAt;
  }
  ~ReadFaultFrom() {
    g_ReadFailsAt = std::numeric_limits<std::uint64_t>::max();
    qev::g_TextReadAt = qev::platform::ReadAt;
  }
};

}  // namespace unit
