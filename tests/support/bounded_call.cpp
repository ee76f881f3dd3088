// The bounded call: the call runs on a thread of its own while this one waits.
#include "bounded_call.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace support {
namespace {

struct Done {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

void FinishesWithin(int seconds, const std::function<void()>& call) {
  auto state = std::make_shared<Done>();
  std::thread runner([state, call] {
    call();
    std::lock_guard<std::mutex> hold(state->mutex);
    state->done = true;
    state->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(state->mutex);
  if (!state->changed.wait_for(hold, std::chrono::seconds(seconds), [&] { return state->done; })) {
    std::fprintf(stderr, "FAILED: a call did not come back within %d seconds\n", seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  hold.unlock();
  runner.join();
}

}  // namespace support
