// The private machine's environment values, its location list and child processes,
// on Linux through the store under QEV_PLATFORM_ROOT, on Windows through the registry.
#include "private_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "registry_data.h"
#include "scenario.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#include <shlobj.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Keeps a test's settings apart from the machine's own and runs copies of the test program. On
// Linux a registry key is a folder and a value is a file in it; on Windows the real registry is
// written, each value is noted in g_SetValues, and a gtest listener undoes the changes at test
// end. Children are this same executable narrowed by a gtest filter, and exit status 0 counts as a
// pass. RunChildren passes a shared start time through an environment variable that
// WaitForSiblings reads in the child, so it is set before the first child starts.
extern char** environ;
#endif

namespace scenario {
namespace {

const char* const kStartAtVariable = "QEV_CHILDREN_START_AT";

// Uses the system clock because parent and children compare the same moment; a steady clock's zero
// point need not agree between processes.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

#ifdef _WIN32
struct SetValue {
  HKEY root;
  std::u16string keyPath;
  std::u16string name;
};
// Filled by SetRegistry and emptied at test end. A value set twice is listed twice; the second
// delete then finds nothing, and its result is ignored.
std::vector<SetValue> g_SetValues;

// The values of a deleted user environment key, to be put back.
struct SavedValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};
std::vector<SavedValue> g_DeletedUserValues;
// Kept apart from the list, since a key that held no values leaves the list empty and must still
// be made again.
bool g_UserKeyDeleted = false;

void RestoreUserEnvironment() {
  if (!g_UserKeyDeleted) return;
  HKEY key = nullptr;
  // Creates the key when it is missing and opens it when the test has made it again by setting a
  // value.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == 0) {
    for (const SavedValue& v : g_DeletedUserValues)
      RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
  }
  g_DeletedUserValues.clear();
  g_UserKeyDeleted = false;
}

// Removes every value a test has set, and the private keys it made, when it ends.
class RemoveValuesAtTestEnd : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    for (const SetValue& v : g_SetValues) {
      HKEY key = nullptr;
      // A key the test has deleted since cannot be opened and has nothing left to remove.
      if (RegOpenKeyExW(v.root, reinterpret_cast<LPCWSTR>(v.keyPath.c_str()), 0, KEY_SET_VALUE, &key) != 0) continue;
      RegDeleteValueW(key, reinterpret_cast<LPCWSTR>(v.name.c_str()));
      RegCloseKey(key);
    }
    g_SetValues.clear();
    // Must follow the loop above: a test may have set a name that is also among the saved values,
    // and the loop would delete the restored one.
    RestoreUserEnvironment();
  }
};

void ListenForTestEnd() {
  static bool listening = false;
  if (!listening) {
    // gtest takes ownership of the listener, so it is never deleted here; the static flag keeps it
    // to one per process.
    testing::UnitTest::GetInstance()->listeners().Append(new RemoveValuesAtTestEnd);
    listening = true;
  }
}

void SaveUserEnvironment(HKEY key) {
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(65536);
  for (DWORD i = 0;; ++i) {
    // Both lengths go in as capacity and come back as the size used, so they are set anew for each
    // value. The name's length comes back without its terminator.
    DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
    if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size) != 0) return;
    g_DeletedUserValues.push_back({std::wstring(name.data(), nameLength), type, {data.begin(), data.begin() + size}});
  }
}

void SetRegistry(HKEY root, const std::u16string& keyPath, const std::u16string& name, DWORD type,
                 const std::string& bytes) {
  ListenForTestEnd();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, reinterpret_cast<LPCWSTR>(keyPath.c_str()), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            0);
  // Noted before the write, so the cleanup covers the value whatever the write returns. The write
  // is only an EXPECT, which lets the key be closed after a failure.
  g_SetValues.push_back({root, keyPath, name});
  EXPECT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name.c_str()), 0, type,
                           reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
            0);
  RegCloseKey(key);
}
#endif

}  // namespace

void SetEnvironmentValue(Hive hive, const std::string& name, const std::string& utf8Value) {
#ifdef _WIN32
  std::u16string text = Wide(utf8Value);
  // REG_SZ data counts its terminator: "ab" is (2 + 1) * 2 = 6 bytes.
  std::string bytes(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
  if (hive == Hive::Machine)
    SetRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", Wide(name),
                REG_SZ, bytes);
  else
    SetRegistry(HKEY_CURRENT_USER, u"Environment", Wide(name), REG_SZ, bytes);
#else
  const char* root = std::getenv("QEV_PLATFORM_ROOT");
  ASSERT_NE(root, nullptr) << "SetUpMachine first";
  fs::path key = hive == Hive::Machine
                     ? fs::path(root) / "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment"
                     : fs::path(root) / "HKEY_CURRENT_USER/Environment";
  fs::create_directories(key);
  WriteBytes(key / name, utf8Value);
#endif
}

