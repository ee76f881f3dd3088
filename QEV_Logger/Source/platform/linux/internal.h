// What the files of the Linux backend share, and nothing more. The backend is our own
// small layer that behaves the way the logger expects of Windows, a file for each
// concern; the registry and the common application-data folder live under a private
// root folder. All of this is hidden in the library.
#pragma once

#include "../platform.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace qev::platform {

// --- path_text.cpp: UTF-16 paths to UTF-8 with slashes, and UTF-8 names back.
// Paths go to the system in buffers of our own on the stack, so that no call allocates:
// PATH_MAX bytes with the NUL, as the kernel takes no longer path, and a log file's
// name (at most 255 units) in less.
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kLogPathCapacity = 1024;
std::size_t EncodePath(const char16_t* path, char* out, std::size_t capacity);
bool EncodePathInto(const char16_t* path, char* out, std::size_t capacity);  // false: it does not fit
bool JoinPath(const char* folder, const char* name, char* out, std::size_t capacity);
bool CopyOut(const char* bytes, std::size_t size, char16_t* buffer, std::size_t capacity);
bool CopyOut(const char* utf8, char16_t* buffer, std::size_t capacity);

// --- files.cpp
int OpenRegular(const char* path, int flags);

// --- lock.cpp
bool InitMutex(pthread_mutex_t* mutex, bool robust = true);
// A fork's steps for the mutexes made: take them all, let them go in the parent, make
// them anew and unowned in the child.
void TakeMutexesForFork();
void ReleaseMutexesAfterFork();
void RenewMutexesInChild();

// --- fork.cpp
void RegisterForkHandlers();  // at the first use of a lock or a check
// The descriptors a forked child lets go: the log files and the location list.
void NoteHeld(int fd);
void ForgetHeld(int fd);

// --- registry_store.cpp: key folders under the platform root, and its variable.
bool KeyFolderInto(const char* root, RegistryRoot hive, const char16_t* keyPath, const char16_t* valueName, char* out,
                   std::size_t capacity);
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
bool RootEntryHolds(const RootEntry& e);  // true while the variable is where it was found
void FindRootEntry(RootEntry* e);
const char* RootText(const RootEntry& e);  // the root that entry gives, or the default

// --- registry_watch.cpp
// A fork's steps for the checks: wait for a running one and hold the gate, let it go in
// the parent; in the child a gate anew and a watch of its own.
void HoldChecksForFork();
void ReleaseChecksAfterFork();
void RenewGateInChild();
void ForgetWatchInChild();

// --- system.cpp
std::int64_t MonotonicMs();

}  // namespace qev::platform
