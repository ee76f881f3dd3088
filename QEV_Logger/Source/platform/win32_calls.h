// Win32 backend: the system calls that a replace of the configuration file makes, or
// decides by, in a table as SQLite's os_win.c keeps them, so that a test can make each
// of them end in any of its documented states. The core never includes this.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qev::platform {

struct ReplaceCalls {
  BOOL(WINAPI* getFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);  // the old file's links
  BOOL(WINAPI* setFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  BOOL(WINAPI* moveFileEx)(LPCWSTR, LPCWSTR, DWORD);
  BOOL(WINAPI* replaceFile)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);
};

// The system's own calls, until a test puts others here.
extern ReplaceCalls g_ReplaceCalls;

}  // namespace qev::platform
