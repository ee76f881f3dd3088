// What the logger needs of the operating system, in the logger's own words.
// The Linux backend (linux/, a file for each concern) and win32.cpp each implement all
// of it; the core includes nothing else of the system. Every call says what it gives
// back when it fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qev::platform {

// --- The process-wide lock: an unnamed mutex, re-entrant for its owner. Where processes
// fork, a fork waits until it can take every mutex made here, lets them go in the
// parent after it, and gives the child each of them unowned. A forked child closes its
// copies of the open log files and of the location list at once (their numbers stay
// taken until CloseFile), so that it holds no lock of its parent's.
using Mutex = void*;
Mutex CreateProcessMutex();  // nullptr when it cannot be made (Linux: past the eighth too)
enum class WaitResult { Taken, Abandoned, Failed };
WaitResult WaitMutex(Mutex mutex);  // no time-out
void ReleaseMutex(Mutex mutex);

// --- Files. A handle is a file descriptor or a HANDLE, widened.
using File = std::intptr_t;
constexpr File kInvalidFile = -1;

// Log file: created or truncated, write-only, not shared with any other open.
File CreateLogFile(const char16_t* path);  // kInvalidFile when it cannot be created
// An existing file for reading, shared. kInvalidFile for a folder or a missing file.
File OpenForReading(const char16_t* path);
// An existing file for writing, shared, not truncated. kInvalidFile when not writable.
File OpenForWriting(const char16_t* path);
// A file for appending, created when missing, shared with other processes, held under
// an exclusive lock until it is closed. The lock is tried without blocking, again and
// again for at most waitMs; kInvalidFile when it could not be had in that time, as on
// any other failure. Only Append writes to it.
File OpenLockedForAppend(const char16_t* path, int waitMs);
// Writes all of the bytes at the end of the file as it is at that moment, whoever else
// appends; false when any of them was not written.
bool Append(File file, const void* bytes, std::size_t count);
// An anonymous temporary file for reading and writing, removed when closed.
File CreateTemporaryFile();  // kInvalidFile when none can be made

// Every open above is of a regular file alone, and none of them waits: a FIFO, a
// socket, a device or a folder counts as a file that cannot be opened.

// --- Replacing a file whole, so that readers and crashes see the old file or the new.
// The file that path names, through any symbolic links, with its NUL: the path itself
// when it is no link. False when a link leads nowhere or the name needs more than capacity.
bool FollowLinks(const char16_t* path, char16_t* buffer, std::size_t capacity);
// A new, empty file for writing, under a name that nothing had (not even a link).
// kInvalidFile when the name is taken or no file can be made there.
File CreateNewFile(const char16_t* path);
// Makes the new file to the old one named from in every respect that a replace would
// otherwise change: Linux: owner, group, permission bits and extended attributes (access
// lists among them); Windows: attributes and access list. False when it cannot be: the
// old file has a second link (which would keep the old content), or any of these could
// not be read or given to the new file.
bool CopyIdentity(const char16_t* from, File to);
bool FlushFile(File file);  // its data through to the disk; false when that failed
// Puts the closed file named replacement in the place of the file named path in one
// step, durably. Refused: path still names its old file, and replacement is where it
// was. Stranded (Windows, a replace that half failed): the old file may be gone from
// path, and replacement, where it was, may hold the only copy: it must stay.
enum class Replaced { Done, Refused, Stranded };
Replaced ReplaceWith(const char16_t* path, const char16_t* replacement);
bool RemoveFile(const char16_t* path);  // false when it was not removed

bool GetFileSize(File file, std::uint64_t* size);  // false when it cannot be known
// Writes all of the bytes at the offset; false when any of them was not written.
bool WriteAt(File file, std::uint64_t offset, const void* bytes, std::size_t count);
// Reads up to capacity bytes at the offset; *got is 0 at the end. False on error.
bool ReadAt(File file, std::uint64_t offset, void* bytes, std::size_t capacity, std::size_t* got);
bool TruncateFile(File file, std::uint64_t size);  // false when it failed
void CloseFile(File file);
// A number that differs in a forked child from its parent's and never changes in a
// process otherwise, to be compared with a value seen before. Where forks can be
// followed, how many forks this process came out of, counted from the first call of
// this or CreateProcessMutex (before that nothing of the logger exists to be left), at
// no system call. Where they cannot (Linux: the fork handlers could not be registered),
// the process id, at one system call. 0 where processes never fork (Windows).
std::uint64_t ForksAsChild();

