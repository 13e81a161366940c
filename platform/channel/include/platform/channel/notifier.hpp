#pragma once
// A wake-up shared by several sources (channels, task sets), so that one thread can wait for whichever of
// them has something first instead of polling each in short slices. Every `notify` advances a generation;
// a waiter reads the generation, checks its sources, and then waits for a newer one, so a notification
// between the check and the wait is never lost.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/channel/stop_wake.hpp"

namespace platform::channel {

class Notifier {
 public:
  Notifier() = default;
  // Also runs `on_notify` after every notify, on the notifying thread, for a waiter driven by completions
  // instead of a thread of its own. Sources notify with none of their locks held; it must not block.
  explicit Notifier(std::function<void()> on_notify) : on_notify_(std::move(on_notify)) {}

  void notify() {
    {
      std::lock_guard lk(mu_);
      ++generation_;
    }
    cv_.notify_all();
    if (on_notify_) on_notify_();
  }
  std::uint64_t generation() const {
    std::lock_guard lk(mu_);
    return generation_;
  }
  // Waits until the generation differs from `seen` or `deadline` passes; true when it changed.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return cv_.wait_until(lk, deadline, [&] { return generation_ != seen; });
  }
  // As `wait_until`, also ending at once when `stop` is requested; true only when the generation changed.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
    const StopWake wake(stop, mu_, cv_);
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, deadline, [&] { return generation_ != seen || stop.stop_requested(); });
    return generation_ != seen;
  }
  // Waits with no deadline until the generation differs from `seen` or `stop` is requested; true only when
  // the generation changed.
  bool wait(std::uint64_t seen, const std::stop_token& stop) {
    const StopWake wake(stop, mu_, cv_);
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return generation_ != seen || stop.stop_requested(); });
    return generation_ != seen;
  }
  // Waits through `wait(cv, lock, changed)`, for a waiter with a clock of its own (a test's manual clock):
  // `wait` blocks on the condition variable with the lock held until `changed()` or its own deadline and
  // returns `changed()`.
  template <class Wait>
  bool wait_with(std::uint64_t seen, Wait&& wait) {
    std::unique_lock lk(mu_);
    return wait(cv_, lk, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
  const std::function<void()> on_notify_;
};

// The notifiers a source tells besides its own waiters. They are held weakly, so a waiter that is gone
// simply drops out; `notify_all` is called once the change is visible to a reader of the source.
class NotifierList {
 public:
  // Adding a notifier already listed changes nothing.
  void add(const std::shared_ptr<Notifier>& n) {
    std::lock_guard lk(mu_);
    std::erase_if(list_, [](const std::weak_ptr<Notifier>& w) { return w.expired(); });
    for (const auto& w : list_)
      if (w.lock() == n) return;
    list_.push_back(n);
  }
  void remove(const std::shared_ptr<Notifier>& n) {
    std::lock_guard lk(mu_);
    std::erase_if(list_, [&](const std::weak_ptr<Notifier>& w) {
      const auto live = w.lock();
      return !live || live == n;
    });
  }
  void notify_all() {
    std::vector<std::shared_ptr<Notifier>> live;
    {
      std::lock_guard lk(mu_);
      std::erase_if(list_, [&](const std::weak_ptr<Notifier>& w) {
        auto n = w.lock();
        if (!n) return true;
        live.push_back(std::move(n));
        return false;
      });
    }
    for (const auto& n : live) n->notify();
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Notifier>> list_;
};

}  // namespace platform::channel
