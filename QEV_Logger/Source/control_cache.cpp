// The cached re-read control: the registry's change notice says when to read it again.
#include "control_cache.h"

namespace qev {
namespace {

const platform::WatchedKey kEnvironmentKeys[] = {
    {platform::RegistryRoot::LocalMachine, kMachineEnvironmentKey},
    {platform::RegistryRoot::CurrentUser, kUserEnvironmentKey},
};

EnvironmentText g_ReRead{};

}  // namespace

EnvironmentText ReReadControl() {
  if (platform::RegistryChanged(kEnvironmentKeys, sizeof kEnvironmentKeys / sizeof kEnvironmentKeys[0]))
    g_ReRead = ReadControl(u"QEV_LOG_CONFIG_REREAD");
  return g_ReRead;
}

}  // namespace qev
