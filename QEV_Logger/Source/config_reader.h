// The configuration file reader: the defaults, then QEV_Log_Config.txt of a folder.
#pragma once

#include <cstdint>

namespace qev {

// Applies the defaults; for a folder, remembers it and applies its configuration
// file, setting *found to 1 when the file exists.
void ReadLogConfig(const char16_t* folder, std::int32_t* found);

}  // namespace qev
