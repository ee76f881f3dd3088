// Names in the file system: whether an entry of a name is there, a folder made, and the
// names a folder holds.
#include "internal.h"

#include <dirent.h>
#include <sys/stat.h>

namespace qev::platform {

// Any entry counts, a link whose target is gone too, as find-first-file sees it.
bool PathExists(const char16_t* path) {
  char name[kPathCapacity];
  struct stat st;
  return EncodePathInto(path, name, sizeof name) && ::lstat(name, &st) == 0;
}

bool CreateFolder(const char16_t* path) {
  char name[kPathCapacity];
  return EncodePathInto(path, name, sizeof name) && ::mkdir(name, 0777) == 0;
}

bool ListFolder(const char16_t* folder, NameFound found, void* context) {
  char path[kPathCapacity];
  DIR* entries = EncodePathInto(folder, path, sizeof path) ? ::opendir(path) : nullptr;
  if (entries == nullptr) return false;
  char16_t name[kLogPathCapacity];  // a name has at most 255 bytes
  while (const struct dirent* entry = ::readdir(entries))
    if (CopyOut(entry->d_name, name, kLogPathCapacity)) found(name, context);
  ::closedir(entries);
  return true;
}

}  // namespace qev::platform
