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
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::channel {

namespace detail {
// The form of a predicate needing a source's lock that a caller's own wait is handed: that wait calls it
// with the lock held (it was handed the lock too), which the analysis cannot follow through the caller.
template <class Pred>
auto held_lock_predicate(const Pred& pred) {
  return [&pred]() NO_THREAD_SAFETY_ANALYSIS { return pred(); };
}
}  // namespace detail

class Notifier {
 public:
  Notifier() = default;
  // Also runs `on_notify` after every notify, on the notifying thread, for a waiter driven by completions
  // instead of a thread of its own. Sources notify with none of their locks held; it must not block.
  explicit Notifier(std::function<void()> on_notify) : on_notify_(std::move(on_notify)) {}

  void notify() {
    {
      const MutexLock lk(mu_);
      ++generation_;
    }
    cv_.notify_all();
    if (on_notify_) on_notify_();
  }
  std::uint64_t generation() const {
    const MutexLock lk(mu_);
    return generation_;
  }
  // Waits until the generation differs from `seen` or `deadline` passes; true when it changed.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    NativeUniqueLock lk(mu_);
    return cv_.wait_until(lk.native(), deadline, [&]() REQUIRES(mu_) { return generation_ != seen; });
  }
  // As `wait_until`, also ending at once when `stop` is requested; true only when the generation changed.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
    const StopWake wake(stop, mu_.native(), cv_);
    NativeUniqueLock lk(mu_);
    cv_.wait_until(lk.native(), deadline, [&]() REQUIRES(mu_) { return generation_ != seen || stop.stop_requested(); });
    return generation_ != seen;
  }
  // Waits with no deadline until the generation differs from `seen` or `stop` is requested; true only when
  // the generation changed.
  bool wait(std::uint64_t seen, const std::stop_token& stop) {
    const StopWake wake(stop, mu_.native(), cv_);
    NativeUniqueLock lk(mu_);
    cv_.wait(lk.native(), [&]() REQUIRES(mu_) { return generation_ != seen || stop.stop_requested(); });
    return generation_ != seen;
  }
  // Waits through `wait(cv, lock, changed)`, for a waiter with a clock of its own (a test's manual clock):
  // `wait` blocks on the condition variable with the lock held until `changed()` or its own deadline and
  // returns `changed()`.
  template <class Wait>
  bool wait_with(std::uint64_t seen, Wait&& wait) {
    NativeUniqueLock lk(mu_);
    const auto changed = [&]() REQUIRES(mu_) { return generation_ != seen; };
    return wait(cv_, lk.native(), detail::held_lock_predicate(changed));
  }

 private:
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
  const std::function<void()> on_notify_;
};

// The notifiers a source tells besides its own waiters. They are held weakly, so a waiter that is gone
// simply drops out; `notify_all` is called once the change is visible to a reader of the source.
class NotifierList {
 public:
  // Adding a notifier already listed changes nothing.
  void add(const std::shared_ptr<Notifier>& n) {
    const MutexLock lk(mu_);
    std::erase_if(list_, [](const std::weak_ptr<Notifier>& w) { return w.expired(); });
    for (const auto& w : list_)
      if (w.lock() == n) return;
    list_.push_back(n);
  }
  void remove(const std::shared_ptr<Notifier>& n) {
    const MutexLock lk(mu_);
    std::erase_if(list_, [&](const std::weak_ptr<Notifier>& w) {
      const auto live = w.lock();
      return !live || live == n;
    });
  }
  void notify_all() {
    std::vector<std::shared_ptr<Notifier>> live;
    {
      const MutexLock lk(mu_);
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
  Mutex mu_;
  std::vector<std::weak_ptr<Notifier>> list_ GUARDED_BY(mu_);
};

}  // namespace platform::channel
