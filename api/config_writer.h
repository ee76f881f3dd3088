// The configuration file writer behind kx_ConfigureQEVLogging.
#pragma once

#include <cstdint>

namespace qev {

constexpr std::int32_t kConfigureFailed = 501;

// Returns 0 or kConfigureFailed. A null folder or one above 255 units fails before any file is
// touched; a setting out of bounds only loses its value.
std::int32_t RewriteLogConfig(const char16_t* folder, const char16_t* location, const char16_t* product,
                              const char16_t* version, std::int32_t size, std::int32_t logLevel,
                              std::int32_t traceLevel, std::int32_t maxFiles, std::int32_t enableLogging,
                              std::int32_t enableTracing);

}  // namespace qev
