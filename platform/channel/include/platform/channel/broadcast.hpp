#pragma once
// A broadcast channel: every value sent reaches every receiver subscribed at the time. The channel keeps the
// last `capacity` values; a receiver that falls further behind loses the oldest ones and is told how many it
// missed (`Lagged`) before it continues with the oldest value still kept, so a slow receiver never holds up
// the senders. When the last sender is gone, receivers drain what they have not read and then see `Closed`.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/native_lock.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::channel {

// Why a broadcast receive returned no value.
struct BroadcastError {
  enum class Kind : std::uint8_t { Lagged, Closed };
  Kind kind = Kind::Closed;
  std::uint64_t skipped = 0;  // for Lagged: values this receiver will never see
  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

namespace detail {
template <class T>
struct BroadcastShared {
  explicit BroadcastShared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  Mutex mu;
  std::condition_variable sent;
  std::deque<T> kept GUARDED_BY(mu);  // the values numbered [first, next)
  std::uint64_t first GUARDED_BY(mu) = 0;
  std::uint64_t next GUARDED_BY(mu) = 0;
  const std::size_t capacity;
  std::size_t senders GUARDED_BY(mu) = 0;
  std::size_t receivers GUARDED_BY(mu) = 0;
};
}  // namespace detail

template <class T>
class BroadcastReceiver;
template <class T>
class BroadcastSender;
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity);

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver& o) : s_(o.s_), pos_(o.pos_) { attach(); }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), pos_(o.pos_) {}
  BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
    std::swap(s_, o.s_);
    std::swap(pos_, o.pos_);
    return *this;
  }
  ~BroadcastReceiver() { detach(); }

  // Waits for the next value.
  [[nodiscard]] Result<T, BroadcastError> recv() {
    NativeUniqueLock lk(s_->mu);
    s_->sent.wait(lk.native(), [&]() REQUIRES(s_->mu) { return pos_ != s_->next || s_->senders == 0; });
    return take();
  }
  // None while nothing new was sent.
  [[nodiscard]] std::optional<Result<T, BroadcastError>> try_recv() {
    const MutexLock lk(s_->mu);
    if (pos_ == s_->next && s_->senders != 0) return std::nullopt;
    return take();
  }
  // As `recv`, none after `timeout` without a value or the end.
  [[nodiscard]] std::optional<Result<T, BroadcastError>> recv_for(std::chrono::nanoseconds timeout) {
    NativeUniqueLock lk(s_->mu);
    if (!s_->sent.wait_for(lk.native(), timeout,
                           [&]() REQUIRES(s_->mu) { return pos_ != s_->next || s_->senders == 0; }))
      return std::nullopt;
    return take();
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel<T>(std::size_t);
  BroadcastReceiver(std::shared_ptr<detail::BroadcastShared<T>> s, std::uint64_t pos) : s_(std::move(s)), pos_(pos) {
    attach();
  }
  Result<T, BroadcastError> take() REQUIRES(s_->mu) {
    if (pos_ < s_->first) {
      const std::uint64_t skipped = s_->first - pos_;
      pos_ = s_->first;
      return err(BroadcastError{BroadcastError::Kind::Lagged, skipped});
    }
    if (pos_ == s_->next) return err(BroadcastError{BroadcastError::Kind::Closed, 0});
    T v = s_->kept[static_cast<std::size_t>(pos_ - s_->first)];
    ++pos_;
    return v;
  }
  void attach() {
    if (!s_) return;
    const MutexLock lk(s_->mu);
    ++s_->receivers;
  }
  void detach() {
    if (!s_) return;
    const MutexLock lk(s_->mu);
    --s_->receivers;
  }
  std::shared_ptr<detail::BroadcastShared<T>> s_;
  std::uint64_t pos_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) { retain(); }
  BroadcastSender(BroadcastSender&& o) noexcept : s_(std::move(o.s_)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Sends to every current receiver and returns how many there are; with none the value is dropped.
  std::size_t send(T value) {
    std::size_t receivers;
    {
      const MutexLock lk(s_->mu);
      receivers = s_->receivers;
      if (receivers == 0) return 0;
      s_->kept.push_back(std::move(value));
      ++s_->next;
      if (s_->kept.size() > s_->capacity) {
        s_->kept.pop_front();
        ++s_->first;
      }
    }
    s_->sent.notify_all();
    return receivers;
  }
  // A receiver of the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::uint64_t pos;
    {
      const MutexLock lk(s_->mu);
      pos = s_->next;
    }
    return BroadcastReceiver<T>(s_, pos);
  }
  std::size_t receiver_count() const {
    const MutexLock lk(s_->mu);
    return s_->receivers;
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel<T>(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastShared<T>> s) : s_(std::move(s)) { retain(); }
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
    if (last) s_->sent.notify_all();
  }
  std::shared_ptr<detail::BroadcastShared<T>> s_;
};

// A channel keeping the last `capacity` values (at least one) for its receivers.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BroadcastShared<T>>(capacity);
  BroadcastSender<T> tx(s);
  BroadcastReceiver<T> rx(std::move(s), 0);
  return {std::move(tx), std::move(rx)};
}

}  // namespace platform::channel
