// Forks, all of their handling: the handlers registered at the first use, what the
// parent and the child do (each part's own steps are declared in internal.h), the child
// settled early for the host's child handlers, the descriptors a child lets go, the
// count of forks and the thread id that a fork makes anew.
#include "internal.h"

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qev::platform {
namespace {

// The descriptors a forked child must not keep: the log files and the location list,
// whose locks belong to the open file description that parent and child share. Each
// slot holds a descriptor plus 1, or 0.
constexpr int kMaxHeldFiles = 8;
std::atomic<int> g_HeldFiles[kMaxHeldFiles];

}  // namespace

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

namespace {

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

// The id is asked of the system once per thread. A fork makes the child's thread a new
// one, and the child a process with a count of its own.
thread_local std::uint32_t t_SystemThreadId = 0;
std::atomic<std::uint64_t> g_ForksAsChild{0};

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
  t_SystemThreadId = 0;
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

}  // namespace

void RegisterForkHandlers() {
  if (g_ForkHandlers.load(std::memory_order_acquire) == kHandlersUnknown) pthread_once(&g_ForkHandlersOnce, RegisterNow);
}

std::uint32_t CurrentThreadId() {
  if (t_SystemThreadId == 0) t_SystemThreadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return t_SystemThreadId;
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

}  // namespace qev::platform
