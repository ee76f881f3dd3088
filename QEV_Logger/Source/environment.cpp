// Environment values: one registry value's raw data, turned into narrow text by the
// fixed ISO 8859-1 mapping. Ordinary values are read into a stack buffer.
#include "environment.h"

#include <cstring>
#include <memory>
#include <new>

namespace qev {

const char16_t kMachineEnvironmentKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const char16_t kUserEnvironmentKey[] = u"Environment";

namespace {

// Room for any short value (a "0" or "1" with its NUL takes 4 bytes).
constexpr std::size_t kLocalDataCapacity = 256;

void Present(const std::uint8_t* data, std::size_t size, EnvironmentText* slot) {
  slot->length = NarrowRegistryData(data, size, slot->text, sizeof slot->text);
  slot->present = true;
}

// A value larger than the stack buffer: read once more into a buffer of its size.
// One that has grown again in the meantime, or vanished, reads as absent.
void ReadLarge(platform::RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
               std::size_t needed, EnvironmentText* slot) {
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[needed]());
  if (data == nullptr) return;
  std::size_t size = 0;
  if (platform::ReadRegistryValue(root, keyPath, valueName, data.get(), needed, &size) != platform::ValueRead::Present)
    return;
  Present(data.get(), size < needed ? size : needed, slot);
}

}  // namespace

std::size_t NarrowRegistryData(const std::uint8_t* data, std::size_t size, char* out, std::size_t capacity) {
  std::size_t length = 0;
  for (std::size_t at = 0; at + 1 < size; at += 2) {  // an odd last byte is no unit
    unsigned unit = data[at] | (data[at + 1] << 8);
    if (unit == 0) break;
    if (unit > 0xFF) {
      length = 0;
      break;
    }
    if (length + 1 < capacity) out[length] = static_cast<char>(unit);
    ++length;
  }
  if (capacity > 0) out[length < capacity ? length : capacity - 1] = 0;
  return length;
}

void ReadEnvironmentValue(platform::RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                          EnvironmentText* slot) {
  std::uint8_t data[kLocalDataCapacity] = {};
  std::size_t size = 0;
  switch (platform::ReadRegistryValue(root, keyPath, valueName, data, sizeof data, &size)) {
    case platform::ValueRead::Present:
      Present(data, size < sizeof data ? size : sizeof data, slot);
      return;
    case platform::ValueRead::TooSmall:
      ReadLarge(root, keyPath, valueName, size, slot);
      return;
    case platform::ValueRead::Absent:
      return;
  }
}

EnvironmentText ReadControl(const char16_t* valueName) {
  EnvironmentText slot{};
  ReadEnvironmentValue(platform::RegistryRoot::LocalMachine, kMachineEnvironmentKey, valueName, &slot);
  if (!slot.present) ReadEnvironmentValue(platform::RegistryRoot::CurrentUser, kUserEnvironmentKey, valueName, &slot);
  return slot;
}

bool TextIs(const EnvironmentText& value, const char* expected) {
  return value.present && value.length == std::strlen(expected) && std::strcmp(value.text, expected) == 0;
}

}  // namespace qev
