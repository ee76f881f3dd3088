// The registry change notice of the Linux backend: every change on the way to a watched
// key is reported to the next call, and names off that way are not.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using qev::platform::RegistryRoot;

// The tests stand in for the registry with a folder tree: QEV_PLATFORM_ROOT names the root, hives
// and keys are folders below it, and values are files. Each case asks Changed until it is quiet,
// alters the tree or the environment, and then expects one report or none. The watch and the
// environment belong to the whole process, so the cases share them, and each begins by pointing
// the variable at a root of its own. The fork test adds a second thread and child processes, where
// checks run between BeginRegistryCheck and EndRegistryCheck.
const qev::platform::WatchedKey kKeys[] = {
    {RegistryRoot::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"},
    {RegistryRoot::CurrentUser, u"Environment"},
};

// A true answer uses up the notice, so a second call with no change between gives false. The count
// must match the length of kKeys.
bool Changed() { return qev::platform::RegistryChanged(kKeys, 2); }

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next check. Folders on the path must already exist.
void Write(const fs::path& file, const char* text) { std::ofstream(file, std::ios::binary) << text; }

// The description names both the test and its folder, so it must be unique and fit for either.
// With machineKeyExists false, the root starts out empty.
struct Case {
  const char* description;
  bool machineKeyExists;
  std::function<void(const fs::path& root)> change;
  bool reported;
};

class RegistryWatch : public testing::TestWithParam<Case> {};

// The order matters: the tree is built before the variable is set, and the first two checks use up
// the notice for the new root. What the third check reports can then come from the change alone.
TEST_P(RegistryWatch, ReportsChangesOnTheWayToAKey) {
  const Case& c = GetParam();
  fs::path base = fs::temp_directory_path() / ("qev_watch_" + std::to_string(::getpid()));
  fs::path root = base / c.description;
  fs::remove_all(root);
  fs::path machine = root / "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";
  fs::create_directories(c.machineKeyExists ? machine : root);
  if (c.machineKeyExists) Write(machine / "QEV_LOG_CONFIG_REREAD", "0");
  setenv("QEV_PLATFORM_ROOT", root.c_str(), 1);
  EXPECT_TRUE(Changed());  // a new root: the values must be read
  EXPECT_FALSE(Changed());
  c.change(root);
  EXPECT_EQ(Changed(), c.reported);
  // However many steps the change took, such as creating a folder and then writing a file in it,
  // it is reported once.
  EXPECT_FALSE(Changed());
  fs::permissions(root, fs::perms::all);
  fs::remove_all(base);
}

// The folder form of the first entry in kKeys; the two must stay in step. At namespace scope, the
// lambdas below can use it without a capture.
const char kMachineKey[] = "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";

INSTANTIATE_TEST_SUITE_P(
    Changes, RegistryWatch,
    testing::Values(
        Case{"ValueRewritten", true, [](const fs::path& r) { Write(r / kMachineKey / "QEV_LOG_CONFIG_REREAD", "1"); },
             true},
        Case{"ValueRemoved", true, [](const fs::path& r) { fs::remove(r / kMachineKey / "QEV_LOG_CONFIG_REREAD"); },
             true},
        Case{"ValueRenamedIntoTheKey", true,
             [](const fs::path& r) {
               // The file is written outside the key and then moved in, so the key's folder sees a
               // name arrive but no write.
               Write(r / "staged", "1");
               fs::rename(r / "staged", r / kMachineKey / "QEV_LOG_CONFIG_REREAD");
             },
             true},
        Case{"UserKeyCreated", true,
             [](const fs::path& r) {
               fs::create_directories(r / "HKEY_CURRENT_USER/Environment");
               Write(r / "HKEY_CURRENT_USER/Environment/QEV_LOG_CONFIG_REREAD", "1");
             },
             true},
        Case{"MachineKeyCreatedLate", false,
             [](const fs::path& r) { fs::create_directories(r / kMachineKey); }, true},
        Case{"KeyRenamedAway", true,
             [](const fs::path& r) { fs::rename(r / kMachineKey, r / kMachineKey / ".." / "Old"); }, true},
        Case{"FolderOnTheWayRenamed", true,
             [](const fs::path& r) { fs::rename(r / "HKEY_LOCAL_MACHINE/SYSTEM", r / "HKEY_LOCAL_MACHINE/Other"); },
             true},
        Case{"FolderOnTheWayLocked", true,
             [](const fs::path& r) { fs::permissions(r / "HKEY_LOCAL_MACHINE", fs::perms::none); }, true},
        Case{"RootVariableChanged", true,
             [](const fs::path& r) {
               // The new root is an empty folder: a different path in the variable is a change in
               // itself, whatever lies below it.
               fs::create_directories(r / "elsewhere");
               setenv("QEV_PLATFORM_ROOT", (r / "elsewhere").c_str(), 1);
             },
             true},
        Case{"RootVariableRemoved", true, [](const fs::path&) { unsetenv("QEV_PLATFORM_ROOT"); }, true},
        Case{"OtherVariablesComeAndGo", true,
             [](const fs::path&) {
               // The environment grows and shrinks while QEV_PLATFORM_ROOT keeps its value, so a
               // check that looked at the environment as a whole would report wrongly.
               for (int i = 0; i < 64; ++i) setenv(("QEV_WATCH_OTHER_" + std::to_string(i)).c_str(), "1", 1);
               unsetenv("QEV_WATCH_OTHER_0");
             },
             false},
        Case{"OtherKeyInTheHive", true, [](const fs::path& r) { fs::create_directories(r / "HKEY_LOCAL_MACHINE/SOFTWARE"); },
             false},
        Case{"FileBesideTheHives", true, [](const fs::path& r) { Write(r / "unrelated.txt", "x"); }, false},
        Case{"FileBesideTheRoot", true, [](const fs::path& r) { Write(r.parent_path() / "unrelated.txt", "x"); },
             false}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.description; });

// The status a forked child ends with: 0 when its own watch reports its own change,
// once, and its check did not wait for one of the parent's.
int CheckInChild(const fs::path& value) {
  // Exit status 1 means the gate was not free in the child; 2 means that a check gave the wrong
  // answer.
  if (qev::platform::BeginRegistryCheck() != qev::platform::CheckGate::Taken) return 1;
  // The initialisers run from left to right: the first check reports because the child's watch is
  // new, and the second must find nothing.
  bool fresh = Changed(), quiet = !Changed();
  Write(value, "1");
  bool seen = Changed();
  qev::platform::EndRegistryCheck();
  return fresh && quiet && seen ? 0 : 2;
}

int ForkAndCheck(const fs::path& value) {
  pid_t child = fork();
  // _exit ends the child without running the exit handlers and static destructors it inherited
  // from the test program.
  if (child == 0) _exit(CheckInChild(value));
  int status = -1;
  waitpid(child, &status, 0);
  // A child that was killed by a signal gives -1, which differs from both of its own failure
  // codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks made while another thread checks: a child checks at once, on a watch of its own,
// and leaves the parent's events to the parent.
TEST(RegistryWatchFork, ChildChecksOnItsOwn) {
  fs::path root = fs::temp_directory_path() / ("qev_watch_fork_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / kMachineKey);
  fs::path value = root / kMachineKey / "QEV_LOG_CONFIG_REREAD";
  setenv("QEV_PLATFORM_ROOT", root.c_str(), 1);
  std::atomic<bool> stop{false};
  // The thread takes and releases the gate without pause, so a fork may land while it is held.
  // Only the forking thread goes on in the child, so there nobody would be left to release a gate
  // inherited as taken.
  std::thread checker([&] {
    while (!stop.load())
      if (qev::platform::BeginRegistryCheck() == qev::platform::CheckGate::Taken) {
        Changed();
        qev::platform::EndRegistryCheck();
      }
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ForkAndCheck(value), 0) << "fork " << i;
  stop.store(true);
  checker.join();
  // Uses up what the twenty children wrote, so that the last check can only see the next child's
  // change. The checker has been joined, so no other thread competes for the notices.
  Changed();
  EXPECT_EQ(ForkAndCheck(value), 0);
  EXPECT_TRUE(Changed());  // the child's change, still queued for the parent
  fs::remove_all(root);
}

}  // namespace
#endif
