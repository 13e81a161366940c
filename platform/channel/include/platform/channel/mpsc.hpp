#pragma once
// A first-in-first-out channel from any number of senders to one receiver, bounded or unbounded. A full
// bounded channel makes a sender wait, which is how a slow reader slows its producers instead of growing a
// queue.
//
// Closing, from either end:
// - the receiver closes (`Receiver::close`, dropping it, or `Sender::close_channel`): queued values are
//   dropped, every waiting and later send fails, a waiting receive wakes up with nothing;
// - the senders finish (the last sender dropped, or `Sender::close_sending`): the receiver drains what is
//   queued and then sees the end; later sends fail.
//
// Sends come in two forms: `send` (false when closed, the value dropped) and `send_or_return` (the value
// back when closed). Receives block (`recv`), poll (`try_recv`) or wait a bounded time (`recv_for`); the
// forms taking an `std::optional<T>&` also tell an empty channel from an ended one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/channel/notifier.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::channel {

// What a non-blocking or bounded receive found.
enum class TryRecv : std::uint8_t { Value, Empty, Closed };
// What a send with a deadline did.
enum class SendStatus : std::uint8_t { Sent, TimedOut, Closed };

namespace detail {
template <class T>
struct MpscShared {
  explicit MpscShared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  Mutex mu;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue GUARDED_BY(mu);
  const std::size_t capacity;
  std::size_t senders GUARDED_BY(mu) = 0;
  bool sending_closed GUARDED_BY(mu) = false;  // no value will come any more
  bool receiver_gone GUARDED_BY(mu) = false;   // no value is wanted any more
  std::shared_ptr<Notifier> notifier GUARDED_BY(mu);  // also told when the receiver has something new to see
  NotifierList space_watchers;         // told when a value is taken or the channel closes
  NotifierList readers;                // told with the notifier, each besides it

