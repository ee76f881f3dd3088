// The two environment controls, read afresh from the machine and user environment
// (never from the process's own environment block).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qev {

// Where the system keeps the machine's and the user's environment.
extern const char16_t kMachineEnvironmentKey[];
extern const char16_t kUserEnvironmentKey[];

// A present value's narrow text; only its first bytes are kept, with its full length.
struct EnvironmentText {
  bool present;
  std::size_t length;
  char text[16];
};

// Registry data to narrow text: the units before the first NUL, never past the data
// (an odd last byte is no unit); any unit above U+00FF makes the text empty. Writes at
// most capacity - 1 bytes and a NUL into out; returns the full length of the text.
std::size_t NarrowRegistryData(const std::uint8_t* data, std::size_t size, char* out, std::size_t capacity);
// Fills the slot when the value is present; leaves it untouched when absent.
void ReadEnvironmentValue(platform::RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                          EnvironmentText* slot);
// The machine's value, or the user's when the machine has none.
EnvironmentText ReadControl(const char16_t* valueName);
bool TextIs(const EnvironmentText& value, const char* expected);

}  // namespace qev
