// POSIX backend of the platform contract: our own small layer that behaves the way
// the logger expects of Windows. Paths become UTF-8 with every backslash a slash; the
// registry and the common application-data folder live under a private root folder.
#include "platform.h"

#include "utf_codec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/file.h>
#include <linux/futex.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

namespace qev::platform {
namespace {

// Paths and the registry's values become std::strings here, which can fail to be
// allocated: such a call fails as it fails for any other reason, and no exception
// reaches the core.
template <typename Result, typename Call>
Result UnlessOutOfMemory(Result failure, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

constexpr int kLockSpins = 1000;
constexpr int kMostSpinners = 2;

// Puts the bytes that fit and counts them all.
struct PathBytes {
  char* out;
  std::size_t capacity;
  std::size_t length;
  void Put(std::uint32_t byte) {
    if (length < capacity) out[length] = static_cast<char>(byte);
    ++length;
  }
};

// The UTF-8 form of a path, each backslash a slash (Windows takes either character as a
// separator), into out with its NUL when it fits in capacity; returns its length.
std::size_t EncodePath(const char16_t* path, char* out, std::size_t capacity) {
  PathBytes bytes{out, capacity, 0};
  std::size_t count = std::char_traits<char16_t>::length(path);
  char form[4];
  for (std::size_t at = 0; at < count;) {
    if (path[at] < 0x80 && bytes.length < capacity) {  // most paths are ASCII: one byte each
      out[bytes.length++] = path[at] == u'\\' ? '/' : static_cast<char>(path[at]);
      ++at;
      continue;
    }
    char32_t cp = utf::TakeUtf16(path, count, &at);
    std::size_t length = utf::PutUtf8(cp == u'\\' ? u'/' : cp, form);
    for (std::size_t i = 0; i < length; ++i) bytes.Put(static_cast<unsigned char>(form[i]));
  }
  if (bytes.length < capacity) out[bytes.length] = 0;
  return bytes.length;
}

std::string ToPath(const char16_t* path) {
  std::string out(EncodePath(path, nullptr, 0), '\0');
  EncodePath(path, out.data(), out.size() + 1);
  return out;
}

// A log file's name (at most 255 units) in a buffer of our own, so that the file switch
// inside a record allocates nothing.
constexpr std::size_t kLogPathCapacity = 1024;
bool EncodeLogPath(const char16_t* path, char (&out)[kLogPathCapacity]) {
  return EncodePath(path, out, kLogPathCapacity) < kLogPathCapacity;
}

const char kDefaultRoot[] = "/var/lib/qev";
constexpr std::size_t kValuePathCapacity = 4096;  // PATH_MAX

const char* RootOrDefault(const char* value) { return (value != nullptr && value[0] != 0) ? value : kDefaultRoot; }

const char* PlatformRootText() { return RootOrDefault(std::getenv("QEV_PLATFORM_ROOT")); }

std::string PlatformRoot() { return PlatformRootText(); }

// <root>/HKEY_.../<key path>, and /<value name> when one is given, into out with its
// NUL; false when it needs more than capacity. Built without the heap, as the values are
// read on every record where they cannot be watched.
bool KeyFolderInto(const char* root, RegistryRoot hive, const char16_t* keyPath, const char16_t* valueName, char* out,
                   std::size_t capacity) {
  const char* hiveFolder = hive == RegistryRoot::LocalMachine ? "/HKEY_LOCAL_MACHINE/" : "/HKEY_CURRENT_USER/";
  std::size_t rootLength = std::strlen(root), hiveLength = std::strlen(hiveFolder);
  if (rootLength + hiveLength >= capacity) return false;
  std::memcpy(out, root, rootLength);
  std::memcpy(out + rootLength, hiveFolder, hiveLength);
  std::size_t at = rootLength + hiveLength;
  at += EncodePath(keyPath, out + at, capacity - at);
  if (valueName == nullptr || at >= capacity) return at < capacity;
  out[at++] = '/';
  return at < capacity && EncodePath(valueName, out + at, capacity - at) < capacity - at;
}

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

File OpenPath(const char16_t* path, int flags) {
  return UnlessOutOfMemory(kInvalidFile, [&] { return File{OpenRegular(ToPath(path).c_str(), flags)}; });
}

bool CopyOut(const char* utf8, char16_t* buffer, std::size_t capacity);

}  // namespace

namespace {

// The mutexes made here, so that a fork can take them first and the child can have
// them back unowned. The logger makes one; a child forked while it was being made
// makes another. g_MakingMutex guards the list, and is held across a fork, so that no
// mutex is made unseen by a fork.
constexpr int kMaxMutexes = 8;
// The pthread mutex, and how many waiters spin for it now (see SpinFor).
struct ProcessMutex {
  pthread_mutex_t mutex;
  std::atomic<int> spinners;
};
ProcessMutex* g_Mutexes[kMaxMutexes];
int g_MutexCount = 0;
// Recursive: a host's prepare handler, running while a fork holds it, may make the lock.
pthread_mutex_t g_MakingMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void RegisterForkHandlers();

// Recursive; robust unless it guards only our own short steps (g_MakingMutex).
bool InitMutex(pthread_mutex_t* mutex, bool robust = true) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (robust) pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0;
}

ProcessMutex* MakeMutex() {
  if (g_MutexCount >= kMaxMutexes) return nullptr;
  auto* mutex = new (std::nothrow) ProcessMutex{};
  if (mutex == nullptr) return nullptr;
  if (!InitMutex(&mutex->mutex)) {
    delete mutex;
    return nullptr;
  }
  g_Mutexes[g_MutexCount++] = mutex;
  return mutex;
}

}  // namespace

Mutex CreateProcessMutex() {
  RegisterForkHandlers();
  pthread_mutex_lock(&g_MakingMutex);
  ProcessMutex* mutex = MakeMutex();
  pthread_mutex_unlock(&g_MakingMutex);
  return mutex;
}

namespace {

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A record holds the lock for about one write. The next waiters in line spin on trylock,
// which spares them the sleep and their holder the wake-up, two system calls each time;
// the others sleep at once, since they would only take the CPUs the holder needs.
void SpinFor(ProcessMutex* m, int* rc) {
  if (m->spinners.fetch_add(1, std::memory_order_relaxed) < kMostSpinners)
    for (int spin = 0; *rc == EBUSY && spin < kLockSpins; ++spin) {
      CpuPause();
      *rc = pthread_mutex_trylock(&m->mutex);
    }
  m->spinners.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

WaitResult WaitMutex(Mutex mutex) {
  auto* m = static_cast<ProcessMutex*>(mutex);
  int rc = pthread_mutex_trylock(&m->mutex);
  if (rc == EBUSY) SpinFor(m, &rc);
  if (rc == EBUSY) rc = pthread_mutex_lock(&m->mutex);
  if (rc == 0) return WaitResult::Taken;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&m->mutex);
    return WaitResult::Abandoned;
  }
  return WaitResult::Failed;
}

void ReleaseMutex(Mutex mutex) { pthread_mutex_unlock(&static_cast<ProcessMutex*>(mutex)->mutex); }

namespace {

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

// The descriptors a forked child must not keep: the log files and the location list,
// whose locks belong to the open file description that parent and child share. Each
// slot holds a descriptor plus 1, or 0.
constexpr int kMaxHeldFiles = 8;
std::atomic<int> g_HeldFiles[kMaxHeldFiles];

void NoteHeld(int fd) {
  for (std::atomic<int>& slot : g_HeldFiles) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, fd + 1)) return;
  }
}

