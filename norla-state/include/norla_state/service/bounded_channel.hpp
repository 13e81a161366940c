#pragma once
// A bounded first-in-first-out channel with one sender and one receiver. A full channel makes the sender
// wait, which is how a slow reader slows its producer instead of growing a queue. Dropping either side
// wakes the other: a send then fails (the value comes back), and a receive drains what is queued and then
// reports the end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norla_state::service {

namespace detail {
template <class T>
struct BoundedShared {
  explicit BoundedShared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex lock;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::BoundedShared<T>> s) : s_(std::move(s)) {}
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  BoundedSender(const BoundedSender&) = delete;
  BoundedSender& operator=(const BoundedSender&) = delete;
  ~BoundedSender() { close(); }

  // Waits while the channel is full; the value back when the receiver is gone.
  std::optional<T> send(T value) {
    {
      std::unique_lock g(s_->lock);
      s_->writable.wait(g, [&] { return s_->receiver_gone || s_->queue.size() < s_->capacity; });
      if (s_->receiver_gone) return std::optional<T>(std::move(value));
      s_->queue.push_back(std::move(value));
    }
    s_->readable.notify_one();
    return std::nullopt;
  }
  bool is_closed() const {
    std::lock_guard g(s_->lock);
    return s_->receiver_gone;
  }
  // Waits up to `timeout` for the receiver to go; true when it is gone.
  bool wait_closed_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock g(s_->lock);
    return s_->writable.wait_for(g, timeout, [&] { return s_->receiver_gone; });
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard g(s_->lock);
      s_->sender_gone = true;
    }
    s_->readable.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::BoundedShared<T>> s_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedShared<T>> s) : s_(std::move(s)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  ~BoundedReceiver() { close(); }

  // Waits for the next value; none once the sender is gone and the queue is drained.
  std::optional<T> recv() {
    std::unique_lock g(s_->lock);
    s_->readable.wait(g, [&] { return !s_->queue.empty() || s_->sender_gone; });
    return pop(g);
  }
  // As `recv`, giving up after `timeout`: `timed_out` tells an empty wait from the end of the channel.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout, bool& timed_out) {
    std::unique_lock g(s_->lock);
    timed_out = !s_->readable.wait_for(g, timeout, [&] { return !s_->queue.empty() || s_->sender_gone; });
    if (timed_out) return std::nullopt;
    return pop(g);
  }
  std::size_t len() const {
    std::lock_guard g(s_->lock);
    return s_->queue.size();
  }

  // Drops every queued value and makes later sends fail.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard g(s_->lock);
      s_->receiver_gone = true;
      dropped.swap(s_->queue);
    }
    s_->writable.notify_all();
    s_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& g) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    g.unlock();
    s_->writable.notify_one();
    return v;
  }
  std::shared_ptr<detail::BoundedShared<T>> s_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BoundedShared<T>>(capacity);
  return {BoundedSender<T>(s), BoundedReceiver<T>(s)};
}

}  // namespace norla_state::service
