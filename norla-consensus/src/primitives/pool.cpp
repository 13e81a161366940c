#include "norla_consensus/primitives/pool.hpp"

#include <oneapi/tbb/task_arena.h>

#include "platform/runtime/data_parallel.hpp"

namespace norla_consensus::primitives {

namespace {
oneapi::tbb::task_arena& arena() { return platform::runtime::data_parallel_arena(); }
}  // namespace

std::size_t pool_threads() {
  const int n = arena().max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

void spawn_fifo(std::function<void()> job) { arena().enqueue(std::move(job)); }

}  // namespace norla_consensus::primitives
