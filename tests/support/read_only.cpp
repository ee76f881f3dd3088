// Read-only files for tests. On Linux, root ignores a file's mode while it holds
// CAP_DAC_OVERRIDE, so that capability leaves the thread's effective set for the
// test's duration (it stays permitted, and comes back on undo). On Windows the
// read-only attribute is set.
#include "read_only.h"

#include <fstream>

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace support {
namespace fs = std::filesystem;
namespace {

#ifndef _WIN32
bool SetOverride(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << CAP_DAC_OVERRIDE;
  if (!(data[0].permitted & bit)) return true;  // not privileged: the mode is enough
  data[0].effective = on ? (data[0].effective | bit) : (data[0].effective & ~bit);
  return syscall(SYS_capset, &header, data) == 0;
}
#else
bool SetOverride(bool) { return true; }
#endif

bool Writable(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  return out.is_open();
}

}  // namespace

std::string MakeReadOnly(const fs::path& file) {
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(file, write, fs::perm_options::remove);
  if (!SetOverride(false)) return "the capability that overrides file modes could not be dropped";
#ifdef _WIN32
  if (Writable(file))
    return "the read-only attribute does not stop a write here (Wine run as root: its server opens files "
           "with root's rights)";
#else
  if (Writable(file)) return "the file is still writable after its write permission was removed";
#endif
  return "";
}

std::string MakeFolderReadOnly(const fs::path& folder) {
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(folder, write, fs::perm_options::remove);
  if (!SetOverride(false)) return "the capability that overrides file modes could not be dropped";
  fs::path probe = folder / "probe";
  if (!Writable(probe)) return "";
  fs::remove(probe);
  return "a file can still be made in the folder after its write permission was removed (on Windows a "
         "folder's read-only attribute does not stop that)";
}

void UndoReadOnly(const fs::path& file) {
  SetOverride(true);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace support
