// kx_ConfigureQEVLogging: rewrites a folder's configuration file. Not written yet.
#include "config_writer.h"

#include "QEV_Logger.h"

namespace qev {

std::int32_t RewriteLogConfig(const char16_t*, const char16_t*, const char16_t*, const char16_t*, std::int32_t,
                              std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  return kConfigureFailed;
}

}  // namespace qev

extern "C" QEV_API int kx_ConfigureQEVLogging(const QEV_WChar* folder, const QEV_WChar* location,
                                              const QEV_WChar* product, const QEV_WChar* version, int size,
                                              int logLevel, int traceLevel, int maxFiles, int enableLogging,
                                              int enableTracing) {
  auto wide = [](const QEV_WChar* text) { return reinterpret_cast<const char16_t*>(text); };
  return qev::RewriteLogConfig(wide(folder), wide(location), wide(product), wide(version), size, logLevel,
                               traceLevel, maxFiles, enableLogging, enableTracing);
}
