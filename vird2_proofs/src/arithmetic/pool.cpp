/*
 * Tells callers how many threads their parallel work can use, from the current arena if the
 * thread's slot is set and from the global one otherwise.
 */
#include "vird2_proofs/pool.hpp"

namespace vird2_proofs {

namespace detail {

tbb::task_arena*& current_arena_slot() noexcept {
  thread_local tbb::task_arena* slot = nullptr;
  return slot;
}

tbb::task_arena& global_arena() { return platform::runtime::data_parallel_arena(); }

}  // namespace detail

std::size_t current_num_threads() {
  int n = 0;
  if (detail::current_arena_slot() != nullptr) {
    n = tbb::this_task_arena::max_concurrency();
  } else {
    n = detail::global_arena().max_concurrency();
  }
  // Clamped before the cast, which would turn a negative count into a huge one.
  return n < 1 ? 1 : static_cast<std::size_t>(n);
}

}  // namespace vird2_proofs
