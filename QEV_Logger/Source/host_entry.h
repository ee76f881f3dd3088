// The way in from the host and back: every exported C function runs its work between
// EnterLibrary and LeaveLibrary.
#pragma once

namespace qev {

// Whether the call may go on, and what the platform gets back on the way out.
struct HostCall {
  bool entered;
  int restore;
};

// A thread already inside the library does not enter again: a signal handler that
// logs while its thread is in the middle of a call. Its call does nothing and returns
// at once, so it never writes into the record it interrupted and never waits on a lock
// or a check its own thread holds. The library's own nested writes do not pass here.
HostCall EnterLibrary();
void LeaveLibrary(const HostCall& call);

}  // namespace qev
