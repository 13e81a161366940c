#include "platform/runtime/data_parallel.hpp"

#include <cstdlib>

#include <tbb/info.h>

namespace platform::runtime {

tbb::task_arena& data_parallel_arena() {
  static tbb::task_arena* arena = [] {
    const int cpus = tbb::info::default_concurrency();
    const std::size_t threads = choose_global_threads(std::getenv("BRELM_THREADS"), std::getenv("BRELM_NUM_CPUS"),
                                                      cpus > 0 ? static_cast<std::size_t>(cpus) : 1);
    auto* a = new tbb::task_arena(static_cast<int>(threads));  // lives until the process ends
    a->initialize();
    return a;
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
