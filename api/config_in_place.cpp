// The configuration rewrite in place: the old bytes are copied aside first, and go
// back when the new ones cannot all be written.
#include "config_in_place.h"

namespace qev {
namespace {

using platform::File;
using platform::kInvalidFile;

bool BackUp(const char16_t* path, File backup, std::uint64_t* oldLength) {
  File old = platform::OpenForReading(path);
  if (old == kInvalidFile) return false;
  bool copied = CopyBytes(old, backup, oldLength);
  platform::CloseFile(old);
  return copied;
}

}  // namespace

bool RewriteInPlace(const char16_t* path, File kept, const NewSettings& settings) {
  File config = platform::OpenForWriting(path);
  if (config == kInvalidFile) return false;
  File backup = platform::CreateTemporaryFile();
  std::uint64_t oldLength = 0, restored = 0;
  bool done = backup != kInvalidFile && BackUp(path, backup, &oldLength);
  if (done && !WriteNewContent(config, kept, settings)) {
    done = false;  // if even the old bytes cannot go back, nothing more can be done
    if (CopyBytes(backup, config, &restored)) platform::TruncateFile(config, oldLength);
  }
  platform::CloseFile(backup);
  platform::CloseFile(config);
  return done;
}

}  // namespace qev
