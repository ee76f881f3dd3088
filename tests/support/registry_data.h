// Raw registry values of any type under a private key of the current user, for the
// tests that read the real registry (Windows only). Removed when the test ends.
#pragma once

#ifdef _WIN32
#include <string>

namespace scenario {

// The registry's own type numbers.
enum class ValueType : unsigned long { String = 1, ExpandString = 2, Dword = 4, MultiString = 7 };

void SetUserRegistryData(const std::u16string& keyPath, const std::u16string& name, ValueType type,
                         const std::string& bytes);

}  // namespace scenario
#endif
