#pragma once
// A one-shot channel: one value from one sender to one receiver, for answering a single request. Dropping
// the sender unanswered closes the channel; dropping or closing the receiver makes the sender's send fail
// (the value is dropped, or handed back by `send_or_return`) and lets the sender see that nobody waits any
// more. Either end can have a `Notifier` told when the other end does something, for a thread that waits
// on several sources at once.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/channel/notifier.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/native_lock.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::channel {

// The sender went away without sending.
struct OneshotClosed {
  friend bool operator==(const OneshotClosed&, const OneshotClosed&) = default;
};

namespace detail {
template <class T>
struct OneshotShared {
  Mutex lock;
  std::condition_variable ready;
  std::optional<T> value GUARDED_BY(lock);
  bool sender_gone GUARDED_BY(lock) = false;
  bool receiver_gone GUARDED_BY(lock) = false;
  std::shared_ptr<Notifier> sender_notifier GUARDED_BY(lock);    // told when the receiver goes
  std::shared_ptr<Notifier> receiver_notifier GUARDED_BY(lock);  // told when a value arrives or the sender goes
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotShared<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Sends the value; false (and the value is dropped) when the receiver is gone. A sender sends once.
  bool send(T value) { return !send_or_return(std::move(value)).has_value(); }
  // Sends the value; the value back when the receiver is gone. The sender is used up either way.
  std::optional<T> send_or_return(T value) {
    auto s = std::move(s_);
    if (!s) return std::optional<T>(std::move(value));
    std::shared_ptr<Notifier> n;
    {
      const MutexLock g(s->lock);
      s->sender_gone = true;
      if (s->receiver_gone) return std::optional<T>(std::move(value));
      s->value.emplace(std::move(value));
      n = s->receiver_notifier;
    }
    s->ready.notify_all();
    if (n) n->notify();
    return std::nullopt;
  }
  // Also tells `n` when the receiver goes.
  void set_notifier(std::shared_ptr<Notifier> n) {
    if (!s_) return;
    const MutexLock g(s_->lock);
    s_->sender_notifier = std::move(n);
  }

  // Whether the receiver was dropped or closed (nobody waits for the answer).
  bool is_closed() const {
    if (!s_) return true;
    const MutexLock g(s_->lock);
    return s_->receiver_gone;
  }
  bool is_valid() const noexcept { return s_ != nullptr; }

 private:
  void release() {
    if (!s_) return;
    std::shared_ptr<Notifier> n;
    {
      const MutexLock g(s_->lock);
      s_->sender_gone = true;
      n = s_->receiver_notifier;
    }
    s_->ready.notify_all();
    if (n) n->notify();
    s_.reset();
  }
  std::shared_ptr<detail::OneshotShared<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotShared<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Waits for the value, or for the sender to go away.
  [[nodiscard]] platform::Result<T, OneshotClosed> recv() {
    if (!s_) return platform::err(OneshotClosed{});
    NativeUniqueLock g(s_->lock);
    s_->ready.wait(g.native(), [&]() REQUIRES(s_->lock) { return s_->value.has_value() || s_->sender_gone; });
    std::optional<T> v = take_locked(*s_);
    g.unlock();
    return finish(std::move(v));
  }

  // None while the answer is still outstanding.
  [[nodiscard]] std::optional<platform::Result<T, OneshotClosed>> try_recv() {
    if (!s_) return platform::Result<T, OneshotClosed>(platform::err(OneshotClosed{}));
    NativeUniqueLock g(s_->lock);
    if (!s_->value.has_value() && !s_->sender_gone) return std::nullopt;
    std::optional<T> v = take_locked(*s_);
    g.unlock();
    return finish(std::move(v));
  }

  [[nodiscard]] std::optional<platform::Result<T, OneshotClosed>> recv_for(std::chrono::nanoseconds timeout) {
    if (!s_) return platform::Result<T, OneshotClosed>(platform::err(OneshotClosed{}));
    NativeUniqueLock g(s_->lock);
    if (!s_->ready.wait_for(g.native(), timeout,
                            [&]() REQUIRES(s_->lock) { return s_->value.has_value() || s_->sender_gone; }))
      return std::nullopt;
    std::optional<T> v = take_locked(*s_);
    g.unlock();
    return finish(std::move(v));
  }

  // As `recv_for`, also ending at once when `stop` is requested; none while the answer is still outstanding
  // (an answer that is already there is taken over a stop).
  [[nodiscard]] std::optional<platform::Result<T, OneshotClosed>> recv_for(std::chrono::nanoseconds timeout,
                                                                          const std::stop_token& stop) {
    if (!s_) return platform::Result<T, OneshotClosed>(platform::err(OneshotClosed{}));
    const auto shared = s_;  // `finish` drops `s_` while the wake is still registered
    const StopWake wake(stop, shared->lock.native(), shared->ready);
    NativeUniqueLock g(shared->lock);
    const auto done = [&]() REQUIRES(shared->lock) { return shared->value.has_value() || shared->sender_gone; };
    shared->ready.wait_for(g.native(), timeout, [&]() REQUIRES(shared->lock) { return done() || stop.stop_requested(); });
    if (!done()) return std::nullopt;
    std::optional<T> v = take_locked(*shared);
    g.unlock();
    return finish(std::move(v));
  }

  // Waits through `wait(cv, lock, done)`, for a receiver with a clock of its own (a test's manual clock):
  // `wait` blocks on the condition variable with the lock held until `done()` or its own deadline. None
  // while the answer is still outstanding.
  template <class Wait>
  [[nodiscard]] std::optional<platform::Result<T, OneshotClosed>> recv_with(Wait&& wait) {
    if (!s_) return platform::Result<T, OneshotClosed>(platform::err(OneshotClosed{}));
    NativeUniqueLock g(s_->lock);
    const auto done = [&]() REQUIRES(s_->lock) { return s_->value.has_value() || s_->sender_gone; };
    if (!wait(s_->ready, g.native(), detail::held_lock_predicate(done))) return std::nullopt;
    std::optional<T> v = take_locked(*s_);
    g.unlock();
    return finish(std::move(v));
  }

  // Whether the sender went away without sending (an answer sent and not yet taken does not count).
  bool sender_gone() const {
    if (!s_) return true;
    const MutexLock g(s_->lock);
    return s_->sender_gone && !s_->value.has_value();
  }
  // Also tells `n` when a value arrives or the sender goes.
  void set_notifier(std::shared_ptr<Notifier> n) {
    if (!s_) return;
    const MutexLock g(s_->lock);
    s_->receiver_notifier = std::move(n);
  }

  // Tells the sender nobody waits; a value already sent is dropped.
  void close() {
    if (!s_) return;
    std::optional<T> dropped;
    std::shared_ptr<Notifier> n;
    {
      const MutexLock g(s_->lock);
      s_->receiver_gone = true;
      dropped = std::move(s_->value);
      s_->value.reset();
      n = s_->sender_notifier;
    }
    if (n) n->notify();
    s_.reset();
  }

 private:
  // The answer (none: the sender went without one); the receiver is done with the channel.
  static std::optional<T> take_locked(detail::OneshotShared<T>& s) REQUIRES(s.lock) {
    std::optional<T> v = std::move(s.value);
    s.value.reset();
    s.receiver_gone = true;
    return v;
  }
  // With the lock let go: dropping the share may free the channel, its mutex included.
  platform::Result<T, OneshotClosed> finish(std::optional<T> v) {
    s_.reset();
    if (v) return std::move(*v);
    return platform::err(OneshotClosed{});
  }
  std::shared_ptr<detail::OneshotShared<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotShared<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace platform::channel
