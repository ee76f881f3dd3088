// The configuration rewrite in place, for a folder that takes no new file: the new
// bytes over the old ones, which are kept aside and put back when the new ones cannot
// all be written (a full disk).
#pragma once

#include "config_content.h"

namespace qev {

// False when the file cannot be written, or not all of the new content; the old
// bytes are then back, as far as the disk takes them.
bool RewriteInPlace(const char16_t* path, platform::File kept, const NewSettings& settings);

}  // namespace qev
