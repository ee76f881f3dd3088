// The cached re-read control: the registry's change notice says when to read it again,
// and a check shares its answer with the calls that waited while it ran.
#include "control_cache.h"

#include <atomic>

namespace qev {
namespace {

const platform::WatchedKey kEnvironmentKeys[] = {
    {platform::RegistryRoot::LocalMachine, kMachineEnvironmentKey},
    {platform::RegistryRoot::CurrentUser, kUserEnvironmentKey},
};

// Checks are numbered from 1 as they begin. The answer holds the number of the check
// that gave it, times two, plus 1 when a re-read is asked; 0 before the first check.
std::atomic<std::uint64_t> g_ChecksBegun{0};
std::atomic<std::uint64_t> g_Answer{0};

bool ReadReRead() { return TextIs(ReadControl(u"QEV_LOG_CONFIG_REREAD"), "1"); }

bool Asked(std::uint64_t answer) { return (answer & 1) != 0; }

// Whether the answer comes from a check that took its number after the ticket was
// taken. Operations on one atomic counter happen in one order that agrees with time:
// such a check began after the call did, so it sees every change finished before the
// call began (the watch reports any change finished before its check begins).
bool AnswersFor(std::uint64_t answer, std::uint64_t ticket) { return (answer >> 1) > ticket; }

// Runs between BeginRegistryCheck and EndRegistryCheck, so g_Answer is ours alone.
std::uint64_t Check() {
  std::uint64_t number = g_ChecksBegun.fetch_add(1) + 1;
  bool asked = Asked(g_Answer.load());
  if (platform::RegistryChanged(kEnvironmentKeys, sizeof kEnvironmentKeys / sizeof kEnvironmentKeys[0]))
    asked = ReadReRead();
  std::uint64_t answer = number << 1 | (asked ? 1 : 0);
  g_Answer.store(answer);
  return answer;
}

}  // namespace

std::uint64_t CheckTicket() { return g_ChecksBegun.load(); }

// Waits only for a check of this process, which ends without waiting on anything, and
// sleeps meanwhile. Without a gate, or while no watch can be kept, the call reads the
// value itself, as every record would without the cache.
bool ReReadAsked(std::uint64_t ticket) {
  if (!platform::RegistryWatchKept()) return ReadReRead();
  for (;;) {
    std::uint64_t answer = g_Answer.load();
    if (AnswersFor(answer, ticket)) return Asked(answer);
    switch (platform::BeginRegistryCheck()) {
      case platform::CheckGate::Taken:
        answer = g_Answer.load();  // one may have ended since
        if (!AnswersFor(answer, ticket)) answer = Check();
        platform::EndRegistryCheck();
        return Asked(answer);
      case platform::CheckGate::CheckEnded:
        continue;
      case platform::CheckGate::Unavailable:
        return ReadReRead();
    }
  }
}

}  // namespace qev
