// The registry watch: inotify over every folder from "/" down to each watched key,
// asked through an epoll set without waiting, and the gate that lets one check run at a
// time without waiting on a thread that may have died.
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qev::platform {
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

}  // namespace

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

CheckGate BeginRegistryCheck() {
  if (!GateMade()) return CheckGate::Unavailable;
  std::uint32_t endsSeen = g_Gate.ends.load();
  if (TakeGate()) return CheckGate::Taken;
  SleepUntilACheckEnds(endsSeen);
  return CheckGate::CheckEnded;
}

void EndRegistryCheck() {
  pthread_mutex_unlock(&g_Gate.mutex);
  g_Gate.ends.fetch_add(1);
  if (g_Gate.sleepers.load() != 0) Futex(&g_Gate.ends, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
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
// logging while the process exits find it whole. Used only between BeginRegistryCheck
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

// Until when a root that could not be watched is read on every call anyway (0 while
// it is watched): the callers then read the values themselves, side by side, instead
// of one check at a time. Set under the gate, read without it.
std::atomic<std::int64_t> g_ReadEveryCallUntilMs{0};

RegistryWatch g_Watch;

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
  g_ReadEveryCallUntilMs.store(way == Way::Failed ? g_Watch.failedAtMs + kWatchRetryMs : 0, std::memory_order_relaxed);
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

}  // namespace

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
  g_ReadEveryCallUntilMs.store(0, std::memory_order_relaxed);
}

bool RegistryWatchKept() {
  std::int64_t until = g_ReadEveryCallUntilMs.load(std::memory_order_relaxed);
  return until == 0 || MonotonicMs() >= until;
}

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

}  // namespace qev::platform
