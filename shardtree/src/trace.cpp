/*
 * Keeps the process-wide sink under a mutex and mirrors its presence in an atomic flag, so
 * enabled() takes no lock.
 */
#include "shardtree/trace.hpp"

#include "platform/thread_annotations.hpp"

namespace shardtree::trace {

namespace {
std::atomic<bool> g_enabled{false};
platform::Mutex g_mutex;
Sink g_sink GUARDED_BY(g_mutex);
}  // namespace

void set_sink(Sink sink) {
  platform::MutexLock lock(g_mutex);
  g_sink = std::move(sink);
  g_enabled.store(static_cast<bool>(g_sink), std::memory_order_release);
}

bool enabled() { return g_enabled.load(std::memory_order_acquire); }

void emit(const Event& e) {
  platform::MutexLock lock(g_mutex);
  // Tested again under the lock, because the sink may have been removed since the caller asked
  // enabled().
  if (g_sink) g_sink(e);
}

}  // namespace shardtree::trace
