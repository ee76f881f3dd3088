// Names in the file system: whether an entry of a name is there, a folder made, and the
// names a folder holds.
#include "internal.h"

#include <dirent.h>
#include <sys/stat.h>

namespace qev::platform {

// Any entry counts, a link whose target is gone too, as find-first-file sees it.
bool PathExists(const char16_t* path) {
  struct stat st;
  return UnlessOutOfMemory(false, [&] { return ::lstat(ToPath(path).c_str(), &st) == 0; });
}

bool CreateFolder(const char16_t* path) {
  return UnlessOutOfMemory(false, [&] { return ::mkdir(ToPath(path).c_str(), 0777) == 0; });
}

bool ListFolder(const char16_t* folder, NameFound found, void* context) {
  DIR* entries = ::opendir(ToPath(folder).c_str());
  if (entries == nullptr) return false;
  char16_t name[kLogPathCapacity];  // a name has at most 255 bytes
  while (const struct dirent* entry = ::readdir(entries))
    if (CopyOut(entry->d_name, name, kLogPathCapacity)) found(name, context);
  ::closedir(entries);
  return true;
}

}  // namespace qev::platform
