// The logger's start: once per process, and again for each re-read.
#pragma once

namespace qev {

void StartLogger(const char16_t* folder);

}  // namespace qev
