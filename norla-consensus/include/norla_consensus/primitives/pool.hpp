#pragma once
// The data-parallel pool that proof and signature verification runs on, and the one-shot hand-off to it.
#include <cstddef>
#include <functional>
#include <string>

#include "batch_control/error.hpp"
#include "batch_control/future.hpp"

namespace norla_consensus::primitives {

// What a verification waiting on the pool sees when the pool dropped its job.
inline constexpr const char* kPoolDroppedMessage =
    "threadpool unexpectedly dropped response channel sender. Is Norla shutting down?";

std::size_t pool_threads();
// Queues the job first in, first out. A job that panics is logged and ends alone: the promises it captured
// publish their drop values (no result), and the pool and the process go on.
void spawn_fifo(std::function<void()> job);
// Runs body(0) ... body(n - 1) on the pool, the calling thread joining in (a single item runs on the calling
// thread alone), and returns when all have run.
// A body must not wait for work queued on the pool: every worker could be waiting.
void for_each_on_pool(std::size_t n, const std::function<void(std::size_t)>& body);
// Whether the calling thread is running a body of for_each_on_pool. Work such a body would queue on the
// pool may run in place instead: queued, it would only wait for a worker while this one waits for it.
bool in_pool_body() noexcept;

// Runs `job` on the pool; the future holds its answer, or `dropped()` when the pool let the job go unrun or
// the job panicked.
template <class T, class F, class D>
batch_control::Future<T> run_on_pool(F job, D dropped) {
  auto promise = std::make_shared<batch_control::Promise<T>>(std::function<T()>(std::move(dropped)));
  auto out = promise->future();
  spawn_fifo([promise, job = std::move(job)]() mutable { promise->set(job()); });
  return out;
}

// As above, with `then` run on the answer by the thread that publishes it. It is registered before the job
// is queued, so it runs inside the job and the exit wait covers it; registered after, it could run later on
// the caller's thread, once the exit handlers have begun to destroy what it touches.
template <class T, class F, class D, class C>
void run_on_pool(F job, D dropped, C then) {
  auto promise = std::make_shared<batch_control::Promise<T>>(std::function<T()>(std::move(dropped)));
  promise->future().then(std::function<void(const T&)>(std::move(then)));
  spawn_fifo([promise, job = std::move(job)]() mutable { promise->set(job()); });
}

}  // namespace norla_consensus::primitives
