#pragma once
// A set of sub-tasks, each started at once on a thread of its own, whose results are collected in completion
// order.
//
// The threads are kept between tasks (see `WorkerThreads`): an owner that starts a short task for every item
// of a stream (the crawler, one per peer demand) would otherwise create and join a thread per item, which
// costs more than the task's work. A task's captures are gone before its result can be taken, and a few
// idle threads at most stay mapped. Dropping the set waits for whatever is still running.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/channel/notifier.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::runtime {

template <class T>
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { join_all(); }

  // Starts `f` at once, on an idle thread of the set or a new one. A task that throws hands its exception
  // to `take`.
  void spawn(std::function<T()> f) {
    {
      platform::MutexLock lk(mu_);
      ++running_;
    }
    workers_.run([this, f = std::move(f)]() mutable {
      std::optional<T> r;
      // Carried to the owner, which re-raises it.
      std::exception_ptr failure = capture_exception([&] { r.emplace(f()); });
      f = nullptr;  // the task's captures go before its result can be taken
      std::shared_ptr<platform::channel::Notifier> n;
      {
        platform::MutexLock done_lk(mu_);
        done_.push_back(Done{std::move(r), failure});
        --running_;
        n = notifier_;
      }
      cv_.notify_all();
      if (n) n->notify();
    });
  }

  // Also tells `n` whenever a task finishes, for an owner that waits on several sources.
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n) {
    platform::MutexLock lk(mu_);
    notifier_ = std::move(n);
  }

  // Tasks spawned and not yet taken (running, or finished with a result waiting).
  std::size_t size() const {
    platform::MutexLock lk(mu_);
    return running_ + done_.size();
  }
  bool empty() const { return size() == 0; }

  // The oldest finished result; none when no task has finished yet. A task that threw re-raises its
  // exception here.
  std::optional<T> take() { return take_until(std::chrono::steady_clock::time_point::min()); }

  // As `take`, waiting up to `timeout` for a task to finish.
  template <class Rep, class Period>
  std::optional<T> take_for(std::chrono::duration<Rep, Period> timeout) {
    return take_until(std::chrono::steady_clock::now() + timeout);
  }

  // Takes every finished task, dropping results; re-raises the first exception among them.
  void reap() {
    std::exception_ptr first;
    for (;;) {
      std::optional<Done> d = pop_done(std::chrono::steady_clock::time_point::min());
      if (!d) break;
      if (d->failure && !first) first = d->failure;
    }
    if (first) std::rethrow_exception(first);
  }

  // Waits for every task; results and exceptions are dropped.
  void join_all() {
    platform::UniqueMutexLock lk(mu_);
    cv_.wait(lk, [&]() REQUIRES(mu_) { return running_ == 0; });
    done_.clear();
  }

 private:
  static constexpr std::size_t kIdleThreads = 4;

  struct Done {
    std::optional<T> result;
    std::exception_ptr failure;
  };

  std::optional<Done> pop_done(std::chrono::steady_clock::time_point deadline) {
    platform::UniqueMutexLock lk(mu_);
    if (deadline != std::chrono::steady_clock::time_point::min())
      cv_.wait_until(lk, deadline, [&]() REQUIRES(mu_) { return !done_.empty(); });
    if (done_.empty()) return std::nullopt;
    std::optional<Done> d(std::move(done_.front()));
    done_.pop_front();
    return d;
  }

  std::optional<T> take_until(std::chrono::steady_clock::time_point deadline) {
    std::optional<Done> d = pop_done(deadline);
    if (!d) return std::nullopt;
    if (d->failure) std::rethrow_exception(d->failure);
    return std::move(d->result);
  }

  mutable platform::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Done> done_ GUARDED_BY(mu_);
  std::size_t running_ GUARDED_BY(mu_) = 0;  // spawned and not yet finished
  std::shared_ptr<platform::channel::Notifier> notifier_ GUARDED_BY(mu_);
  // Last, so that it goes first: it joins the threads, which may still be telling `cv_` of their last task.
  WorkerThreads workers_{kIdleThreads};
};

}  // namespace platform::runtime
