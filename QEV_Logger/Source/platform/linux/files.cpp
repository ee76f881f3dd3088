// Files: regular files opened without waiting, the log file (not shared, and emptied so
// that ext4's close stays cheap), the location list under its lock, reads and writes at
// an offset, and the anonymous temporary file.
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qev::platform {

// Opens a regular file alone, without waiting: a FIFO would block the open until its
// other end came, so the open does not wait, and the descriptor waits again once the
// name is known to be a file. -1 for anything else.
int OpenRegular(const char* path, int flags) {
  int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

File OpenPath(const char16_t* path, int flags) {
  char name[kPathCapacity];
  return EncodePathInto(path, name, sizeof name) ? File{OpenRegular(name, flags)} : kInvalidFile;
}

// ext4 takes a file emptied by truncation for one about to be replaced and, when it is
// next closed, writes out all its data in the closing thread (milliseconds for a full log
// file). Closing a second descriptor while the file is still empty settles that at no
// cost. A file that is empty already is not truncated at all.
bool EmptyFile(int fd, const char* path) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) return true;
  if (::ftruncate(fd, 0) != 0) return false;
  int other = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (other >= 0) ::close(other);
  return true;
}

}  // namespace

File CreateLogFile(const char16_t* path) {
  char name[kLogPathCapacity];
  if (!EncodePathInto(path, name, sizeof name)) return kInvalidFile;
  // The names are predictable: a link planted at one would have us truncate its target.
  int fd = OpenRegular(name, O_WRONLY | O_CREAT | O_NOFOLLOW);
  if (fd < 0) return kInvalidFile;
  // The nearest POSIX form of "not shared": fail while another holds the file.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !EmptyFile(fd, name)) {
    ::close(fd);
    return kInvalidFile;
  }
  NoteHeld(fd);
  return fd;
}

File OpenForReading(const char16_t* path) { return OpenPath(path, O_RDONLY); }

File OpenForWriting(const char16_t* path) { return OpenPath(path, O_WRONLY); }

namespace {

constexpr long kLockRetryNs = 2000000;  // between two tries of the list's lock

// A write lock on the open file description: it needs a descriptor open for writing, so
// a program that may only read the file cannot hold it, as it could a flock.
bool TryWriteLock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

bool LockWithin(int fd, int waitMs) {
  std::int64_t until = MonotonicMs() + waitMs;
  for (;;) {
    if (TryWriteLock(fd)) return true;
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || MonotonicMs() >= until) return false;
    struct timespec pause {0, kLockRetryNs};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

File OpenLockedForAppend(const char16_t* path, int waitMs) {
  File fd = OpenPath(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW);  // a link there is no list of ours
  if (fd == kInvalidFile) return kInvalidFile;
  if (!LockWithin(static_cast<int>(fd), waitMs)) {
    ::close(static_cast<int>(fd));
    return kInvalidFile;
  }
  NoteHeld(static_cast<int>(fd));
  return fd;
}

// O_APPEND: every write goes to the end the file has at that moment.
bool Append(File file, const void* bytes, std::size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(file), p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

File CreateTemporaryFile() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] == 0) tmpdir = "/tmp";
  char name[kPathCapacity];
  if (!JoinPath(tmpdir, "qev_tmp_XXXXXX", name, sizeof name)) return kInvalidFile;
  int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) return kInvalidFile;
  ::unlink(name);  // anonymous: gone when closed
  return File{fd};
}

bool GetFileSize(File file, std::uint64_t* size) {
  struct stat st;
  if (file == kInvalidFile || ::fstat(static_cast<int>(file), &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool WriteAt(File file, std::uint64_t offset, const void* bytes, std::size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = ::pwrite(static_cast<int>(file), p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAt(File file, std::uint64_t offset, void* bytes, std::size_t capacity, std::size_t* got) {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(file), bytes, capacity, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *got = static_cast<std::size_t>(n);
    return true;
  }
}

bool TruncateFile(File file, std::uint64_t size) {
  return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

void CloseFile(File file) {
  if (file == kInvalidFile) return;
  ForgetHeld(static_cast<int>(file));
  ::close(static_cast<int>(file));
}

}  // namespace qev::platform
