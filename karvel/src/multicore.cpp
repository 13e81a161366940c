#include "karvel/multicore.hpp"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <cstdio>

#include "platform/log.hpp"
#include "platform/thread_annotations.hpp"

#include "platform/panic.hpp"
#include "platform/runtime/data_parallel.hpp"

namespace karvel {
namespace multicore_detail {

namespace {
thread_local bool t_pool_worker = false;

class Observer : public tbb::task_scheduler_observer {
 public:
  explicit Observer(tbb::task_arena& a) : tbb::task_scheduler_observer(a) { observe(true); }
  void on_scheduler_entry(bool is_worker) override {
    if (is_worker) t_pool_worker = true;
  }
  void on_scheduler_exit(bool is_worker) override {
    if (is_worker) t_pool_worker = false;
  }
};

// The shared data-parallel arena, or one of a configured size.
struct Pool {
  std::unique_ptr<tbb::task_arena> owned;
  tbb::task_arena& arena;
  Observer observer;
  Pool() : arena(platform::runtime::data_parallel_arena()), observer(arena) {}
  explicit Pool(std::size_t threads)
      : owned(platform::runtime::make_data_parallel_arena(threads)), arena(*owned), observer(arena) {}
};

std::atomic<Pool*> g_pool{nullptr};

Pool& pool() {
  Pool* p = g_pool.load(std::memory_order_acquire);
  if (p) return *p;
  auto* fresh = new Pool();  // lives for the whole process
  Pool* expected = nullptr;
  if (g_pool.compare_exchange_strong(expected, fresh)) return *fresh;
  delete fresh;
  return *expected;
}

std::atomic<std::uint64_t> spawn_counter{0};
}  // namespace

std::size_t pool_threads() {
  int n = pool().arena.max_concurrency();
  if (n <= 0) platform::panic("assertion failed: num > 0");
  return static_cast<std::size_t>(n);
}

bool on_pool_thread() { return t_pool_worker; }

void abort_wait_on_pool() {
  static const char* kMsg = "wait() cannot be called from within a thread pool since that would lead to deadlocks";
  platform::log::error("karvel::multicore::implementation", kMsg);
  std::fprintf(stderr, "%s\n", kMsg);
  std::abort();
}

void spawn_job(std::function<void()> job) { pool().arena.enqueue(std::move(job)); }

void run_in_pool(const std::function<void()>& f) { pool().arena.execute(f); }

std::uint64_t spawn_limit() {
  static const std::uint64_t limit = 4 * pool_threads();
  return limit;
}
std::uint64_t spawn_counter_add() { return spawn_counter.fetch_add(1); }
void spawn_counter_sub() { spawn_counter.fetch_sub(1); }

}  // namespace multicore_detail

void configure_pool(std::size_t threads) {
  using namespace multicore_detail;
  auto* fresh = threads == 0 ? new Pool() : new Pool(threads);
  Pool* old = g_pool.exchange(fresh);
  if (old) {
    // A replaced pool is retired, never freed: a job still leaving it must not meet a freed arena, and
    // tearing the arena down while its workers exit races with TBB's release of the observer's proxy.
    // Pools are replaced only by configuration, so the list stays tiny.
    static platform::Mutex retired_lock;
    static auto* retired PT_GUARDED_BY(retired_lock) = new std::vector<Pool*>();  // reachable for the life of the process
    platform::MutexLock guard(retired_lock);
    retired->push_back(old);
  }
}

std::uint32_t Worker::log_thread_count() {
  std::size_t n = threads();
  std::uint32_t r = 0;
  while ((std::size_t{2} << r) <= n) ++r;
  return r;
}

std::size_t Worker::chunk_size(std::size_t elements, std::size_t n_threads) {
  return elements < n_threads ? 1 : elements / n_threads;
}

namespace {
class TbbScope final : public Scope {
 public:
  void spawn(std::function<void()> job) override { tg->run(std::move(job)); }
  std::unique_ptr<tbb::task_group> tg = std::make_unique<tbb::task_group>();
};
}  // namespace

void Worker::scope(std::size_t elements, const std::function<void(Scope&, std::size_t)>& body) const {
  std::size_t chunk = chunk_size(elements, threads());
  multicore_detail::run_in_pool([&] {
    TbbScope s;
    body(s, chunk);
    s.tg->wait();
  });
}

}  // namespace karvel
