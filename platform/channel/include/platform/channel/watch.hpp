#pragma once
// A single-value watch channel: one sender publishes the newest value, any number of receivers read a copy
// of it or wait until a value newer than the one they saw last is published.
//
// Readers copy the value under a shared lock and release it before using the copy, so a slow reader never
// delays the sender for longer than one copy. Every publication advances a version; each receiver keeps the
// version it saw last. When the sender is gone, a wait still reports a version it has not seen, then fails;
// reads keep answering the last value.
//
// Waits block the calling thread. Two wait forms: `changed`/`changed_for` end when the sender is gone;
// `changed_within` waits out its time when nothing newer comes, sender or not, for loops that re-check their
// own stop condition on every turn.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#include "platform/channel/notifier.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/native_lock.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::channel {

// The sender of a watch channel is gone.
struct ChannelClosed {
  const char* message() const noexcept { return "channel closed"; }
  friend bool operator==(const ChannelClosed&, const ChannelClosed&) = default;
};

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

namespace detail {

template <class T>
struct WatchShared {
  explicit WatchShared(T initial) : value(std::move(initial)) {}

  mutable SharedMutex value_lock;
  T value GUARDED_BY(value_lock);
  // The version is also read under `value_lock` by `borrow_and_update`.
  Mutex wait_lock;
  std::condition_variable changed;
  std::uint64_t version GUARDED_BY(wait_lock) = 0;
  bool closed GUARDED_BY(wait_lock) = false;
  std::size_t receivers GUARDED_BY(wait_lock) = 0;
  NotifierList notifiers;  // told of every publication and of the close

