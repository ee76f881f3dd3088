// Counts heap allocations per thread, so the benchmark shows whether the record path
// allocates. The executable's operator new also serves the logger's shared library.
#include <cstdlib>
#include <new>

#include "bench.h"

namespace {

// One count per thread needs no atomic step, and a benchmark thread sees only the allocations it
// made itself.
thread_local std::uint64_t t_Allocations = 0;

void* Allocate(std::size_t size) {
  ++t_Allocations;
  // malloc(0) may return null, which operator new would report as bad_alloc, so a request for no
  // bytes takes one.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Goes through the single-object form, so an array is counted once and fails in the same way.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Every form of new here takes its memory from malloc, so every delete must give it back with
// free. Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace bench {

// A running total that is never reset: callers read it before and after their loop and pass on the
// difference.
std::uint64_t ThreadAllocations() { return t_Allocations; }

// Runs once in each benchmark thread; the library adds plain counters up over the threads, so
// allocations divided by records stays the rate per record.
void NoteAllocations(benchmark::State& state, std::uint64_t allocations) {
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(state.iterations());
  state.counters["allocations"] = static_cast<double>(allocations);
}

}  // namespace bench
