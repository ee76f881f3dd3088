// The configuration rewrite as one replace: the new content in a new file beside the
// old one, flushed to the disk, then put in its place in one step, so that a reader or
// a crash finds the old file or the new one and nothing between.
#pragma once

#include "config_content.h"

namespace qev {

enum class ReplaceResult {
  Replaced,
  Failed,   // the new content could not be written (a full disk): the old file stays; or
            // the replace half failed, and the new file stays beside the old name
  Refused,  // no new file could go beside the old one, or be the old one in every respect
            // (links, owner, attributes), or the replace was not let through
};

// The old file is the one path names, through any links, which stay. A new file is
// left beside it only when the replace half failed and that file may be the only copy.
ReplaceResult ReplaceWhole(const char16_t* path, platform::File kept, const NewSettings& settings);

}  // namespace qev
