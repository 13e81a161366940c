/*
 * Gives batch workers a thread count and their log spans. Spans leave here as shared handles,
 * which `enter_span` casts back and enters.
 */
#include <oneapi/tbb/task_arena.h>

#include "batch_control/batch.hpp"
#include "platform/log.hpp"

namespace batch_control {

// Follows the calling thread's arena: inside one limited to 4 threads it returns 4. The result is
// at least 1.
std::size_t data_parallel_threads() {
  const int n = oneapi::tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

namespace detail {

void warn_worker_finished(const std::string& worker_error) {
  platform::log::warn("batch_control::service", "batch worker finished unexpectedly", {{"worker_error", worker_error}});
}

SpanHandle worker_span(const char* kind) {
  return std::make_shared<const platform::log::Span>(platform::log::Level::Info, "batch_control::service",
                                                     "batch worker", std::initializer_list<platform::log::Field>{{"kind", kind}});
}

SpanHandle current_span() { return std::make_shared<const platform::log::Span>(platform::log::Span::current()); }

EnteredSpan enter_span(const SpanHandle& span) {
  if (!span) return nullptr;
  // The cast holds only for handles that point to a log span, as both makers above ensure.
  return std::make_shared<platform::log::SpanGuard>(static_cast<const platform::log::Span*>(span.get())->enter());
}

}  // namespace detail
}  // namespace batch_control
