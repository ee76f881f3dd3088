// Test support (Linux): a FIFO in place of a file, and a call that must not wait on
// one. A call that does wait is released, so that a failing test still ends.
#pragma once

#include <filesystem>
#include <functional>

namespace support {

// Makes a FIFO of that name; false when it could not be made.
bool MakeFifo(const std::filesystem::path& path);
// Runs the call on a thread of its own and gives it the seconds to return. When it has
// not returned by then, the FIFO's ends are opened and closed until it does: false.
bool ReturnsWithoutWaiting(const std::function<void()>& call, const std::filesystem::path& fifo, int seconds = 5);

}  // namespace support
