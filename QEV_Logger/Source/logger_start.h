// The logger's start: once per process, and again for each re-read.
#pragma once

namespace qev {

// A re-read (reread true) starts anew from the remembered folder; it runs under the
// lock that the record writer holds, so Started never reads 0 to other threads: an
// implicit start racing with it cannot turn that re-read into a no-op.
void StartLogger(const char16_t* folder, bool reread);

}  // namespace qev
