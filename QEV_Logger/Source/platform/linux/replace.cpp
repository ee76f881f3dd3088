// Replacing a file whole: links followed to the file itself, a new file made the old
// one's twin in owner, permission bits and extended attributes, flushed, and renamed over
// the old name with its folder flushed; and a file removed.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>  // char_traits
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qev::platform {
namespace {

bool CopyUnits(const char16_t* text, char16_t* buffer, std::size_t capacity) {
  std::size_t length = std::char_traits<char16_t>::length(text);
  if (length >= capacity) return false;
  std::copy(text, text + length + 1, buffer);
  return true;
}

// A rename is made durable by flushing the folder that holds the name.
bool FlushFolderOf(const char* path) {
  char folder[kPathCapacity];
  std::strcpy(folder, path);  // it fits: path came in a buffer of this size
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr) std::strcpy(folder, ".");
  else slash[slash == folder ? 1 : 0] = 0;
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::close(fd);
  return true;
}

}  // namespace

// A path too long for the system is taken as it is, as lstat would take it.
bool FollowLinks(const char16_t* path, char16_t* buffer, std::size_t capacity) {
  char name[kPathCapacity];
  struct stat st;
  if (!EncodePathInto(path, name, sizeof name) || ::lstat(name, &st) != 0 || !S_ISLNK(st.st_mode))
    return CopyUnits(path, buffer, capacity);
  char* target = ::realpath(name, nullptr);  // nullptr, not an exception, without memory
  if (target == nullptr) return false;
  bool fits = CopyOut(target, buffer, capacity);
  std::free(target);
  return fits;
}

// Made private to us until the old file's bits are copied onto it.
File CreateNewFile(const char16_t* path) {
  char name[kPathCapacity];
  if (!EncodePathInto(path, name, sizeof name)) return kInvalidFile;
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? kInvalidFile : File{fd};
}

namespace {

// A file's extended attribute names, each with its NUL, in memory of malloc (none for
// no names); the length, or -1 when they cannot be read. A file system without them has none.
ssize_t AttributeNames(const char* path, int fd, char** names) {
  *names = nullptr;
  ssize_t size = path != nullptr ? ::listxattr(path, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return size == 0 || errno == ENOTSUP ? 0 : -1;
  *names = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (*names == nullptr) return -1;
  ssize_t got = path != nullptr ? ::listxattr(path, *names, static_cast<std::size_t>(size))
                                : ::flistxattr(fd, *names, static_cast<std::size_t>(size));
  return got;  // a list that grew in between (ERANGE) is -1 too
}

bool CopyAttribute(const char* from, const char* name, int to) {
  ssize_t size = ::getxattr(from, name, nullptr, 0);
  if (size < 0) return false;
  void* value = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
  bool copied = value != nullptr && ::getxattr(from, name, value, static_cast<std::size_t>(size)) == size &&
                ::fsetxattr(to, name, value, static_cast<std::size_t>(size), 0) == 0;
  std::free(value);
  return copied;
}

bool HasName(const char* names, ssize_t size, const char* name) {
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
    if (std::strcmp(names + at, name) == 0) return true;
  return false;
}

// Every attribute of the old file onto the new one, and then no other on it: one the
// folder gave it (a default access list) would make it another file than the old one.
bool CopyAttributes(const char* from, int to) {
  char *old = nullptr, *now = nullptr;
  ssize_t oldSize = AttributeNames(from, -1, &old);
  bool copied = oldSize >= 0;
  for (ssize_t at = 0; copied && at < oldSize; at += static_cast<ssize_t>(std::strlen(old + at)) + 1)
    copied = CopyAttribute(from, old + at, to);
  ssize_t nowSize = copied ? AttributeNames(nullptr, to, &now) : -1;
  copied = nowSize == oldSize;
  for (ssize_t at = 0; copied && at < nowSize; at += static_cast<ssize_t>(std::strlen(now + at)) + 1)
    copied = HasName(old, oldSize, now + at);
  std::free(old);
  std::free(now);
  return copied;
}

}  // namespace

// The owner and group go along where the system lets us (root may give a file away, an
// owner its group to one of its own groups), the bits after them, since a change of
// owner clears set-id bits. What could not go along shows in the new file's status.
bool CopyIdentity(const char16_t* from, File to) {
  char name[kPathCapacity];
  if (!EncodePathInto(from, name, sizeof name)) return false;
  int fd = static_cast<int>(to);
  struct stat old, now;
  if (::stat(name, &old) != 0 || old.st_nlink != 1) return false;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
  if (::fchmod(fd, old.st_mode & 07777) != 0 || !CopyAttributes(name, fd) || ::fstat(fd, &now) != 0)
    return false;
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

bool FlushFile(File file) { return ::fsync(static_cast<int>(file)) == 0; }

// rename is one step: whenever it fails, both names are as they were.
Replaced ReplaceWith(const char16_t* path, const char16_t* replacement) {
  char name[kPathCapacity], from[kPathCapacity];
  if (!EncodePathInto(path, name, sizeof name) || !EncodePathInto(replacement, from, sizeof from))
    return Replaced::Refused;
  if (::rename(from, name) != 0) return Replaced::Refused;
  FlushFolderOf(name);
  return Replaced::Done;
}

bool RemoveFile(const char16_t* path) {
  char name[kPathCapacity];
  return EncodePathInto(path, name, sizeof name) && ::unlink(name) == 0;
}

}  // namespace qev::platform