  // Wakes the waits and tells the notifiers; called after the locks are released.
  void wake_waiters() {
    changed.notify_all();
    notifiers.notify_all();
  }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // A receiver of no channel; only assignable.
  WatchReceiver() = default;
  WatchReceiver(const WatchReceiver& other) : shared_(other.shared_), seen_(other.seen_) { attach(); }
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) {
      detach();
      shared_ = other.shared_;
      seen_ = other.seen_;
      attach();
    }
    return *this;
  }
  WatchReceiver(WatchReceiver&& other) noexcept : shared_(std::move(other.shared_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      detach();
      shared_ = std::move(other.shared_);
      seen_ = other.seen_;
    }
    return *this;
  }
  ~WatchReceiver() { detach(); }

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    const SharedLock lock(shared_->value_lock);
    return shared_->value;
  }

  // Runs `read` on the value under the read lock; keep it to a cheap copy of what is needed.
  template <class F>
  auto inspect(F&& read) const {
    const SharedLock lock(shared_->value_lock);
    return std::forward<F>(read)(static_cast<const T&>(shared_->value));
  }

  // A copy of the current value, and marks its version seen.
  T borrow_and_update() {
    const SharedLock lock(shared_->value_lock);
    seen_ = current_version();
    return shared_->value;
  }

  // Whether a version newer than the one seen was published.
  bool has_changed() const { return current_version() != seen_; }

  // Waits until a newer version than the one seen exists and marks it seen. A newer version is reported even
  // after the sender is gone; with none left and the sender gone, the wait fails.
  [[nodiscard]] platform::Status<ChannelClosed> changed() {
    NativeUniqueLock lock(shared_->wait_lock);
    shared_->changed.wait(lock.native(),
                          [&]() REQUIRES(shared_->wait_lock) { return shared_->version != seen_ || shared_->closed; });
    if (shared_->version != seen_) {
      seen_ = shared_->version;
      return {};
    }
    return platform::err(ChannelClosed{});
  }

  // As `changed`, but gives up after `timeout`: none when nothing happened in time.
  [[nodiscard]] std::optional<platform::Status<ChannelClosed>> changed_for(std::chrono::nanoseconds timeout) {
    NativeUniqueLock lock(shared_->wait_lock);
    if (!shared_->changed.wait_for(lock.native(), timeout, [&]() REQUIRES(shared_->wait_lock) {
          return shared_->version != seen_ || shared_->closed;
        })) {
      return std::nullopt;
    }
    if (shared_->version != seen_) {
      seen_ = shared_->version;
      return platform::Status<ChannelClosed>{};
    }
    return platform::Status<ChannelClosed>(platform::err(ChannelClosed{}));
  }

  // As `changed_for`, also ending at once when `stop` is requested: none when nothing happened in time or
  // the stop came first (a newer version or the closed channel is still reported over a stop).
  [[nodiscard]] std::optional<platform::Status<ChannelClosed>> changed_for(std::chrono::nanoseconds timeout,
                                                                          const std::stop_token& stop) {
    const auto shared = shared_;  // the wake may still hold the mutex after `this` is gone from the wait
    const StopWake wake(stop, shared->wait_lock.native(), shared->changed);
    NativeUniqueLock lock(shared->wait_lock);
    if (!shared->changed.wait_for(lock.native(), timeout, [&]() REQUIRES(shared->wait_lock) {
          return shared->version != seen_ || shared->closed || stop.stop_requested();
        })) {
      return std::nullopt;
    }
    if (shared->version != seen_) {
      seen_ = shared->version;
      return platform::Status<ChannelClosed>{};
    }
    if (shared->closed) return platform::Status<ChannelClosed>(platform::err(ChannelClosed{}));
    return std::nullopt;
  }

  // Waits up to `timeout` for a version newer than the one seen and marks it seen; false when none came in
  // time. The sender going away does not end the wait.
  bool changed_within(std::chrono::nanoseconds timeout) {
    NativeUniqueLock lock(shared_->wait_lock);
    if (!shared_->changed.wait_for(lock.native(), timeout,
                                   [&]() REQUIRES(shared_->wait_lock) { return shared_->version != seen_; }))
      return false;
    seen_ = shared_->version;
    return true;
  }

  // Also tells `n` of every later publication and of the sender going away, for a thread that waits on
  // several sources at once. Every receiver of the channel shares the registration; it ends when `n` is gone.
  void add_notifier(const std::shared_ptr<Notifier>& n) const { shared_->notifiers.add(n); }

  // Marks the current version seen without reading the value.
  void mark_seen() { seen_ = current_version(); }
  // Forgets the seen version, so the next wait completes at once (when anything was ever published).
  void mark_unseen() { seen_ = 0; }
  std::uint64_t seen_version() const noexcept { return seen_; }
  bool is_closed() const {
    const MutexLock lock(shared_->wait_lock);
    return shared_->closed;
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U initial);

  WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared, std::uint64_t seen)
      : shared_(std::move(shared)), seen_(seen) {
    attach();
  }
  std::uint64_t current_version() const {
    const MutexLock lock(shared_->wait_lock);
    return shared_->version;
  }
  void attach() {
    if (!shared_) return;
    const MutexLock lock(shared_->wait_lock);
    ++shared_->receivers;
  }
  void detach() {
    if (!shared_) return;
    const MutexLock lock(shared_->wait_lock);
    --shared_->receivers;
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  // A channel holding `initial` at version 0, without receivers yet (`subscribe` makes them).
  explicit WatchSender(T initial) : shared_(std::make_shared<detail::WatchShared<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Publishes `value` when at least one receiver is left; otherwise stores nothing and returns false. The
  // replaced value is dropped after the lock is released.
  bool send(T value) {
    if (receiver_count() == 0) return false;
    send_replace(std::move(value));
    return true;
  }

  // Publishes `value` whether or not anyone receives, and returns the value it replaced.
  T send_replace(T value) {
    {
      const WriterLock lock(shared_->value_lock);
      std::swap(shared_->value, value);
      const MutexLock wait(shared_->wait_lock);
      ++shared_->version;
    }
    shared_->wake_waiters();
    return value;
  }

  // Changes the value in place under the write lock; `modify` returns whether receivers should be told.
  template <class F>
  bool send_if_modified(F&& modify) {
    bool modified = false;
    {
      const WriterLock lock(shared_->value_lock);
      modified = std::forward<F>(modify)(shared_->value);
      if (modified) {
        const MutexLock wait(shared_->wait_lock);
        ++shared_->version;
      }
    }
    if (modified) shared_->wake_waiters();
    return modified;
  }

  T borrow() const {
    const SharedLock lock(shared_->value_lock);
    return shared_->value;
  }

  // Runs `read` on the value under the read lock (for cheap inspections that must not copy).
  template <class F>
  auto inspect(F&& read) const {
    const SharedLock lock(shared_->value_lock);
    return std::forward<F>(read)(static_cast<const T&>(shared_->value));
  }

  // A new receiver that has seen the current version.
  WatchReceiver<T> subscribe() const {
    std::uint64_t version = 0;
    {
      const MutexLock lock(shared_->wait_lock);
      version = shared_->version;
    }
    return WatchReceiver<T>(shared_, version);
  }

  std::size_t receiver_count() const {
    const MutexLock lock(shared_->wait_lock);
    return shared_->receivers;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U initial);

  explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {}
  void close() {
    if (!shared_) return;
    {
      const MutexLock lock(shared_->wait_lock);
      shared_->closed = true;
    }
    shared_->wake_waiters();
    shared_.reset();
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
};

// A new channel holding `initial` at version 0; the receiver has seen version 0.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto shared = std::make_shared<detail::WatchShared<T>>(std::move(initial));
  WatchReceiver<T> receiver(shared, 0);
  return {WatchSender<T>(std::move(shared)), std::move(receiver)};
}

}  // namespace platform::channel
