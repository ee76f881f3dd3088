// Win32 backend of the platform contract: the Windows calls the logger is built on,
// with the flags it expects of them. Paths and text are UTF-16 already (wchar_t is
// 16 bits here), and a HANDLE widened is a File, INVALID_HANDLE_VALUE being kInvalidFile.
// Its sections, in order, bear the names of the Linux backend's files: paths, lock,
// fork, files, replace, names, registry store, registry watch, system.
#include "platform.h"

#include <atomic>

#include "win32_calls.h"
#include <aclapi.h>
#include <cstring>
#include <shlobj.h>

namespace qev::platform {

// --- Paths: UTF-16 as the W calls take it, copied out as it is.

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths pass to the W calls as they are");

const wchar_t* WidePath(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }

bool CopyOut(const wchar_t* text, char16_t* buffer, std::size_t capacity) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  if (length >= capacity) return false;
  for (std::size_t i = 0; i <= length; ++i) buffer[i] = static_cast<char16_t>(text[i]);
  return true;
}

}  // namespace

// --- Lock: an unnamed mutex, abandoned when its owner ends.

Mutex CreateProcessMutex() { return CreateMutexW(nullptr, FALSE, nullptr); }

WaitResult WaitMutex(Mutex mutex) {
  switch (WaitForSingleObject(mutex, INFINITE)) {
    case WAIT_OBJECT_0: return WaitResult::Taken;
    case WAIT_ABANDONED: return WaitResult::Abandoned;
    default: return WaitResult::Failed;
  }
}

void ReleaseMutex(Mutex mutex) { ::ReleaseMutex(mutex); }

// --- Fork: none on Windows.

std::uint64_t ForksAsChild() { return 0; }  // Windows processes never fork

// Threads here are not cancelled, and processes not forked.
int EnterFromHost() { return 0; }
void LeaveToHost(int) {}

// --- Files

namespace {

HANDLE ToHandle(File file) { return reinterpret_cast<HANDLE>(file); }
File ToFile(HANDLE handle) { return reinterpret_cast<File>(handle); }

// A disk file alone: CreateFileW also opens devices (NUL, CON, COM1) and pipes, which
// are no files of ours. Without FILE_FLAG_BACKUP_SEMANTICS it refuses a folder already.
File DiskFileOnly(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return kInvalidFile;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return ToFile(handle);
  CloseHandle(handle);
  return kInvalidFile;
}

File OpenDiskFile(const char16_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return DiskFileOnly(CreateFileW(WidePath(path), access, share, nullptr, disposition, flags, nullptr));
}

// Shared with other handles for reading and writing.
File OpenShared(const char16_t* path, DWORD access, DWORD disposition, DWORD flags) {
  return OpenDiskFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, flags);
}

bool MoveTo(HANDLE handle, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
}

// One call moves at most a DWORD of bytes.
DWORD Chunk(std::size_t count) { return count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count); }

}  // namespace

// Share mode 0: while it is open no other handle can read, write or delete the file.
File CreateLogFile(const char16_t* path) {
  return OpenDiskFile(path, FILE_WRITE_DATA, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

// Sharing delete too, so that a reader never makes a replace of the file fail.
File OpenForReading(const char16_t* path) {
  return OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL);
}

File OpenForWriting(const char16_t* path) {
  return OpenShared(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

namespace {

constexpr DWORD kLockRetryMs = 2;  // between two tries of the list's lock

// The lock covers every byte the file can ever have and goes with the handle.
bool TryLockWhole(HANDLE handle) {
  OVERLAPPED whole{};
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

bool LockWithin(HANDLE handle, int waitMs) {
  ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(waitMs);
  for (;;) {
    if (TryLockWhole(handle)) return true;
    if (GetTickCount64() >= until) return false;
    Sleep(kLockRetryMs);
  }
}

}  // namespace

File OpenLockedForAppend(const char16_t* path, int waitMs) {
  File file = OpenShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == kInvalidFile) return kInvalidFile;
  if (!LockWithin(ToHandle(file), waitMs)) {
    CloseHandle(ToHandle(file));
    return kInvalidFile;
  }
  return file;
}

// An offset of 0xFFFFFFFF:0xFFFFFFFF means the end of the file at the moment of the write.
bool Append(File file, const void* bytes, std::size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    OVERLAPPED atEnd{};
    atEnd.Offset = MAXDWORD;
    atEnd.OffsetHigh = MAXDWORD;
    DWORD written = 0;
    if (!WriteFile(ToHandle(file), p, Chunk(count), &written, &atEnd) || written == 0) return false;
    p += written;
    count -= written;
  }
  return true;
}

File CreateTemporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"qev", 0, name) == 0) return kInvalidFile;
  HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) DeleteFileW(name);  // GetTempFileNameW made it
  return ToFile(handle);
}

