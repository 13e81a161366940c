#include <oneapi/tbb/task_arena.h>

#include "batch_control/batch.hpp"
#include "platform/log.hpp"

namespace batch_control {

std::size_t data_parallel_threads() {
  const int n = oneapi::tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

namespace detail {

void warn_worker_finished(const std::string& worker_error) {
  platform::log::warn("batch_control::service", "batch worker finished unexpectedly", {{"worker_error", worker_error}});
}

void log_worker_started(const char* kind) {
  platform::log::debug("batch_control::service", "batch worker", {{"kind", kind}});
}

}  // namespace detail
}  // namespace batch_control
