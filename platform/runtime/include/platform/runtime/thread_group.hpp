#pragma once
// Owned threads for fire-and-forget work: a detached thread made joinable. Each `spawn` first joins the
// threads that have already returned, so a long-lived owner holds only the ones still running; dropping the
// group (or `join_all`) waits for the rest. Work that can block for long should watch a stop condition its
// owner sets before the group is dropped.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::runtime {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join_all(); }

  void spawn(std::function<void()> f) {
    reap();
    std::lock_guard lk(mu_);
    const std::uint64_t id = next_id_++;
    threads_.emplace(id, std::thread([this, id, f = std::move(f)] {
                       f();
                       std::lock_guard done_lk(mu_);
                       ended_.push_back(id);
                     }));
  }

  // Threads spawned and not yet joined.
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return threads_.size();
  }
  // Threads still running.
  std::size_t running() const {
    std::lock_guard lk(mu_);
    return threads_.size() - ended_.size();
  }

  // Joins every thread that has returned.
  void reap() {
    std::vector<std::thread> finished;
    {
      std::lock_guard lk(mu_);
      for (std::uint64_t id : ended_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;  // taken by join_all
        finished.push_back(std::move(it->second));
        threads_.erase(it);
      }
      ended_.clear();
    }
    for (std::thread& t : finished) t.join();
  }

  // Waits for every thread, including ones spawned by the work being waited for.
  void join_all() {
    for (;;) {
      std::unordered_map<std::uint64_t, std::thread> all;
      {
        std::lock_guard lk(mu_);
        if (threads_.empty()) return;
        all.swap(threads_);
      }
      for (auto& [id, t] : all) t.join();
      std::lock_guard lk(mu_);
      std::erase_if(ended_, [&](std::uint64_t id) { return all.count(id) != 0; });
    }
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, std::thread> threads_;
  std::deque<std::uint64_t> ended_;
  std::uint64_t next_id_ = 0;
};

}  // namespace platform::runtime
