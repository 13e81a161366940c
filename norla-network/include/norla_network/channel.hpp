#pragma once
// Small thread channels for the address book's tasks: a bounded multi-producer queue with back-pressure and
// a watch cell holding the latest value. Closing is by dropping: a queue closes when every sender or the
// receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norla_network {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mu;
  std::condition_variable not_empty, not_full;
  std::deque<T> items;
  std::size_t capacity = 1;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity);

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  BoundedSender(const BoundedSender& o) : s_(o.s_) { retain(); }
  BoundedSender(BoundedSender&& o) noexcept : s_(std::move(o.s_)) {}
  BoundedSender& operator=(BoundedSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BoundedSender() { release(); }

  // Waits for capacity; false (item dropped) when the receiver is gone.
  bool send(T item) {
    if (!s_) return false;
    std::unique_lock lk(s_->mu);
    s_->not_full.wait(lk, [&] { return !s_->receiver_alive || s_->items.size() < s_->capacity; });
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(item));
    lk.unlock();
    s_->not_empty.notify_one();
    return true;
  }
  // Never waits; false when full or closed.
  bool try_send(T item) {
    if (!s_) return false;
    std::unique_lock lk(s_->mu);
    if (!s_->receiver_alive || s_->items.size() >= s_->capacity) return false;
    s_->items.push_back(std::move(item));
    lk.unlock();
    s_->not_empty.notify_one();
    return true;
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return !s_->receiver_alive;
  }
  // Closes the channel for every sender and the receiver, as if the receiver had gone: queued items are
  // dropped, waiting senders and a waiting receive wake up. Used to stop a task that holds senders itself.
  void close_channel() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
    }
    s_->not_full.notify_all();
    s_->not_empty.notify_all();
  }
  // Drops this handle's share early.
  void reset() {
    release();
    s_.reset();
  }

 private:
  friend std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel<T>(std::size_t);
  explicit BoundedSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) { retain(); }
  void retain() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lk(s_->mu);
      last = --s_->senders == 0;
    }
    if (last) s_->not_empty.notify_all();
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver() = default;
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  BoundedReceiver(const BoundedReceiver&) = delete;
  ~BoundedReceiver() { close(); }

  // Waits for an item; none once every sender is gone and the queue is drained, or after close().
  std::optional<T> recv() { return recv_until(std::nullopt); }
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    return pop(lk);
  }
  std::optional<T> recv_for(std::chrono::nanoseconds timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }
  // Refuses further sends and wakes waiting senders and a waiting recv; queued items are dropped.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
    }
    s_->not_full.notify_all();
    s_->not_empty.notify_all();
  }

 private:
  friend std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel<T>(std::size_t);
  explicit BoundedReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}

  std::optional<T> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    auto ready = [&] { return !s_->items.empty() || s_->senders == 0 || !s_->receiver_alive; };
    if (deadline) {
      if (!s_->not_empty.wait_until(lk, *deadline, ready)) return std::nullopt;
    } else {
      s_->not_empty.wait(lk, ready);
    }
    return pop(lk);
  }
  std::optional<T> pop(std::unique_lock<std::mutex>& lk) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(s_->items.front()));
    s_->items.pop_front();
    lk.unlock();
    s_->not_full.notify_one();
    return out;
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::QueueState<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  return {BoundedSender<T>(s), BoundedReceiver<T>(s)};
}

namespace detail {
template <class T>
struct WatchState {
  std::mutex mu;
  std::condition_variable changed;
  T value;
  std::uint64_t version = 0;
  std::size_t receivers = 0;
  explicit WatchState(T v) : value(std::move(v)) {}
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    std::lock_guard lk(s_->mu);
    ++s_->receivers;
    seen_ = s_->version;
  }
  WatchReceiver(const WatchReceiver& o) : WatchReceiver(o.s_) { seen_ = o.seen_; }
  WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    --s_->receivers;
  }
  // The latest value; marks it seen.
  T borrow_and_update() {
    std::lock_guard lk(s_->mu);
    seen_ = s_->version;
    return s_->value;
  }
  T borrow() const {
    std::lock_guard lk(s_->mu);
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard lk(s_->mu);
    return s_->version != seen_;
  }
  // Waits until a value newer than the last seen one is sent; false on time-out.
  bool changed_within(std::chrono::nanoseconds timeout) {
    std::unique_lock lk(s_->mu);
    if (!s_->changed.wait_for(lk, timeout, [&] { return s_->version != seen_; })) return false;
    seen_ = s_->version;
    return true;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : s_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  // Replaces the value and wakes the receivers; without receivers the value is kept and false returned.
  bool send(T value) {
    {
      std::lock_guard lk(s_->mu);
      if (s_->receivers == 0) return false;
      s_->value = std::move(value);
      ++s_->version;
    }
    s_->changed.notify_all();
    return true;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }
  std::size_t receiver_count() const {
    std::lock_guard lk(s_->mu);
    return s_->receivers;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

}  // namespace norla_network
