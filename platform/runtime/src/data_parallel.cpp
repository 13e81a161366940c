#include "platform/runtime/data_parallel.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "platform/thread_annotations.hpp"

namespace platform::runtime {

namespace {

// oneTBB starts at most max_allowed_parallelism - 1 workers for the whole process, by default one fewer than
// the processors it may use. An arena that reserves no slot for an application thread runs on workers only,
// so that limit is raised to cover the largest arena made here. Several limits held at once give the
// smallest, so a larger one replaces the one held before.
void allow_workers(std::size_t workers) {
  static platform::Mutex lock;
  static std::size_t allowed GUARDED_BY(lock) = 0;
  static auto* held PT_GUARDED_BY(lock) = new std::unique_ptr<tbb::global_control>();  // held for the life of the process
  platform::MutexLock guard(lock);
  const int cpus = tbb::info::default_concurrency();
  const std::size_t wanted = std::max(workers + 1, static_cast<std::size_t>(cpus > 0 ? cpus : 1));
  if (wanted <= allowed) return;
  *held = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, wanted);
  allowed = wanted;
}

}  // namespace

std::unique_ptr<tbb::task_arena> make_data_parallel_arena(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  allow_workers(threads);
  // No slot kept for an application thread: most work is queued with enqueue() by threads that then wait
  // elsewhere, and a kept slot would leave one of the `threads` idle. A caller of execute() takes a slot
  // when one is free and otherwise waits while the workers run its function.
  auto a = std::make_unique<tbb::task_arena>(static_cast<int>(threads), 0u);
  a->initialize();
  return a;
}

tbb::task_arena& data_parallel_arena() {
  static tbb::task_arena* arena = [] {
    const int cpus = tbb::info::default_concurrency();
    const std::size_t threads = choose_global_threads(std::getenv("BRELM_THREADS"), std::getenv("BRELM_NUM_CPUS"),
                                                      cpus > 0 ? static_cast<std::size_t>(cpus) : 1);
    return make_data_parallel_arena(threads).release();  // lives until the process ends
  }();
  return *arena;
}

ThreadSetting parse_thread_setting(const char* value) noexcept {
  ThreadSetting s;
  if (value == nullptr || *value == '\0') return s;
  std::size_t v = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return s;
    v = v * 10 + static_cast<std::size_t>(*p - '0');
    if (v > 4096) v = 4096;  // far beyond any machine; keeps the arithmetic bounded
  }
  if (v == 0) {
    s.kind = ThreadSetting::Kind::Default;
  } else {
    s.kind = ThreadSetting::Kind::Count;
    s.count = v;
  }
  return s;
}

std::size_t choose_global_threads(const char* primary, const char* fallback, std::size_t processors) noexcept {
  const std::size_t dflt = processors == 0 ? 1 : processors;
  ThreadSetting s = parse_thread_setting(primary);
  if (s.kind == ThreadSetting::Kind::Unset) s = parse_thread_setting(fallback);
  return s.kind == ThreadSetting::Kind::Count ? s.count : dflt;
}

}  // namespace platform::runtime
