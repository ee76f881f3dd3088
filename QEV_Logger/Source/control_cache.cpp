// The cached re-read control: the registry's change notice says when to read it again.
#include "control_cache.h"

namespace qev {
namespace {

const platform::WatchedKey kEnvironmentKeys[] = {
    {platform::RegistryRoot::LocalMachine, kMachineEnvironmentKey},
    {platform::RegistryRoot::CurrentUser, kUserEnvironmentKey},
};

bool g_ReReadAsked = false;

}  // namespace

bool ReReadAsked() {
  if (platform::RegistryChanged(kEnvironmentKeys, sizeof kEnvironmentKeys / sizeof kEnvironmentKeys[0]))
    g_ReReadAsked = TextIs(ReadControl(u"QEV_LOG_CONFIG_REREAD"), "1");
  return g_ReReadAsked;
}

}  // namespace qev