void ForgetHeld(int fd) {
  for (std::atomic<int>& slot : g_HeldFiles) {
    int held = fd + 1;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

// In a forked child: each held number now names an empty stand-in, so the parent's
// file has one reference fewer at once (and its lock goes with the parent's close),
// while the number stays ours until the core closes it. Without a stand-in the copy is
// kept, and the child's first record lets it go, as before.
void ReleaseHeldInChild() {
  int standIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (standIn < 0) return;
  for (std::atomic<int>& slot : g_HeldFiles) {
    int held = slot.load();
    if (held != 0 && held - 1 != standIn) ::dup3(standIn, held - 1, O_CLOEXEC);
  }
  ::close(standIn);
}

}  // namespace

File CreateLogFile(const char16_t* path) {
  char name[kLogPathCapacity];
  if (!EncodeLogPath(path, name)) return kInvalidFile;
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

std::int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
  return UnlessOutOfMemory(kInvalidFile, [] {
    std::string name = "/tmp/qev_tmp_XXXXXX";
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != 0) name = std::string(tmpdir) + "/qev_tmp_XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return kInvalidFile;
    ::unlink(name.c_str());  // anonymous: gone when closed
    return File{fd};
  });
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

namespace {

bool CopyUnits(const char16_t* text, char16_t* buffer, std::size_t capacity) {
  std::size_t length = std::char_traits<char16_t>::length(text);
  if (length >= capacity) return false;
  std::copy(text, text + length + 1, buffer);
  return true;
}

// A rename is made durable by flushing the folder that holds the name; without the
// memory to name the folder it is not flushed, as when it cannot be opened.
bool FlushFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::close(fd);
  return true;
}

}  // namespace

