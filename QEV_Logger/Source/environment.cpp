// Environment values. Until the registry is read, every value reads as absent.
#include "environment.h"

#include <cstring>

namespace qev {

std::size_t NarrowRegistryData(const std::uint8_t*, std::size_t, char* out, std::size_t capacity) {
  if (capacity > 0) out[0] = 0;
  return 0;
}

void ReadEnvironmentValue(platform::RegistryRoot, const char16_t*, const char16_t*, EnvironmentText*) {}

EnvironmentText ReadControl(const char16_t* valueName) {
  EnvironmentText slot{};
  ReadEnvironmentValue(platform::RegistryRoot::LocalMachine,
                       u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", valueName, &slot);
  if (!slot.present) ReadEnvironmentValue(platform::RegistryRoot::CurrentUser, u"Environment", valueName, &slot);
  return slot;
}

bool TextIs(const EnvironmentText& value, const char* expected) {
  return value.present && value.length == std::strlen(expected) && std::strcmp(value.text, expected) == 0;
}

}  // namespace qev
