// FIFOs for tests. A call that waits on a FIFO's other end is let go by opening that
// end for a moment; SIGPIPE is ignored, since what it then writes has no reader.
#include "special_file.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

bool MakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

bool ReturnsWithoutWaiting(const std::function<void()>& call, const std::filesystem::path& fifo, int seconds) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!returned && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool inTime = returned;
  std::signal(SIGPIPE, SIG_IGN);
  while (!returned) {
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  caller.join();
  return inTime;
}

}  // namespace support