bool FollowLinks(const char16_t* path, char16_t* buffer, std::size_t capacity) {
  return UnlessOutOfMemory(false, [&] {
    std::string name = ToPath(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return CopyUnits(path, buffer, capacity);
    char* target = ::realpath(name.c_str(), nullptr);
    if (target == nullptr) return false;
    bool fits = CopyOut(target, buffer, capacity);
    std::free(target);
    return fits;
  });
}

// Made private to us until the old file's bits are copied onto it.
File CreateNewFile(const char16_t* path) {
  return UnlessOutOfMemory(kInvalidFile, [&] {
    int fd = ::open(ToPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? kInvalidFile : File{fd};
  });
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
  std::string name;
  if (!UnlessOutOfMemory(false, [&] {
        name = ToPath(from);
        return true;
      }))
    return false;
  int fd = static_cast<int>(to);
  struct stat old, now;
  if (::stat(name.c_str(), &old) != 0 || old.st_nlink != 1) return false;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
  if (::fchmod(fd, old.st_mode & 07777) != 0 || !CopyAttributes(name.c_str(), fd) || ::fstat(fd, &now) != 0)
    return false;
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

bool FlushFile(File file) { return ::fsync(static_cast<int>(file)) == 0; }

// rename is one step: whenever it fails, both names are as they were.
Replaced ReplaceWith(const char16_t* path, const char16_t* replacement) {
  std::string name, from;
  if (!UnlessOutOfMemory(false, [&] {
        name = ToPath(path);
        from = ToPath(replacement);
        return true;
      }))
    return Replaced::Refused;
  if (::rename(from.c_str(), name.c_str()) != 0) return Replaced::Refused;
  UnlessOutOfMemory(false, [&] { return FlushFolderOf(name); });
  return Replaced::Done;
}

bool RemoveFile(const char16_t* path) {
  return UnlessOutOfMemory(false, [&] { return ::unlink(ToPath(path).c_str()) == 0; });
}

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

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// kill would take 0 and what passes INT_MAX (negative) for a whole group of processes.
bool ProcessRuns(std::uint32_t processId) {
  if (processId == 0 || processId > static_cast<std::uint32_t>(INT32_MAX)) return true;
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

namespace {

// The id is asked of the system once per thread. A fork makes the child's thread a new
// one, and the child a process with a count of its own.
thread_local std::uint32_t t_ThreadId = 0;
std::atomic<std::uint64_t> g_ForksAsChild{0};

// Taken before a fork, so that none comes in the middle of a record, a start or a
// location-list line; let go after it in the parent. Which ones were taken is kept
// under g_MakingMutex.
std::uint32_t g_HeldForFork = 0;

void TakeMutexesForFork() {
  pthread_mutex_lock(&g_MakingMutex);
  g_HeldForFork = 0;
  for (int i = 0; i < g_MutexCount; ++i) {
    pthread_mutex_t* mutex = &g_Mutexes[i]->mutex;
    int rc = pthread_mutex_lock(mutex);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex);
    if (rc == 0 || rc == EOWNERDEAD) g_HeldForFork |= 1u << i;
  }
}

void ReleaseMutexesAfterFork() {
  for (int i = 0; i < g_MutexCount; ++i)
    if ((g_HeldForFork & (1u << i)) != 0) pthread_mutex_unlock(&g_Mutexes[i]->mutex);
  pthread_mutex_unlock(&g_MakingMutex);
}

// The child's only thread has another id than the owner recorded in the copy, so the
// copy could never be released: each mutex begins anew, unowned (glibc has already
// emptied the child's list of robust mutexes).
void RenewMutexesInChild() {
  for (int i = 0; i < g_MutexCount; ++i) {
    InitMutex(&g_Mutexes[i]->mutex);
    g_Mutexes[i]->spinners.store(0);  // the spinning threads are not in the child
  }
  InitMutex(&g_MakingMutex, false);
}

void HoldChecksForFork();
void ReleaseChecksAfterFork();
void RenewGateInChild();
void ForgetWatchInChild();

// The process whose fork is under way, from the end of our prepare handler to our
// parent or child handler; 0 otherwise. A call in that time from a process of another
// id is in the child, before our child handler has run.
std::atomic<pid_t> g_ForkingProcess{0};

// Checks first, then the mutexes: a record call checks before it takes the lock and
// never waits for a check while it holds the lock, so the fork cannot deadlock on them.
// The host's prepare handlers run after ours, on this thread, which may take both again.
void PrepareFork() {
  HoldChecksForFork();
  TakeMutexesForFork();
  g_ForkingProcess.store(::getpid());
}
void ParentAfterFork() {
  g_ForkingProcess.store(0);
  ReleaseMutexesAfterFork();
  ReleaseChecksAfterFork();
}
// Once in each child: from our child handler, or earlier from the first call of a host
// child handler that runs before it.
void BecomeChild() {
  g_ForkingProcess.store(0);
  t_ThreadId = 0;
  g_ForksAsChild.fetch_add(1, std::memory_order_relaxed);
  RenewMutexesInChild();
  RenewGateInChild();
  ForgetWatchInChild();
  ReleaseHeldInChild();
}
void ChildAfterFork() {
  if (g_ForkingProcess.load() != 0) BecomeChild();
}

void SettleForkInChild() {
  pid_t forking = g_ForkingProcess.load(std::memory_order_relaxed);
  if (forking != 0 && ::getpid() != forking) BecomeChild();
}

// The handlers are registered at the first use, not at load: nothing of ours runs then.
enum ForkHandlers : int { kHandlersUnknown, kHandlersOn, kHandlersFailed };
std::atomic<int> g_ForkHandlers{kHandlersUnknown};
pthread_once_t g_ForkHandlersOnce = PTHREAD_ONCE_INIT;

void RegisterNow() {
  bool on = pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork) == 0;
  g_ForkHandlers.store(on ? kHandlersOn : kHandlersFailed);
}

void RegisterForkHandlers() {
  if (g_ForkHandlers.load(std::memory_order_acquire) == kHandlersUnknown) pthread_once(&g_ForkHandlersOnce, RegisterNow);
}

}  // namespace

std::uint32_t CurrentThreadId() {
  if (t_ThreadId == 0) t_ThreadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return t_ThreadId;
}

// Without the handlers forks cannot be counted; the process id tells a child apart
// then, at the price of a system call.
std::uint64_t ForksAsChild() {
  RegisterForkHandlers();
  if (g_ForkHandlers.load(std::memory_order_relaxed) != kHandlersOn) return static_cast<std::uint64_t>(::getpid());
  return g_ForksAsChild.load(std::memory_order_relaxed);
}

int EnterFromHost() {
  int previous = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  SettleForkInChild();
  return previous;
}

void LeaveToHost(int restore) { pthread_setcancelstate(restore, nullptr); }

namespace {

// The gate of the checks: a robust, recursive mutex taken by trylock alone, so that a
// holder that ended inside leaves it to the next thread (EOWNERDEAD) and the fork's own
// thread takes it again in the host's fork handlers. Waiters sleep on a futex word that
// the end of every check moves on, and look again after a nap at most: that is how
// they find a holder that died.
constexpr long kGateNapNs = 2000000;
struct Gate {
  pthread_mutex_t mutex;
  std::atomic<std::uint32_t> ends;
  std::atomic<int> sleepers;
};
Gate g_Gate;
pthread_once_t g_GateOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> g_GateMade{false};
bool g_GateHeldForFork = false;

// Checks use the watch, which a fork must leave to the parent: the handlers come first.
void MakeGate() {
  RegisterForkHandlers();
  g_GateMade.store(InitMutex(&g_Gate.mutex));
}

bool GateMade() {
  if (!g_GateMade.load(std::memory_order_acquire)) pthread_once(&g_GateOnce, MakeGate);
  return g_GateMade.load(std::memory_order_acquire);
}

bool TakeGate() {
  int rc = pthread_mutex_trylock(&g_Gate.mutex);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&g_Gate.mutex);
  return rc == 0 || rc == EOWNERDEAD;
}

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const struct timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void SleepUntilACheckEnds(std::uint32_t endsSeen) {
  g_Gate.sleepers.fetch_add(1);
  struct timespec nap {0, kGateNapNs};
  Futex(&g_Gate.ends, FUTEX_WAIT_PRIVATE, endsSeen, &nap);
  g_Gate.sleepers.fetch_sub(1);
}

// A fork waits for a running check, so that the child's copy of the watch is whole.
void HoldChecksForFork() {
  CheckGate gate;
  while ((gate = BeginRegistryCheck()) == CheckGate::CheckEnded) continue;
  g_GateHeldForFork = gate == CheckGate::Taken;
}

void ReleaseChecksAfterFork() {
  if (g_GateHeldForFork) EndRegistryCheck();
}

void RenewGateInChild() {
  if (!g_GateMade.load()) return;
  InitMutex(&g_Gate.mutex);
  g_Gate.sleepers.store(0);
}

}  // namespace

CheckGate BeginRegistryCheck() {
  if (!GateMade()) return CheckGate::Unavailable;
  std::uint32_t endsSeen = g_Gate.ends.load();
  if (TakeGate()) return CheckGate::Taken;
  SleepUntilACheckEnds(endsSeen);
  return CheckGate::CheckEnded;
}

bool TryBeginRegistryCheck() { return GateMade() && TakeGate(); }

void EndRegistryCheck() {
  pthread_mutex_unlock(&g_Gate.mutex);
  g_Gate.ends.fetch_add(1);
  if (g_Gate.sleepers.load() != 0) Futex(&g_Gate.ends, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
}

namespace {

// UTF-8 to UTF-16 with its NUL; false when it does not fit. Invalid bytes become U+FFFD.
bool CopyOut(const char* bytes, std::size_t size, char16_t* buffer, std::size_t capacity) {
  utf::ByteSpan utf8{reinterpret_cast<const unsigned char*>(bytes), size, 0};
  std::size_t n = 0;
  for (char32_t cp; (cp = utf::TakeUtf8(utf8)) != utf::kEnd;) {
    char16_t units[2];
    std::size_t length = utf::PutUtf16(cp, units);
    if (n + length >= capacity) return false;
    for (std::size_t i = 0; i < length; ++i) buffer[n++] = units[i];
  }
  if (capacity == 0) return false;
  buffer[n] = 0;
  return true;
}

bool CopyOut(const char* utf8, char16_t* buffer, std::size_t capacity) {
  return CopyOut(utf8, std::strlen(utf8), buffer, capacity);
}

}  // namespace

bool CurrentDirectory(char16_t* buffer, std::size_t capacity) {
  char path[4096];
  if (::getcwd(path, sizeof path) == nullptr) return false;
  return CopyOut(path, buffer, capacity);
}

// Windows always has this folder; a fresh private root gets it on first use.
bool CommonAppDataFolder(char16_t* buffer, std::size_t capacity) {
  return UnlessOutOfMemory(false, [&] {
    std::string root = PlatformRoot();
    ::mkdir(root.c_str(), 0755);
    std::string folder = root + "/ProgramData";
    ::mkdir(folder.c_str(), 0755);
    return CopyOut(folder.c_str(), buffer, capacity);
  });
}

std::int64_t WallClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime LocalTimeAt(std::int64_t wallClockMs) {
  time_t seconds = static_cast<time_t>(wallClockMs / 1000);
  struct tm tm {};
  localtime_r(&seconds, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(tm.tm_gmtoff / 60)};
}

namespace {

// A value file as a shell writes it (echo 1 > file): one line end at its end, LF or
// CR LF, is not part of the value.
void DropFinalLineEnd(std::string* text) {
  if (text->empty() || text->back() != '\n') return;
  text->pop_back();
  if (!text->empty() && text->back() == '\r') text->pop_back();
}

// The whole file into text, and the file closed; false when it could not be read, or
// not held in memory.
bool ReadWholeAndClose(int fd, std::string* text) {
  char chunk[512];
  ssize_t n = 0;
  try {
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    n = -1;
  }
  ::close(fd);
  return n == 0;
}

// The registry is a folder tree with one UTF-8 file per value; the core gets the
// value as Windows would hand over a string value: UTF-16LE with its NUL.
ValueRead ReadValueFile(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName, std::uint8_t* data,
                        std::size_t capacity, std::size_t* size) {
  char path[kValuePathCapacity];
  if (!KeyFolderInto(PlatformRootText(), root, keyPath, valueName, path, sizeof path)) return ValueRead::Absent;
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return ValueRead::Absent;
  std::string text;
  if (!ReadWholeAndClose(fd, &text)) return ValueRead::Absent;
  DropFinalLineEnd(&text);
  std::u16string units(text.size() + 1, u'\0');
  if (!CopyOut(text.data(), text.size(), units.data(), units.size() + 1)) return ValueRead::Absent;
  std::size_t bytes = (std::char_traits<char16_t>::length(units.c_str()) + 1) * 2;
  *size = bytes;
  if (bytes > capacity) return ValueRead::TooSmall;
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    data[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    data[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return ValueRead::Present;
}

}  // namespace

// A value too large to be held in memory is absent, as the Windows registry's would be.
ValueRead ReadRegistryValue(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                            std::uint8_t* data, std::size_t capacity, std::size_t* size) {
  return UnlessOutOfMemory(ValueRead::Absent,
                           [&] { return ReadValueFile(root, keyPath, valueName, data, capacity, size); });
}

namespace {

// The registry watch: inotify watches on every folder from "/" down to each key folder
// (as far as they exist, so that a folder created, removed or renamed on the way is seen
// too). fsnotify queues an event, and marks the inotify descriptor ready in an epoll set
// that holds it, before the call that made the change returns; so one epoll_wait that
// does not wait never misses a finished change (and costs less than FIONREAD).
//
// The inotify instance and its epoll set are made once and kept for the life of the
// process: closing an inotify descriptor waits for the kernel's grace period, many
// milliseconds. A change drains the queue, and when names on the way came or went the
// watches are set again (inotify_add_watch gives a folder watched already its own
// descriptor back) and the ones off the way removed.

// Where the root variable stood in the environment block when last looked up. getenv
// reads a cache line or more for every variable of the block, too much for every record,
// so the variable is looked up again only when the block or its slot changed: setenv,
// unsetenv and putenv of a new string all change one or the other.
struct RootEntry {
  char** block = nullptr;
  std::size_t slot = 0;           // the entry's, or the block's end when there is none
  const char* entry = nullptr;    // "QEV_PLATFORM_ROOT=..."; none: not in the block
  const char* previous = nullptr; // without an entry: the last one of the block
};

constexpr std::size_t kMaxWatchedKeys = 4;
constexpr std::size_t kWatchPathCapacity = 4096;
constexpr std::size_t kMaxWatchedFolders = 128;
// How long a root that could not be watched is read on every call before the watch is
// tried again (a change of the root variable tries it at once).
constexpr std::int64_t kWatchRetryMs = 1000;

struct WatchedFolder {
  int wd;
  const char* next;  // the name below it on a key's path (in keyPaths); none for a key folder
  std::size_t nextLength;
};

enum class WatchState {
  None,      // no watch yet: the first call, or the first in a forked child
  Watching,  // every change on the way is queued
  Linked,    // watched, but a link on the way or in a key makes every call report a
             // change, until the names around it change
  Failed,    // cannot be watched: every call reports a change; tried again later
};

// Plain data, made before the library runs and never destroyed, so that threads still
// logging while the process exits find it whole. Used only between TryBeginRegistryCheck
// and EndRegistryCheck.
struct RegistryWatch {
  int inotify = -1;
  int ready = -1;  // an epoll set of the inotify descriptor alone
  WatchState state = WatchState::None;
  std::int64_t failedAtMs = 0;
  char root[kWatchPathCapacity] = {};
  RootEntry rootEntry;
  char keyPaths[kMaxWatchedKeys][kWatchPathCapacity] = {};
  WatchedFolder folders[kMaxWatchedFolders] = {};
  std::size_t folderCount = 0;
};

RegistryWatch g_Watch;

const char kRootVariable[] = "QEV_PLATFORM_ROOT=";

bool RootEntryHolds(const RootEntry& e) {
  if (environ == nullptr || environ != e.block) return false;
  if (e.entry != nullptr) return environ[e.slot] == e.entry;
  return environ[e.slot] == nullptr && (e.slot == 0 || environ[e.slot - 1] == e.previous);
}

void FindRootEntry(RootEntry* e) {
  *e = RootEntry{environ, 0, nullptr, nullptr};
  if (environ == nullptr) return;
  for (; environ[e->slot] != nullptr; ++e->slot) {
    if (std::strncmp(environ[e->slot], kRootVariable, sizeof kRootVariable - 1) == 0) {
      e->entry = environ[e->slot];
      return;
    }
    e->previous = environ[e->slot];
  }
}

// The same text as PlatformRootText, from the entry found.
const char* RootText(const RootEntry& e) {
  return RootOrDefault(e.entry != nullptr ? e.entry + sizeof kRootVariable - 1 : nullptr);
}

// IN_DONT_FOLLOW and IN_ONLYDIR: a link where a folder should be is refused, and told apart.
constexpr std::uint32_t kPathEvents = IN_MASK_ADD | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kKeyEvents = kPathEvents | IN_MODIFY | IN_CLOSE_WRITE;
constexpr std::uint32_t kValueWritten = IN_MODIFY | IN_CLOSE_WRITE;

bool CopyText(const char* text, char* out, std::size_t capacity) {
  std::size_t length = std::strlen(text);
  if (length >= capacity) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

bool OpenWatchInstance() {
  if (g_Watch.inotify >= 0) return true;
  int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return false;
  int ready = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event readable {};
  readable.events = EPOLLIN;
  if (ready < 0 || epoll_ctl(ready, EPOLL_CTL_ADD, inotify, &readable) != 0) {
    if (ready >= 0) ::close(ready);
    ::close(inotify);  // never watched anything: nothing to wait for
    return false;
  }
  g_Watch.inotify = inotify;
  g_Watch.ready = ready;
  return true;
}

// What the events queued since the last call say.
enum class Seen { Nothing, Values, Names };  // Names: the watches must be set again

Seen Worse(Seen a, Seen b) { return a > b ? a : b; }

// Events of folders no longer watched (removed by us) say nothing; those of a key folder
// say at least that a value may have changed; those of a folder on the way matter for the
// folder itself and the name below it on the way, while other names in "/" or "/tmp" come
// and go unnoticed.
Seen EventSays(const struct inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) return Seen::Names;
  Seen seen = Seen::Nothing;
  for (std::size_t i = 0; i < g_Watch.folderCount; ++i) {
    const WatchedFolder& f = g_Watch.folders[i];
    if (f.wd != event.wd) continue;
    if (f.next == nullptr)
      seen = Worse(seen, (event.mask & ~kValueWritten) == 0 && event.len != 0 ? Seen::Values : Seen::Names);
    else if (event.len == 0 || (std::strncmp(event.name, f.next, f.nextLength) == 0 && event.name[f.nextLength] == 0))
      seen = Seen::Names;
  }
  return seen;
}

Seen QueuedEventsSay() {
  alignas(struct inotify_event) char events[4096];
  Seen seen = Seen::Nothing;
  for (;;) {
    ssize_t n = ::read(g_Watch.inotify, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN ? seen : Seen::Names;
    if (n == 0) return Seen::Names;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      seen = Worse(seen, EventSays(*event));
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
}

Seen WatchSays() {
  struct epoll_event event;
  if (epoll_wait(g_Watch.ready, &event, 1, 0) == 0) return Seen::Nothing;
  return QueuedEventsSay();
}

// How the walk down one key's path ended.
enum class Way { Watched, Linked, Failed };

Way WorseWay(Way a, Way b) { return a > b ? a : b; }

bool NoteFolder(int wd, const char* next, std::size_t nextLength) {
  if (g_Watch.folderCount == kMaxWatchedFolders) return false;
  g_Watch.folders[g_Watch.folderCount++] = WatchedFolder{wd, next, nextLength};
  return true;
}

// Watches the folder path[0, length), "/" when length is 0.
int AddWatch(char* path, std::size_t length, std::uint32_t mask) {
  if (length == 0) return inotify_add_watch(g_Watch.inotify, "/", mask);
  char kept = path[length];
  path[length] = 0;
  int wd = inotify_add_watch(g_Watch.inotify, path, mask);
  path[length] = kept;
  return wd;
}

bool IsLinkAt(char* path, std::size_t length) {
  char kept = path[length];
  path[length] = 0;
  struct stat st;
  bool link = ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
  path[length] = kept;
  return link;
}

// A folder that cannot be watched ends the way there when the values below it cannot
// be read either (it is missing, no folder, or closed to us): the folder above sees its
// name change. A link there is followed by a read, and not by the watch.
Way WayEndsAt(char* path, std::size_t length, int error) {
  if (error != ENOENT && error != ENOTDIR && error != EACCES) return Way::Failed;
  return error == ENOTDIR && IsLinkAt(path, length) ? Way::Linked : Way::Watched;
}

// A value that is a link, or a file with other names elsewhere, can change where no
// watch of ours sees it.
bool EntryIsLinked(int folder, const struct dirent64& entry) {
  if (entry.d_type != DT_LNK && entry.d_type != DT_REG && entry.d_type != DT_UNKNOWN) return false;
  struct stat st;
  if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

// Looked at after the key folder's watch is set, so that a link made later is an event.
Way KeyFolderWay(const char* keyFolder) {
  int fd = ::open(keyFolder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Way::Watched;  // its values cannot be read either
  alignas(struct dirent64) char entries[4096];
  bool linked = false;
  ssize_t n = 0;
  while (!linked && (n = ::getdents64(fd, entries, sizeof entries)) > 0)
    for (ssize_t at = 0; !linked && at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      linked = EntryIsLinked(fd, *entry);
      at += entry->d_reclen;
    }
  ::close(fd);
  if (n < 0) return Way::Failed;
  return linked ? Way::Linked : Way::Watched;
}

// The next name of the path from at on, skipping empty ones and "."; its end, or
// npos when there is none.
std::size_t NextName(const char* path, std::size_t* at) {
  for (;;) {
    while (path[*at] == '/') ++*at;
    if (path[*at] == 0) return std::string::npos;
    std::size_t end = *at;
    while (path[end] != 0 && path[end] != '/') ++end;
    if (end - *at != 1 || path[*at] != '.') return end;
    *at = end;
  }
}

// Watches each folder from "/" down the key's path; stops where the path does not go on (yet).
Way WatchWay(char* path) {
  if (path[0] != '/') return Way::Failed;  // relative: it moves with the current directory
  std::size_t folder = 0, at = 0;
  for (;;) {
    std::size_t end = NextName(path, &at);
    bool keyFolder = end == std::string::npos;
    if (!keyFolder && end - at == 2 && path[at] == '.' && path[at + 1] == '.')
      return Way::Failed;  // where it leads depends on links
    int wd = AddWatch(path, folder, keyFolder ? kKeyEvents : kPathEvents);
    if (wd < 0) return WayEndsAt(path, folder, errno);
    if (keyFolder) return NoteFolder(wd, nullptr, 0) ? KeyFolderWay(path) : Way::Failed;
    if (!NoteFolder(wd, path + at, end - at)) return Way::Failed;
    folder = at = end;
  }
}

bool IsWatched(int wd) {
  for (std::size_t i = 0; i < g_Watch.folderCount; ++i)
    if (g_Watch.folders[i].wd == wd) return true;
  return false;
}

void RemoveWatchesOffTheWay(const WatchedFolder* before, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!IsWatched(before[i].wd)) inotify_rm_watch(g_Watch.inotify, before[i].wd);
}

void RemoveAllWatches() {
  for (std::size_t i = 0; i < g_Watch.folderCount; ++i) inotify_rm_watch(g_Watch.inotify, g_Watch.folders[i].wd);
  g_Watch.folderCount = 0;
}

Way WatchKeys(const WatchedKey* keys, std::size_t count) {
  if (count > kMaxWatchedKeys || !OpenWatchInstance()) return Way::Failed;
  Way way = Way::Watched;
  for (std::size_t i = 0; i < count && way != Way::Failed; ++i)
    way = !KeyFolderInto(g_Watch.root, keys[i].root, keys[i].keyPath, nullptr, g_Watch.keyPaths[i], kWatchPathCapacity)
              ? Way::Failed
              : WorseWay(way, WatchWay(g_Watch.keyPaths[i]));
  return way;
}

// Sets the watches of the root noted, and removes those no longer on the way (all of them
// when it cannot be watched, so that a limit reached frees what it took). Events queued
// before are read away: the caller reads the values after this.
void WatchAgain(const WatchedKey* keys, std::size_t count) {
  if (g_Watch.inotify >= 0) QueuedEventsSay();
  WatchedFolder before[kMaxWatchedFolders];
  std::size_t beforeCount = g_Watch.folderCount;
  std::copy(g_Watch.folders, g_Watch.folders + beforeCount, before);
  g_Watch.folderCount = 0;
  Way way = WatchKeys(keys, count);
  if (way == Way::Failed) RemoveAllWatches();
  if (g_Watch.inotify >= 0) RemoveWatchesOffTheWay(before, beforeCount);
  g_Watch.state = way == Way::Watched ? WatchState::Watching : way == Way::Linked ? WatchState::Linked : WatchState::Failed;
  if (way == Way::Failed) g_Watch.failedAtMs = MonotonicMs();
}

// A root too long to keep is noted as empty, which no root variable gives: it is
// then tried on every call, and fails at once.
void WatchRoot(const char* root, const WatchedKey* keys, std::size_t count) {
  if (!CopyText(root, g_Watch.root, sizeof g_Watch.root)) g_Watch.root[0] = 0;
  WatchAgain(keys, count);
}

bool RootChanged() {
  if (RootEntryHolds(g_Watch.rootEntry)) return false;
  FindRootEntry(&g_Watch.rootEntry);
  return std::strcmp(g_Watch.root, RootText(g_Watch.rootEntry)) != 0 || g_Watch.root[0] == 0;
}

// A forked child has copies of the parent's descriptors: reading them would take the
// parent's events away, so the child makes a watch of its own. Closing the copies costs
// no grace period, as the parent still holds them. The child has only the forking
// thread, so no check of its own is running.
void ForgetWatchInChild() {
  if (g_Watch.ready >= 0) ::close(g_Watch.ready);
  if (g_Watch.inotify >= 0) ::close(g_Watch.inotify);
  g_Watch.ready = -1;
  g_Watch.inotify = -1;
  g_Watch.folderCount = 0;
  g_Watch.state = WatchState::None;
}

}  // namespace

bool RegistryChanged(const WatchedKey* keys, std::size_t count) {
  if (RootChanged() || g_Watch.state == WatchState::None) {
    WatchRoot(RootText(g_Watch.rootEntry), keys, count);
    return true;
  }
  if (g_Watch.state == WatchState::Failed) {
    if (MonotonicMs() - g_Watch.failedAtMs >= kWatchRetryMs) WatchAgain(keys, count);
    return true;
  }
  Seen seen = WatchSays();
  if (seen == Seen::Names) WatchAgain(keys, count);
  return seen != Seen::Nothing || g_Watch.state != WatchState::Watching;
}

bool IsLetterOrDigit(char16_t unit) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  auto c = static_cast<wint_t>(unit);
  return iswalpha_l(c, utf8) || iswdigit_l(c, utf8) || iswupper_l(c, utf8) || iswlower_l(c, utf8);
}

}  // namespace qev::platform
