#pragma once
// The process's one arena for data-parallel work (oneTBB underneath): proving, batch verification and the
// multi-scalar kernels share its workers instead of each sizing a pool of its own. Created on first use,
// sized from BRELM_THREADS, then BRELM_NUM_CPUS, then the processors available; never torn down, since
// jobs may still be queued at exit. Its `threads` slots are all for its own workers, so work queued on it
// runs on that many threads whether or not the thread that queued it joins.
#include <cstddef>
#include <memory>

#include <tbb/task_arena.h>

namespace platform::runtime {

tbb::task_arena& data_parallel_arena();
// A data-parallel arena of its own with `threads` workers (at least one), as the shared one is made: for a
// pool configured to another size, and for measuring how work scales with threads.
std::unique_ptr<tbb::task_arena> make_data_parallel_arena(std::size_t threads);

// A thread-count setting: a positive decimal gives that count, "0" gives 0 (the default), anything else
// (unset, empty, non-numeric) gives nothing.
struct ThreadSetting {
  enum class Kind { Unset, Default, Count } kind = Kind::Unset;
  std::size_t count = 0;
};
ThreadSetting parse_thread_setting(const char* value) noexcept;
// The arena size chosen from the two settings and the processor count.
std::size_t choose_global_threads(const char* primary, const char* fallback, std::size_t processors) noexcept;

}  // namespace platform::runtime
