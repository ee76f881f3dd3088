// A call that must come back within a bound: one that does not fails the test program
// at once, since the thread stuck in it can be neither joined nor stopped.
#pragma once

#include <functional>

namespace support {

void FinishesWithin(int seconds, const std::function<void()>& call);

}  // namespace support
