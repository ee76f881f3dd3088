// The mark of a thread inside the library, and what the platform does for a host call.
#include "host_entry.h"

#include <atomic>
#include <csignal>

#include "platform/platform.h"

namespace qev {
namespace {

// Set while this thread runs a host call. A signal handler reads it on the same thread,
// so it is a volatile sig_atomic_t, fenced against the compiler's reordering.
thread_local volatile std::sig_atomic_t t_Inside = 0;

}  // namespace

HostCall EnterLibrary() {
  if (t_Inside != 0) return HostCall{false, 0};
  t_Inside = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return HostCall{true, platform::EnterFromHost()};
}

void LeaveLibrary(const HostCall& call) {
  if (!call.entered) return;
  platform::LeaveToHost(call.restore);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_Inside = 0;
}

}  // namespace qev