  bool ended() const REQUIRES(mu) { return senders == 0 || sending_closed; }
  // Wakes the receiver; called after the lock is released.
  void wake_receiver(bool all) {
    if (all) {
      readable.notify_all();
    } else {
      readable.notify_one();
    }
    std::shared_ptr<Notifier> n;
    {
      const MutexLock lk(mu);
      n = notifier;
    }
    if (n) n->notify();
    readers.notify_all();
  }
  void close_receiving() {
    std::deque<T> dropped;
    {
      const MutexLock lk(mu);
      receiver_gone = true;
      dropped.swap(queue);
    }
    writable.notify_all();
    space_watchers.notify_all();
    wake_receiver(true);
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel();

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : s_(o.s_) { retain(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room; false (the value dropped) when the channel is closed.
  bool send(T value) { return !send_or_return(std::move(value)).has_value(); }
  // Waits for room; the value back when the channel is closed.
  std::optional<T> send_or_return(T value) {
    if (!s_) return std::optional<T>(std::move(value));
    {
      NativeUniqueLock lk(s_->mu);
      s_->writable.wait(lk.native(), [&]() REQUIRES(s_->mu) { return refused() || s_->queue.size() < s_->capacity; });
      if (refused()) return std::optional<T>(std::move(value));
      s_->queue.push_back(std::move(value));
    }
    s_->wake_receiver(false);
    return std::nullopt;
  }
  // Waits at most `timeout` for room; a value not sent is dropped.
  SendStatus send_timeout(T value, std::chrono::nanoseconds timeout) {
    if (!s_) return SendStatus::Closed;
    {
      NativeUniqueLock lk(s_->mu);
      if (!s_->writable.wait_for(lk.native(), timeout,
                                 [&]() REQUIRES(s_->mu) { return refused() || s_->queue.size() < s_->capacity; }))
        return SendStatus::TimedOut;
      if (refused()) return SendStatus::Closed;
      s_->queue.push_back(std::move(value));
    }
    s_->wake_receiver(false);
    return SendStatus::Sent;
  }
  // Waits for room until `stop` is requested (TimedOut); a value not sent is dropped. Room found is used
  // even when the stop came meanwhile, so a wake-up meant for waiting senders is never swallowed.
  SendStatus send(T value, const std::stop_token& stop) {
    if (!s_) return SendStatus::Closed;
    const StopWake wake(stop, s_->mu.native(), s_->writable);
    {
      NativeUniqueLock lk(s_->mu);
      s_->writable.wait(lk.native(), [&]() REQUIRES(s_->mu) { return refused() || has_room() || stop.stop_requested(); });
      if (refused()) return SendStatus::Closed;
      if (!has_room()) return SendStatus::TimedOut;
      s_->queue.push_back(std::move(value));
    }
    s_->wake_receiver(false);
    return SendStatus::Sent;
  }
  // Waits for room through `wait(cv, lock, room)`, for a sender with a clock of its own (a test's manual
  // clock): `wait` blocks on the condition variable with the lock held until `room()` or its own deadline and
  // returns `room()`. A value not sent is dropped.
  template <class Wait>
  SendStatus send_with(T value, Wait&& wait) {
    if (!s_) return SendStatus::Closed;
    {
      NativeUniqueLock lk(s_->mu);
      const auto room = [&]() REQUIRES(s_->mu) { return refused() || has_room(); };
      if (!room() && !wait(s_->writable, lk.native(), detail::held_lock_predicate(room))) return SendStatus::TimedOut;
      if (refused()) return SendStatus::Closed;
      s_->queue.push_back(std::move(value));
    }
    s_->wake_receiver(false);
    return SendStatus::Sent;
  }
  // Also tells `n` whenever room may have appeared (a value taken) or the channel closed, for a thread that
  // waits for room and for other sources at once; `unwatch_space` stops it.
  void watch_space(const std::shared_ptr<Notifier>& n) {
    if (s_) s_->space_watchers.add(n);
  }
  void unwatch_space(const std::shared_ptr<Notifier>& n) {
    if (s_) s_->space_watchers.remove(n);
  }

  // Never waits; false when full or closed.
  bool try_send(T value) {
    if (!s_) return false;
    {
      const MutexLock lk(s_->mu);
      if (refused() || s_->queue.size() >= s_->capacity) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->wake_receiver(false);
    return true;
  }

  // Whether the receiver is gone (sends fail).
  bool is_closed() const {
    if (!s_) return true;
    const MutexLock lk(s_->mu);
    return s_->receiver_gone;
  }
  // Waits up to `timeout` for the receiver to go; true when it is gone.
  bool wait_closed_for(std::chrono::nanoseconds timeout) const {
    if (!s_) return true;
    NativeUniqueLock lk(s_->mu);
    return s_->writable.wait_for(lk.native(), timeout, [&]() REQUIRES(s_->mu) { return s_->receiver_gone; });
  }

  // Closes the channel as if the receiver had gone: queued values are dropped, waiting senders and a
  // waiting receive wake up. Stops a task that holds senders itself.
  void close_channel() {
    if (s_) s_->close_receiving();
  }
  // Ends the sending side for every sender: the receiver drains what is queued and then sees the end.
  void close_sending() {
    if (!s_) return;
    {
      const MutexLock lk(s_->mu);
      s_->sending_closed = true;
    }
    s_->writable.notify_all();
    s_->space_watchers.notify_all();
    s_->wake_receiver(true);
  }
  // Drops this handle's share early.
  void reset() {
    release();
    s_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Sender(std::shared_ptr<detail::MpscShared<T>> s) : s_(std::move(s)) { retain(); }
  bool refused() const REQUIRES(s_->mu) { return s_->receiver_gone || s_->sending_closed; }
  bool has_room() const REQUIRES(s_->mu) { return s_->queue.size() < s_->capacity; }
  void retain() {
    if (!s_) return;
    const MutexLock lk(s_->mu);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    bool last;
    {
      const MutexLock lk(s_->mu);
      last = --s_->senders == 0;
    }
    if (last) s_->wake_receiver(true);
  }
  std::shared_ptr<detail::MpscShared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; none once the senders are finished and the queue is drained, or after a close.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::optional<T> out;
    NativeUniqueLock lk(s_->mu);
    s_->readable.wait(lk.native(), [&]() REQUIRES(s_->mu) { return ready(); });
    if (take_front(out) == TryRecv::Value) {
      lk.unlock();
      space_freed();
    }
    return out;
  }
  // Never waits; none when empty or ended.
  std::optional<T> try_recv() {
    std::optional<T> out;
    (void)try_recv(out);
    return out;
  }
  // Never waits; tells an empty channel from an ended one.
  TryRecv try_recv(std::optional<T>& out) {
    if (!s_) return TryRecv::Closed;
    TryRecv r;
    {
      const MutexLock lk(s_->mu);
      r = take_front(out);
    }
    if (r == TryRecv::Value) space_freed();
    return r;
  }
  // Waits at most `timeout`; none on time-out or at the end.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout) {
    std::optional<T> out;
    (void)recv_for(timeout, out);
    return out;
  }
  // As `recv_for`, telling a time-out (`Empty`) from the end (`Closed`).
  TryRecv recv_for(std::chrono::nanoseconds timeout, std::optional<T>& out) {
    if (!s_) return TryRecv::Closed;
    NativeUniqueLock lk(s_->mu);
    s_->readable.wait_for(lk.native(), timeout, [&]() REQUIRES(s_->mu) { return ready(); });
    const TryRecv r = take_front(out);
    if (r == TryRecv::Value) {
      lk.unlock();
      space_freed();
    }
    return r;
  }
  // As `recv_for`; `timed_out` tells an empty wait from the end of the channel.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout, bool& timed_out) {
    std::optional<T> out;
    timed_out = recv_for(timeout, out) == TryRecv::Empty;
    return out;
  }

  std::size_t len() const {
    if (!s_) return 0;
    const MutexLock lk(s_->mu);
    return s_->queue.size();
  }
  // Drops every queued value and makes later sends fail; waiting senders wake up.
  void close() {
    if (s_) s_->close_receiving();
  }
  // Also tells `n` whenever a value arrives or the channel ends, for a thread that waits on several sources.
  void set_notifier(std::shared_ptr<Notifier> n) {
    if (!s_) return;
    const MutexLock lk(s_->mu);
    s_->notifier = std::move(n);
  }
  // As `set_notifier`, for any number of notifiers besides that one (a reader driven by completions and a
  // sender that waits for the reader to go); `unwatch` stops it.
  void watch(const std::shared_ptr<Notifier>& n) {
    if (s_) s_->readers.add(n);
  }
  void unwatch(const std::shared_ptr<Notifier>& n) {
    if (s_) s_->readers.remove(n);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Receiver(std::shared_ptr<detail::MpscShared<T>> s) : s_(std::move(s)) {}

  bool ready() const REQUIRES(s_->mu) { return !s_->queue.empty() || s_->ended() || s_->receiver_gone; }
  TryRecv take_front(std::optional<T>& out) REQUIRES(s_->mu) {
    if (s_->queue.empty()) return s_->ended() || s_->receiver_gone ? TryRecv::Closed : TryRecv::Empty;
    out.emplace(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return TryRecv::Value;
  }
  // After a value was taken, with the lock let go: room for one more.
  void space_freed() {
    s_->writable.notify_one();
    s_->space_watchers.notify_all();
  }
  std::shared_ptr<detail::MpscShared<T>> s_;
};

// A channel holding at most `capacity` values (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::MpscShared<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A channel whose sends never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::MpscShared<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace platform::channel
