#pragma once
// A set of sub-tasks, each on a thread of its own, whose results are collected in completion order.
//
// A finished task's thread is joined as soon as its result is taken (or reaped), so a long-lived owner that
// spawns many short tasks holds only the threads still running: a thread that has ended but was never
// joined keeps its whole stack mapped. Dropping the set joins whatever is still running.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/channel/notifier.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::runtime {

template <class T>
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { join_all(); }

  // Starts `f` on a new thread. A task that throws hands its exception to `take`.
  void spawn(std::function<T()> f) {
    platform::MutexLock lk(mu_);
    const std::uint64_t id = next_id_++;
    threads_.emplace(id, std::thread([this, id, f = std::move(f)] {
                       std::optional<T> r;
                       // Carried to the owner, which re-raises it.
                       std::exception_ptr failure = capture_exception([&] { r.emplace(f()); });
                       std::shared_ptr<platform::channel::Notifier> n;
                       {
                         platform::MutexLock done_lk(mu_);
                         done_.push_back(Done{id, std::move(r), failure});
                         n = notifier_;
                       }
                       cv_.notify_all();
                       if (n) n->notify();
                     }));
  }

  // Also tells `n` whenever a task finishes, for an owner that waits on several sources.
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n) {
    platform::MutexLock lk(mu_);
    notifier_ = std::move(n);
  }

  // Tasks spawned and not yet taken (running, or finished with a result waiting).
  std::size_t size() const {
    platform::MutexLock lk(mu_);
    return threads_.size();
  }
  bool empty() const { return size() == 0; }

  // The oldest finished result, with its thread joined; none when no task has finished yet. A task that
  // threw re-raises its exception here.
  std::optional<T> take() { return take_until(std::chrono::steady_clock::time_point::min()); }

  // As `take`, waiting up to `timeout` for a task to finish.
  template <class Rep, class Period>
  std::optional<T> take_for(std::chrono::duration<Rep, Period> timeout) {
    return take_until(std::chrono::steady_clock::now() + timeout);
  }

  // Joins every finished task, dropping results; re-raises the first exception among them.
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
    std::unordered_map<std::uint64_t, std::thread> all;
    {
      platform::MutexLock lk(mu_);
      all.swap(threads_);
    }
    for (auto& [id, t] : all) t.join();
    platform::MutexLock lk(mu_);
    done_.clear();
  }

 private:
  struct Done {
    std::uint64_t id;
    std::optional<T> result;
    std::exception_ptr failure;
  };

  std::optional<Done> pop_done(std::chrono::steady_clock::time_point deadline) {
    std::thread finished;
    std::optional<Done> d;
    {
      platform::UniqueMutexLock lk(mu_);
      if (deadline != std::chrono::steady_clock::time_point::min())
        cv_.wait_until(lk, deadline, [&]() REQUIRES(mu_) { return !done_.empty(); });
      if (done_.empty()) return std::nullopt;
      d.emplace(std::move(done_.front()));
      done_.pop_front();
      auto it = threads_.find(d->id);
      finished = std::move(it->second);
      threads_.erase(it);
    }
    // The task has published its result; all that is left of its thread is the return.
    finished.join();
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
  std::unordered_map<std::uint64_t, std::thread> threads_ GUARDED_BY(mu_);
  std::deque<Done> done_ GUARDED_BY(mu_);
  std::uint64_t next_id_ GUARDED_BY(mu_) = 0;
  std::shared_ptr<platform::channel::Notifier> notifier_ GUARDED_BY(mu_);
};

}  // namespace platform::runtime