void DeleteUserEnvironmentKey() {
#ifdef _WIN32
  ListenForTestEnd();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_READ, &key), 0);
  // Only the first deletion in a test saves. By a second one the key holds just what the test has
  // put there, which must not be restored.
  if (!g_UserKeyDeleted) SaveUserEnvironment(key);
  RegCloseKey(key);
  // Set before the delete, whose ASSERT leaves the function on failure, so that the test end
  // restores the values in that case too.
  g_UserKeyDeleted = true;
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Environment"), 0);  // the key itself too
#else
  const char* root = std::getenv("QEV_PLATFORM_ROOT");
  ASSERT_NE(root, nullptr) << "SetUpMachine first";
  fs::remove_all(fs::path(root) / "HKEY_CURRENT_USER/Environment");
#endif
}

#ifdef _WIN32
void SetUserRegistryData(const std::u16string& keyPath, const std::u16string& name, ValueType type,
                         const std::string& bytes) {
  SetRegistry(HKEY_CURRENT_USER, keyPath, name, static_cast<DWORD>(type), bytes);
}
#endif

// An empty value differs by platform: _putenv_s removes the variable, setenv keeps it with empty
// text. Children started later inherit the change.
void SetProcessVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

fs::path LocationListPath() {
#ifdef _WIN32
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
  fs::path common(folder);
#else
  const char* root = std::getenv("QEV_PLATFORM_ROOT");
  fs::path common = fs::path(root != nullptr ? root : "/var/lib/qev") / "ProgramData";
#endif
  return common / "KOV" / "QEV" / "Logger" / "QEV_Log_Location.properties";
}

namespace {

#ifdef _WIN32
// Widens byte by byte, which is right for ASCII only; test names passed to StartChild must keep to
// that.
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }
#endif

}  // namespace

Child StartChild(const std::string& testName) {
  std::string filter = "--gtest_filter=" + testName;
  std::string disabled = "--gtest_also_run_disabled_tests";
#ifdef _WIN32
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // _wspawnv joins the arguments with spaces and adds no quotes, so a path with a space would
  // split in the child. The program name passed separately stays unquoted.
  std::wstring quoted = L"\"" + std::wstring(self) + L"\"";
  std::wstring wideFilter = Widened(filter), wideDisabled = Widened(disabled);
  const wchar_t* argv[] = {quoted.c_str(), wideFilter.c_str(), wideDisabled.c_str(), nullptr};
  return _wspawnv(_P_NOWAIT, self, argv);
#else
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  // Passing environ lets the child see QEV_PLATFORM_ROOT and the start time. posix_spawn returns
  // an error number, turned into -1 here.
  return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
#endif
}

#ifdef _WIN32
// Closes the handle on both outcomes, so a child can be finished once only.
bool FinishChild(Child child, int timeoutMs) {
  if (child == -1) return false;
  auto process = reinterpret_cast<HANDLE>(child);
  bool ended = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process, 1);
  DWORD status = 1;
  bool passed = ended && GetExitCodeProcess(process, &status) && status == 0;
  CloseHandle(process);
  return passed;
}

void KillChild(Child child) {
  if (child == -1) return;
  TerminateProcess(reinterpret_cast<HANDLE>(child), 1);
  // TerminateProcess returns before the process is gone; this waits for the end and closes the
  // handle.
  FinishChild(child, 10000);
}
#else
bool FinishChild(Child child, int timeoutMs) {
  if (child == -1) return false;
  auto pid = static_cast<pid_t>(child);
  int status = 0;
  long long deadline = NowMs() + timeoutMs;
  pid_t ended = 0;
  // waitpid gives 0 while the child runs, its pid once it has ended and -1 on error. It is asked
  // before the clock, so an ended child is noticed even with a timeout of 0.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay as a zombie.
    waitpid(pid, &status, 0);
    return false;
  }
  return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void KillChild(Child child) {
  if (child == -1) return;
  kill(static_cast<pid_t>(child), SIGKILL);
  int status = 0;
  waitpid(static_cast<pid_t>(child), &status, 0);
}
#endif

bool RunChildren(const std::string& testName, int count) {
  // The 500 ms give the copies time to start. With a clock of 1000 the moment is 1500: a child
  // arriving at 1200 sleeps about 300 ms, one arriving at 1600 goes straight on.
  SetProcessVariable(kStartAtVariable, std::to_string(NowMs() + 500));
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) children.push_back(StartChild(testName));
  bool passed = true;
  for (Child child : children) {
#ifdef _WIN32
    int status = -1;
    // The wait stands before passed in the condition, so a failed child does not stop the later
    // ones from being waited for.
    passed = child != -1 && _cwait(&status, child, 0) != -1 && status == 0 && passed;
#else
    int status = 0;
    passed = child != -1 && waitpid(static_cast<pid_t>(child), &status, 0) == child && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0 && passed;
#endif
  }
  return passed;
}

void WaitForSiblings() {
  const char* at = std::getenv(kStartAtVariable);
  // Without the variable, as when the test is run by hand, there are no siblings to wait for.
  if (at == nullptr) return;
  long long startAt = std::atoll(at);
  while (NowMs() < startAt) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace scenario
