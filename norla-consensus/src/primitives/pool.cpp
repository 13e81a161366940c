#include "norla_consensus/primitives/pool.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/data_parallel.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::primitives {

namespace {

// Jobs queued and not yet finished. At exit the process waits for them before the exit handlers destroy
// what they read (verifying keys, metrics); a job queued after that runs on the caller's thread.
struct Pending {
  platform::Mutex mu;
  std::condition_variable_any idle;  // waited on once, at exit
  std::size_t jobs GUARDED_BY(mu) = 0;
  bool exiting GUARDED_BY(mu) = false;
};
Pending& pending() {
  static auto* p = new Pending;
  return *p;
}

void drain_at_exit() {
  Pending& p = pending();
  platform::UniqueMutexLock lock(p.mu);
  p.exiting = true;
  p.idle.wait(lock, [&]() REQUIRES(p.mu) { return p.jobs == 0; });
}

// The owner of every queued job, as run_validation is of a Velmont task: a panic inside one (a verifier
// meeting a broken invariant on outside input) is logged and ends that job alone. What it was to set goes
// unset, so the promises it held publish their drop values: its items hear no result and are refused,
// and the node goes on. Escaping the job, the panic would end the process.
void run_owned(const std::function<void()>& job) {
  platform::catch_panic([&] { job(); },
                        [](const platform::Panic& p) {
                          platform::log::error("norla_consensus::primitives", "verification task panicked",
                                               {{"message", p.message()}, {"file", p.file()},
                                                {"line", static_cast<std::uint64_t>(p.line())}});
                        });
}

// How many for_each_on_pool bodies the thread is inside (a body may run a nested loop).
thread_local std::size_t t_pool_body_depth = 0;

void run_pool_body(const std::function<void(std::size_t)>& body, std::size_t i) {
  struct Depth {
    Depth() { ++t_pool_body_depth; }
    ~Depth() { --t_pool_body_depth; }
  } inside;
  body(i);
}

// The shared data-parallel arena, never torn down: verifier instances live as long as the process and may
// still queue work at exit, so the first use registers the exit wait.
oneapi::tbb::task_arena& arena() {
  static oneapi::tbb::task_arena* a = [] {
    std::atexit(drain_at_exit);
    return &platform::runtime::data_parallel_arena();
  }();
  return *a;
}

}  // namespace

std::size_t pool_threads() {
  const int n = arena().max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

void spawn_fifo(std::function<void()> job) {
  auto& queue = arena();
  Pending& p = pending();
  bool exiting = false;
  {
    platform::MutexLock lock(p.mu);
    exiting = p.exiting;
    if (!exiting) ++p.jobs;
  }
  if (exiting) {
    run_owned(job);
    return;
  }
  // The count drops only after the job and everything it captured are gone.
  auto held = std::make_shared<std::function<void()>>(std::move(job));
  queue.enqueue([held] {
    struct Finish {
      Pending& p;
      ~Finish() {
        platform::MutexLock lock(p.mu);
        if (--p.jobs == 0) p.idle.notify_all();
      }
    } finish{pending()};
    run_owned(*held);
    *held = nullptr;
  });
}

void for_each_on_pool(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  // A single item runs here, as a pool body: handed to the arena, it woke workers that found nothing else
  // to take and spun before they slept, for every block of a coinbase alone that a catching-up node takes.
  if (n == 1) {
    run_pool_body(body, 0);
    return;
  }
  auto& pool = arena();
  {
    platform::MutexLock lock(pending().mu);
    if (pending().exiting) {
      for (std::size_t i = 0; i < n; ++i) run_pool_body(body, i);
      return;
    }
  }
  // One item a task: an item is a whole transaction, large next to the cost of a task. The simple
  // partitioner keeps it so, where the default one hands out runs of items that a worker descheduled
  // mid-run would hold back from the others.
  pool.execute([&] {
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) run_pool_body(body, i);
        },
        oneapi::tbb::simple_partitioner{});
  });
}

bool in_pool_body() noexcept { return t_pool_body_depth > 0; }

}  // namespace norla_consensus::primitives
