#pragma once
// Owned threads for tasks that may each block for long, reused between tasks: `run` starts its task at once,
// on a worker whose last task has ended when there is one, else on a new thread, so no task ever waits behind
// another. A worker that ends its task waits for the next one; past `idle_limit` idle workers it leaves
// instead (and is joined at the next `run`). For owners that start a task per item of a stream (a block, a
// tip), where creating and joining a thread per item costs more than the item's own work.
//
// `run` and `stop` are called by the owner, never from a task; the owner's tasks must watch a stop condition
// it sets before `stop` when they can block for long.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::runtime {

class WorkerThreads {
 public:
  explicit WorkerThreads(std::size_t idle_limit = 64) : idle_limit_(idle_limit) {}
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { stop(); }

  // Throws what starting a thread threw (the system refusing another one) when the task needs a new worker;
  // the task is then dropped unrun and the workers stay as they were.
  void run(std::function<void()> task) {
    std::list<Worker> left;
    std::exception_ptr refused;
    {
      platform::MutexLock lk(mu_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        const auto next = std::next(it);
        if (it->done) left.splice(left.end(), workers_, it);
        it = next;
      }
      jobs_.push_back(std::move(task));
      if (jobs_.size() > idle_) {
        workers_.emplace_back();
        Worker* w = &workers_.back();
        try {
          w->thread = std::thread([this, w] { serve(*w); });
          ++idle_;  // the new worker counts as idle until it takes a job (it needs the lock held here)
        } catch (...) {
          refused = std::current_exception();
          workers_.pop_back();
          jobs_.pop_back();  // still this task's: nobody took a job while the lock was held
        }
      }
    }
    if (!refused) work_.notify_one();
    for (auto& w : left) w.thread.join();
    if (refused) std::rethrow_exception(refused);
  }

  // Waits until every task handed over has run (queued ones still start), then joins every worker.
  void stop() {
    {
      platform::MutexLock lk(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    std::list<Worker> all;
    {
      // List nodes keep their place when moved between lists: a worker still running reaches its own.
      platform::MutexLock lk(mu_);
      all.swap(workers_);
    }
    for (auto& w : all) w.thread.join();
  }

  // Workers waiting for a task, or about to (a new one counts from its start).
  std::size_t idle() const {
    platform::MutexLock lk(mu_);
    return idle_;
  }

  // Threads kept: those running a task and the idle ones.
  std::size_t size() const {
    platform::MutexLock lk(mu_);
    std::size_t n = 0;
    for (const auto& w : workers_) n += w.done ? 0 : 1;
    return n;
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  void serve(Worker& w) {
    platform::NativeUniqueLock lk(mu_);
    for (;;) {
      work_.wait(lk.native(), [&]() REQUIRES(mu_) { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) break;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lk.unlock();
      job();
      job = nullptr;  // the task's captures go before the lock is taken again
      lk.lock();
      if (stopping_ || idle_ >= idle_limit_) break;
      ++idle_;
    }
    w.done = true;
  }

  const std::size_t idle_limit_;
  mutable platform::Mutex mu_;
  std::condition_variable work_;
  std::list<Worker> workers_ GUARDED_BY(mu_);
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
  std::size_t idle_ GUARDED_BY(mu_) = 0;  // workers waiting for a job, or about to
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace platform::runtime
