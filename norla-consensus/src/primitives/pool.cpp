#include "norla_consensus/primitives/pool.hpp"

#include <oneapi/tbb/task_arena.h>

namespace norla_consensus::primitives {

namespace {
// Never torn down: verifier instances live as long as the process and may still queue work at exit.
oneapi::tbb::task_arena& arena() {
  static auto* a = [] {
    auto* arena = new oneapi::tbb::task_arena();
    arena->initialize();
    return arena;
  }();
  return *a;
}
}  // namespace

std::size_t pool_threads() {
  const int n = arena().max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

void spawn_fifo(std::function<void()> job) { arena().enqueue(std::move(job)); }

}  // namespace norla_consensus::primitives
