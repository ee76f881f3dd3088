// Runs Linux programs from a Windows test process under Wine. Wine starts a Linux
// executable named by its DOS path as a native process, but gives it no handle of
// ours that it can wait on or read, so the script leaves its output and status in files.
#include "host_shell.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace scenario {
namespace {

using ToUnixName = char*(CDECL*)(const wchar_t*);
using ToDosName = wchar_t*(CDECL*)(const char*);

constexpr DWORD kPatienceMs = 120000;

FARPROC WineCall(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool StartShell(const std::string& script) {
  auto dosName = reinterpret_cast<ToDosName>(WineCall("wine_get_dos_file_name"));
  wchar_t* shell = dosName != nullptr ? dosName("/bin/sh") : nullptr;
  if (shell == nullptr) return false;
  std::string line = "sh -c \"" + script + "\"";  // the script holds no double quote
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(shell, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  HeapFree(GetProcessHeap(), 0, shell);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return started != 0;
}

// The status file appears whole (it is renamed into place) once the script is done.
bool AwaitFile(const std::filesystem::path& path) {
  for (DWORD waited = 0; waited < kPatienceMs; waited += 2) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(2);
  }
  return false;
}

std::filesystem::path NewTemporaryName() {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"sh", 0, name) == 0) return {};
  return name;
}

}  // namespace

std::string HostPath(const std::filesystem::path& path) {
  auto unixName = reinterpret_cast<ToUnixName>(WineCall("wine_get_unix_file_name"));
  char* name = unixName != nullptr ? unixName(std::filesystem::absolute(path).c_str()) : nullptr;
  if (name == nullptr) return "";
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

HostResult RunHostShell(const std::string& script) {
  std::filesystem::path out = NewTemporaryName();
  std::filesystem::path status = out.native() + L".status";
  std::string outName = HostPath(out), statusName = HostPath(status);
  if (out.empty() || outName.empty()) return HostResult{false, -1, "not running under Wine"};
  std::string wrapped = "PATH=/usr/local/bin:/usr/bin:/bin; (" + script + ") </dev/null >" +
                        ShellQuoted(outName) + " 2>&1; echo $? >" + ShellQuoted(statusName + ".part") + "; mv " +
                        ShellQuoted(statusName + ".part") + " " + ShellQuoted(statusName);
  HostResult result{false, -1, "cannot start /bin/sh on the host"};
  if (StartShell(wrapped)) {
    result = AwaitFile(status) ? HostResult{true, std::stoi("0" + ReadFileBytes(status)), ReadFileBytes(out)}
                               : HostResult{false, -1, "the host shell did not finish"};
  }
  DeleteFileW(out.c_str());
  DeleteFileW(status.c_str());
  return result;
}

bool OpenIsRefused(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace scenario