bool GetFileSize(File file, std::uint64_t* size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = ::GetFileSize(ToHandle(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *size = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

bool WriteAt(File file, std::uint64_t offset, const void* bytes, std::size_t count) {
  HANDLE handle = ToHandle(file);
  if (!MoveTo(handle, offset)) return false;
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, p, Chunk(count), &written, nullptr) || written == 0) return false;
    p += written;
    count -= written;
  }
  return true;
}

bool ReadAt(File file, std::uint64_t offset, void* bytes, std::size_t capacity, std::size_t* got) {
  HANDLE handle = ToHandle(file);
  DWORD read = 0;
  if (!MoveTo(handle, offset) || !ReadFile(handle, bytes, Chunk(capacity), &read, nullptr)) return false;
  *got = read;
  return true;
}

bool TruncateFile(File file, std::uint64_t size) {
  return MoveTo(ToHandle(file), size) && SetEndOfFile(ToHandle(file)) != 0;
}

void CloseFile(File file) {
  if (file != kInvalidFile) CloseHandle(ToHandle(file));
}

// --- Replace

ReplaceCalls g_ReplaceCalls = {GetFileInformationByHandle, SetFileInformationByHandle, MoveFileExW, ReplaceFileW};

// A link (a reparse point) is opened through to its target, whose final name is asked.
bool FollowLinks(const char16_t* path, char16_t* buffer, std::size_t capacity) {
  DWORD attributes = GetFileAttributesW(WidePath(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return CopyOut(WidePath(path), buffer, capacity);
  HANDLE handle = CreateFileW(WidePath(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD room = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  DWORD length = GetFinalPathNameByHandleW(handle, reinterpret_cast<wchar_t*>(buffer), room, FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  return length != 0 && length < room;
}

// WRITE_DAC, so that the old file's access list can go onto it.
File CreateNewFile(const char16_t* path) {
  return OpenDiskFile(path, GENERIC_WRITE | WRITE_DAC, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

namespace {

// A read-only file is never rewritten, so that attribute is not among them.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The access list of the old file, its inherited entries too; the new file is in the
// same folder, so they are the ones it would inherit anyway.
bool CopyAccessList(const char16_t* from, HANDLE to) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(WidePath(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool set = SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, list, nullptr) ==
             ERROR_SUCCESS;
  LocalFree(descriptor);
  return set;
}

// A second link would go on naming the old content after the replace. A system that
// counts no links (Wine gives 0) is taken at its word.
bool HasOneLink(const char16_t* path) {
  HANDLE handle = CreateFileW(WidePath(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool one = g_ReplaceCalls.getFileInformationByHandle(handle, &info) && info.nNumberOfLinks <= 1;
  CloseHandle(handle);
  return one;
}

}  // namespace

// A move over the old name, unlike ReplaceFileW, keeps nothing of the old file: its
// attributes and access list go onto the new one first.
bool CopyIdentity(const char16_t* from, File to) {
  DWORD attributes = GetFileAttributesW(WidePath(from));
  if (attributes == INVALID_FILE_ATTRIBUTES || !HasOneLink(from)) return false;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = (attributes & kKeptAttributes) != 0 ? attributes & kKeptAttributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(ToHandle(to), FileBasicInfo, &basic, sizeof basic) &&
         CopyAccessList(from, ToHandle(to));
}

bool FlushFile(File file) { return FlushFileBuffers(ToHandle(file)) != 0; }

namespace {

constexpr std::size_t kRenameNameCapacity = 2048;
constexpr ULONGLONG kMoveMs = 250;  // the longest a move waits for readers to let go
// Names of Windows 10 1607 that this SDK declares only for a later target version;
// the flags take the place of FILE_RENAME_INFO's first member.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1, kRenamePosixSemantics = 0x2;

// A rename over the old name with POSIX semantics: readers that hold the old file (they
// share delete) keep it, everyone else opens the new one, and the name is never missing.
// A plain move over an open file is refused; so is this flag before Windows 10.
bool RenameOver(const char16_t* path, const char16_t* replacement) {
  std::size_t length = 0;
  while (path[length] != 0) ++length;
  if (length >= kRenameNameCapacity) return false;
  alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + kRenameNameCapacity * sizeof(wchar_t)];
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  std::memcpy(buffer, &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  CopyOut(WidePath(path), reinterpret_cast<char16_t*>(info->FileName), kRenameNameCapacity);
  HANDLE file = CreateFileW(WidePath(replacement), DELETE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool renamed = g_ReplaceCalls.setFileInformationByHandle(file, kFileRenameInfoEx, info, sizeof buffer) != 0;
  CloseHandle(file);
  return renamed;
}

// A move is one step: when it fails, both names are as they were. Readers hold a file
// for one read, and a scanner for a moment, so a move that they refuse is tried again
// for a bounded time.
bool MoveWithin(const char16_t* from, const char16_t* to, DWORD flags) {
  ULONGLONG deadline = GetTickCount64() + kMoveMs;
  do {
    if (g_ReplaceCalls.moveFileEx(WidePath(from), WidePath(to), flags | MOVEFILE_WRITE_THROUGH)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION) return false;
    Sleep(1);
  } while (GetTickCount64() < deadline);
  return false;
}

}  // namespace

// Where neither a rename nor a move over the old name is let through, ReplaceFileW
// does the replace. Two of its failures have taken the old file from its name already
// (removed, or under a name of its own), the new file still at its own: that one then
// goes to the name by a plain move, or, when even that is refused, stays where it is,
// for it is the configuration now. Every other failure leaves both names as they were.
Replaced ReplaceWith(const char16_t* path, const char16_t* replacement) {
  if (RenameOver(path, replacement) || MoveWithin(replacement, path, MOVEFILE_REPLACE_EXISTING)) return Replaced::Done;
  if (g_ReplaceCalls.replaceFile(WidePath(path), WidePath(replacement), nullptr, 0, nullptr, nullptr))
    return Replaced::Done;
  DWORD error = GetLastError();
  if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    return Replaced::Refused;  // ERROR_UNABLE_TO_REMOVE_REPLACED among them
  return MoveWithin(replacement, path, 0) ? Replaced::Done : Replaced::Stranded;
}

bool RemoveFile(const char16_t* path) { return DeleteFileW(WidePath(path)) != 0; }

// --- Names

bool PathExists(const char16_t* path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(WidePath(path), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool CreateFolder(const char16_t* path) { return CreateDirectoryW(WidePath(path), nullptr) != 0; }

bool ListFolder(const char16_t* folder, NameFound found, void* context) {
  constexpr std::size_t kPatternCapacity = 2048;
  wchar_t pattern[kPatternCapacity];
  std::size_t length = 0;
  for (; folder[length] != 0; ++length) {
    if (length + 3 >= kPatternCapacity) return false;
    pattern[length] = static_cast<wchar_t>(folder[length]);
  }
  std::memcpy(pattern + length, L"\\*", 3 * sizeof(wchar_t));
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  do found(reinterpret_cast<const char16_t*>(entry.cFileName), context);
  while (FindNextFileW(search, &entry));
  FindClose(search);
  return true;
}

// --- Registry store: the registry itself, and the common application-data folder.

bool CommonAppDataFolder(char16_t* buffer, std::size_t capacity) {
  wchar_t folder[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0 /* SHGFP_TYPE_CURRENT */, folder)))
    return false;
  return CopyOut(folder, buffer, capacity);
}

// One open of the key, one query for the size, one for the data of that size.
ValueRead ReadRegistryValue(RegistryRoot root, const char16_t* keyPath, const char16_t* valueName,
                            std::uint8_t* data, std::size_t capacity, std::size_t* size) {
  HKEY rootKey = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  if (RegOpenKeyExW(rootKey, WidePath(keyPath), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS || key == nullptr)
    return ValueRead::Absent;
  ValueRead result = ValueRead::Absent;
  DWORD needed = 0;
  if (RegQueryValueExW(key, WidePath(valueName), nullptr, nullptr, nullptr, &needed) == ERROR_SUCCESS) {
    *size = needed;
    result = ValueRead::TooSmall;
    DWORD got = needed;
    if (needed <= capacity)
      result = RegQueryValueExW(key, WidePath(valueName), nullptr, nullptr, data, &got) == ERROR_SUCCESS
                   ? ValueRead::Present
                   : ValueRead::Absent;
    if (result == ValueRead::Present) *size = got;
  }
  RegCloseKey(key);
  return result;
}

// --- Registry watch: change notices on the keys, and the gate of the checks.

namespace {

// The registry change notice: each key is watched by a handle opened by its name, for
// its values and subkeys, and its parent for the names of its subkeys, so that the key
// deleted or made again is seen too (its own notice does not always come, and stays on
// the handle of a deleted key). A key that is missing is watched through its parent
// until it appears. On any notice every key is opened again by name. The registry
// signals the event while the change is made, so a finished change has always
// signalled by the time we ask.
constexpr std::size_t kMaxWatchedKeys = 4;
constexpr DWORD kMaxNotices = 2 * kMaxWatchedKeys;  // the key's and its parent's
// How long keys that could not be watched are read on every call before they are tried again.
constexpr ULONGLONG kWatchRetryMs = 1000;

enum class WatchState { None, Watching, Failed };

// Plain data, and events made once and never closed, so that nothing runs at exit.
HKEY g_NoticeKeys[kMaxNotices];
HANDLE g_NoticeEvents[kMaxNotices];
DWORD g_NoticeCount = 0;
WatchState g_WatchState = WatchState::None;
ULONGLONG g_WatchFailedAt = 0;

HKEY RootKey(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

void CloseNoticeKeys() {
  for (DWORD i = 0; i < g_NoticeCount; ++i)
    if (g_NoticeKeys[i] != nullptr) RegCloseKey(g_NoticeKeys[i]);
  g_NoticeCount = 0;
}

bool MakeNoticeEvents(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (g_NoticeEvents[i] == nullptr && (g_NoticeEvents[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr)) == nullptr)
      return false;
  return true;
}

// The next notice of the key named, on the next event. A key that does not exist gives
// no notice of its own (false when it must).
bool AskNotice(HKEY root, const wchar_t* path, BOOL subtree, DWORD filter, bool mustExist) {
  HANDLE event = g_NoticeEvents[g_NoticeCount];
  ResetEvent(event);  // a closed handle may have signalled it
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS || key == nullptr) return !mustExist;
  g_NoticeKeys[g_NoticeCount++] = key;
  return RegNotifyChangeKeyValue(key, subtree, filter, event, TRUE) == ERROR_SUCCESS;
}

// The parent's path is the key's up to its last backslash; an empty one is the root.
bool WatchKey(const WatchedKey& watched) {
  const wchar_t* path = WidePath(watched.keyPath);
  std::size_t length = 0, parentLength = 0;
  for (; path[length] != 0; ++length)
    if (path[length] == L'\\') parentLength = length;
  wchar_t parent[MAX_PATH];
  if (length == 0 || parentLength >= MAX_PATH) return false;
  std::memcpy(parent, path, parentLength * sizeof(wchar_t));
  parent[parentLength] = 0;
  HKEY root = RootKey(watched.root);
  return AskNotice(root, parent, FALSE, REG_NOTIFY_CHANGE_NAME, true) &&
         AskNotice(root, path, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, false);
}

// Keys that cannot be watched (a parent that does not exist, too) are read on every
// call, and tried again after kWatchRetryMs.
void WatchKeys(const WatchedKey* keys, std::size_t count) {
  CloseNoticeKeys();
  bool watched = count > 0 && count <= kMaxWatchedKeys && MakeNoticeEvents(2 * count);
  for (std::size_t i = 0; watched && i < count; ++i) watched = WatchKey(keys[i]);
  if (!watched) CloseNoticeKeys();
  g_WatchState = watched ? WatchState::Watching : WatchState::Failed;
  g_WatchFailedAt = GetTickCount64();
}

bool NoticeCame() {
  return g_NoticeCount == 0 || WaitForMultipleObjects(g_NoticeCount, g_NoticeEvents, FALSE, 0) != WAIT_TIMEOUT;
}

// Checks run one at a time (an auto-reset event's signal goes to one wait only), under
// a mutex made at the first check: a thread ended inside (TerminateThread, or ExitProcess
// before the DLLs' detach) leaves it abandoned, which counts as taken.
std::atomic<HANDLE> g_CheckGate{nullptr};

HANDLE CheckGateMutex() {
  HANDLE gate = g_CheckGate.load(std::memory_order_acquire);
  if (gate != nullptr) return gate;
  HANDLE made = CreateMutexW(nullptr, FALSE, nullptr);
  if (made == nullptr) return nullptr;
  if (g_CheckGate.compare_exchange_strong(gate, made)) return made;
  CloseHandle(made);  // another thread's came first
  return gate;
}

bool TakeCheckGate(HANDLE gate) {
  DWORD result = WaitForSingleObject(gate, INFINITE);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

}  // namespace

// The wait ends when the holder lets go or ends, so it takes the gate in the end.
CheckGate BeginRegistryCheck() {
  HANDLE gate = CheckGateMutex();
  return gate != nullptr && TakeCheckGate(gate) ? CheckGate::Taken : CheckGate::Unavailable;
}

void EndRegistryCheck() { ::ReleaseMutex(g_CheckGate.load()); }

// A key whose parent is missing is read on every call too, but rarely: its checks stay
// one at a time, under the gate.
bool RegistryWatchKept() { return true; }

bool RegistryChanged(const WatchedKey* keys, std::size_t count) {
  switch (g_WatchState) {
    case WatchState::Watching:
      if (!NoticeCame()) return false;
      break;
    case WatchState::Failed:
      if (GetTickCount64() - g_WatchFailedAt < kWatchRetryMs) return true;
      break;
    case WatchState::None:
      break;
  }
  WatchKeys(keys, count);
  return true;
}

// --- System: the process, the current directory, time, letters and digits.

namespace {

constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;  // 1601-01-01 to 1970-01-01

FILETIME ToFileTime(std::int64_t hundredNs) {
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<ULONGLONG>(hundredNs);
  return FILETIME{value.LowPart, value.HighPart};
}

std::int64_t FromFileTime(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(value.QuadPart);
}

LocalTime FromSystemTime(const SYSTEMTIME& t, int utcOffsetMinutes) {
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, utcOffsetMinutes};
}

}  // namespace

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

// OpenProcess refuses an id that no process has with ERROR_INVALID_PARAMETER; one that
// is not ours to open (ERROR_ACCESS_DENIED) runs all the same. A process that has ended
// can still be opened while a handle keeps it, and has its exit code then (one that
// ended with the code STILL_ACTIVE counts as running). Id 0 is the idle process.
bool ProcessRuns(std::uint32_t processId) {
  if (processId == 0) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = STILL_ACTIVE;
  bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return !ended;
}

// GetCurrentDirectoryW gives the length without its NUL when it fits, the size needed otherwise.
bool CurrentDirectory(char16_t* buffer, std::size_t capacity) {
  DWORD room = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  DWORD length = GetCurrentDirectoryW(room, reinterpret_cast<wchar_t*>(buffer));
  return length != 0 && length < room;
}

std::int64_t WallClockMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (FromFileTime(now) - kUnixEpochIn100ns) / 10000;
}

// The offset is the local time less the UTC time of the same moment, so it includes
// the daylight saving in force then.
LocalTime LocalTimeAt(std::int64_t wallClockMs) {
  FILETIME utcFile = ToFileTime(wallClockMs * 10000 + kUnixEpochIn100ns);
  SYSTEMTIME utc, local;
  FILETIME localFile;
  if (!FileTimeToSystemTime(&utcFile, &utc)) return LocalTime{1970, 1, 1, 0, 0, 0, 0};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) || !SystemTimeToFileTime(&local, &localFile))
    return FromSystemTime(utc, 0);
  auto offsetMinutes = (FromFileTime(localFile) - FromFileTime(utcFile)) / 600000000LL;
  return FromSystemTime(local, static_cast<int>(offsetMinutes));
}

bool IsLetterOrDigit(char16_t unit) {
  wchar_t text = static_cast<wchar_t>(unit);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &text, 1, &type)) return false;
  return (type & (C1_ALPHA | C1_UPPER | C1_LOWER | C1_DIGIT)) != 0;
}

}  // namespace qev::platform
