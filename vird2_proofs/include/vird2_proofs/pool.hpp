#pragma once
// The one data-parallel thread pool of the proving system (oneTBB underneath).
//
// Work always runs inside a pool: the global pool (the process's shared data-parallel arena, sized from
// BRELM_THREADS, then BRELM_NUM_CPUS, then the processors available) or a pool a caller installed with
// ThreadPool::install. A job's panic never cancels its siblings: every job runs to its end and the
// first panic is re-raised in the caller once all have finished.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include <tbb/task_arena.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>

#include "platform/panic.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/runtime/data_parallel.hpp"
#include "platform/thread_annotations.hpp"

namespace vird2_proofs {

namespace detail {

tbb::task_arena& global_arena();
// The pool the running thread works for, if any.
tbb::task_arena*& current_arena_slot() noexcept;

// Marks the running thread as working for `a` while in scope.
struct ArenaMark {
  tbb::task_arena* prev;
  explicit ArenaMark(tbb::task_arena* a) : prev(current_arena_slot()) { current_arena_slot() = a; }
  ~ArenaMark() { current_arena_slot() = prev; }
  ArenaMark(const ArenaMark&) = delete;
  ArenaMark& operator=(const ArenaMark&) = delete;
};

// Keeps the first exception of a set of jobs; later ones are dropped.
class FirstPanic {
 public:
  void capture(std::exception_ptr e) noexcept {
    if (!e) return;
    const platform::MutexLock g(mu_);
    if (!ep_) ep_ = std::move(e);
  }
  void rethrow_if_any() {
    std::exception_ptr first;
    {
      const platform::MutexLock g(mu_);
      first = ep_;
    }
    if (first) std::rethrow_exception(first);
  }

 private:
  platform::Mutex mu_;
  std::exception_ptr ep_ GUARDED_BY(mu_);
};

// Runs f inside the pool the calling thread works for, or hands it to the global pool and blocks.
template <class F>
void in_pool(F&& f) {
  if (current_arena_slot() != nullptr) {
    f();
    return;
  }
  tbb::task_arena& a = global_arena();
  a.execute([&] {
    ArenaMark m(&a);
    f();
  });
}

}  // namespace detail

// The thread-count settings of the shared arena.
using platform::runtime::choose_global_threads;
using platform::runtime::parse_thread_setting;
using platform::runtime::ThreadSetting;

// Worker count of the pool the caller works for (the global pool outside any pool); at least 1.
std::size_t current_num_threads();

// An explicitly sized pool, for callers (tests, benchmarks) that need a given thread count.
class ThreadPool {
 public:
  explicit ThreadPool(int threads) : arena_(threads) { arena_.initialize(); }
  template <class F>
  void install(F&& f) {
    arena_.execute([&] {
      detail::ArenaMark m(&arena_);
      f();
    });
  }

 private:
  tbb::task_arena arena_;
};

// Runs job(0) .. job(count - 1) as separate pool jobs and waits for all; the first panic of a job
// is re-raised afterwards, and every other job still runs to its end.
template <class Job>
void pool_scope(std::size_t count, const Job& job) {
  detail::FirstPanic first;
  detail::in_pool([&] {
    tbb::task_arena* arena = detail::current_arena_slot();
    tbb::task_group tg;
    for (std::size_t j = 0; j < count; ++j) {
      tg.run([&, j, arena] {
        detail::ArenaMark m(arena);
        first.capture(platform::runtime::capture_exception([&] { job(j); }));
      });
    }
    tg.wait();
  });
  first.rethrow_if_any();
}

// Runs a and b, possibly at the same time; returns when both have finished. A panic of a wins over
// one of b, and neither is re-raised before both are done.
template <class A, class B>
void pool_join(A&& a, B&& b) {
  std::exception_ptr ea, eb;
  if (current_num_threads() == 1) {
    // No other worker could take b: run both here, in the order a one-worker pool would.
    detail::in_pool([&] {
      ea = platform::runtime::capture_exception(a);
      eb = platform::runtime::capture_exception(b);
    });
    if (ea) std::rethrow_exception(ea);
    if (eb) std::rethrow_exception(eb);
    return;
  }
  detail::in_pool([&] {
    tbb::task_arena* arena = detail::current_arena_slot();
    // Both closures catch their own panics, so the invocation is never cancelled. Either may run on
    // another thread of the pool, so each marks the pool: the pool work it starts stays in that pool
    // rather than going to the global one.
    tbb::parallel_invoke(
        [&, arena] {
          detail::ArenaMark m(arena);
          ea = platform::runtime::capture_exception(a);
        },
        [&, arena] {
          detail::ArenaMark m(arena);
          eb = platform::runtime::capture_exception(b);
        });
  });
  if (ea) std::rethrow_exception(ea);
  if (eb) std::rethrow_exception(eb);
}

// Splits values into contiguous chunks (size floor(n / t), or the whole vector when that is below
// t; a shorter leftover chunk at the end) and calls op(chunk, start) for each chunk as a pool job.
template <class T, class Op>
void parallel_chunk_apply(std::span<T> values, const Op& op) {
  const std::size_t n = values.size();
  const std::size_t t = current_num_threads();
  std::size_t c = n / t;
  if (c < t) c = n;
  if (c == 0) platform::panic("chunk size must be non-zero");
  const std::size_t count = (n + c - 1) / c;
  pool_scope(count, [&](std::size_t j) {
    const std::size_t start = j * c;
    const std::size_t len = std::min(c, n - start);
    Op local = op;  // one copy of the operation per chunk
    local(values.subspan(start, len), static_cast<std::uint64_t>(start));
  });
}

template <class T, class Op>
void parallel_chunk_apply(std::vector<T>& values, const Op& op) {
  parallel_chunk_apply(std::span<T>(values), op);
}

}  // namespace vird2_proofs