// --- Names in the file system.
// True for any entry of this name: a file, a folder, a link even when its target is
// gone. False when there is none or it cannot be looked at.
bool PathExists(const char16_t* path);
bool CreateFolder(const char16_t* path);  // one level; false when it was not created
// Calls found once for each entry of the folder with its name alone and context.
// False when the folder cannot be listed.
using NameFound = void (*)(const char16_t* name, void* context);
bool ListFolder(const char16_t* folder, NameFound found, void* context);

// --- The process.
std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();
// False only when no process of this id runs on this machine: true while one runs, and
// whenever that cannot be told.
bool ProcessRuns(std::uint32_t processId);
// The current directory with its NUL; false when it cannot be read or needs more than capacity.
bool CurrentDirectory(char16_t* buffer, std::size_t capacity);
// The machine's common application-data folder with its NUL; false when there is none.
bool CommonAppDataFolder(char16_t* buffer, std::size_t capacity);

// --- Time.
std::int64_t WallClockMs();  // milliseconds since 1970-01-01 00:00:00 UTC
struct LocalTime {
  int year, month, day, hour, minute, second;
  int utcOffsetMinutes;  // positive east of UTC, daylight saving included
};
LocalTime LocalTimeAt(std::int64_t wallClockMs);

// --- The persistent environment: one registry value's raw data.
enum class RegistryRoot { LocalMachine, CurrentUser };
enum class ValueRead { Absent, Present, TooSmall };
// Present: *size bytes were copied into data. TooSmall: *size is the bytes needed.
// Absent: no such key or value, or it could not be read.
ValueRead ReadRegistryValue(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                            std::uint8_t* data, std::size_t capacity, std::size_t* size);

// --- Change notice for registry keys, so that values need not be read again while
// nothing changed. One watch for the process, over the keys of its first call; every
// call must name the same keys, and callers make their calls one at a time: between
// BeginRegistryCheck giving Taken and EndRegistryCheck.
struct WatchedKey {
  RegistryRoot root;
  const char16_t* keyPath;
};
// True on the first call, whenever a watched key (a value of it, or the key itself) may
// have changed since the previous call that returned true, and always when no watch can
// be kept. A change that was complete before the call began is always reported.
bool RegistryChanged(const WatchedKey* keys, std::size_t count);
// False while no watch can be kept and RegistryChanged would report a change on every
// call anyway: the caller may then read the values itself, without the gate.
bool RegistryWatchKept();
// The gate around a check. It never waits on a thread that may have died: a holder
// that ended inside leaves it to the next thread, and the thread that holds it (a
// fork's, while the host's fork handlers run) takes it again. A forked child never
// waits for a check of its parent's.
enum class CheckGate { Taken, CheckEnded, Unavailable };
// Taken: the caller checks, then calls EndRegistryCheck. CheckEnded: another thread's
// check ran, and this call slept until it ended (or for a few milliseconds): the caller
// looks for its answer and asks again. Unavailable: no gate can be had in this process;
// the caller reads the values itself.
CheckGate BeginRegistryCheck();
void EndRegistryCheck();

// --- Host threads. Each call from the host runs between these two, on its thread.
// In between, a cancel request waits for the way out (Linux), and in a forked child
// whose fork handlers have not run yet (the host's, registered before ours, run first)
// the locks and files are the child's own already, as those handlers would make them.
// Gives what LeaveToHost restores.
int EnterFromHost();
void LeaveToHost(int restore);

// --- Character typing from U+0100 on: alphabetic, upper, lower or digit.
bool IsLetterOrDigit(char16_t unit);

}  // namespace qev::platform
