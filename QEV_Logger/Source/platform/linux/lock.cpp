// The process mutex: recursive and robust, kept in a list that a fork takes whole (see
// fork.cpp), and the short spin that spares a waiter its sleep while a record is written.
#include "internal.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <pthread.h>

namespace qev::platform {
namespace {

constexpr int kLockSpins = 1000;
constexpr int kMostSpinners = 2;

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

}  // namespace

// Recursive; robust unless it guards only our own short steps (g_MakingMutex).
bool InitMutex(pthread_mutex_t* mutex, bool robust) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (robust) pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0;
}

namespace {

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

// Taken before a fork, so that none comes in the middle of a record, a start or a
// location-list line; let go after it in the parent. Which ones were taken is kept
// under g_MakingMutex.
std::uint32_t g_HeldForFork = 0;

}  // namespace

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

}  // namespace qev::platform
