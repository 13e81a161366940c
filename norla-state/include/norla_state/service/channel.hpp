#pragma once
// An unbounded first-in-first-out channel with one receiver, between the state service and its block
// write thread. Dropping the sender closes the channel once its queue is drained; dropping the receiver
// makes later sends fail (the value comes back to the sender).
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norla_state::service {

namespace detail {
template <class T>
struct ChannelShared {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::ChannelShared<T>> s) : s_(std::move(s)) {}
  UnboundedSender(UnboundedSender&&) noexcept = default;
  UnboundedSender& operator=(UnboundedSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  UnboundedSender(const UnboundedSender&) = delete;
  UnboundedSender& operator=(const UnboundedSender&) = delete;
  ~UnboundedSender() { close(); }

  // The value back when the receiver is gone.
  std::optional<T> send(T value) {
    {
      std::lock_guard g(s_->lock);
      if (s_->receiver_gone) return std::optional<T>(std::move(value));
      s_->queue.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return std::nullopt;
  }
  bool is_closed() const {
    std::lock_guard g(s_->lock);
    return s_->receiver_gone;
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard g(s_->lock);
      s_->sender_gone = true;
    }
    s_->ready.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelShared<T>> s_;
};

enum class TryRecv : std::uint8_t { Value, Empty, Closed };

template <class T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::ChannelShared<T>> s) : s_(std::move(s)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  ~UnboundedReceiver() { close(); }

  // Waits for the next value; none once the sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock g(s_->lock);
    s_->ready.wait(g, [&] { return !s_->queue.empty() || s_->sender_gone; });
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }

  TryRecv try_recv(std::optional<T>& out) {
    std::lock_guard g(s_->lock);
    if (!s_->queue.empty()) {
      out.emplace(std::move(s_->queue.front()));
      s_->queue.pop_front();
      return TryRecv::Value;
    }
    return s_->sender_gone ? TryRecv::Closed : TryRecv::Empty;
  }

  // Drops every queued value and refuses later sends.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard g(s_->lock);
      s_->receiver_gone = true;
      dropped.swap(s_->queue);
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelShared<T>> s_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelShared<T>>();
  return {UnboundedSender<T>(s), UnboundedReceiver<T>(s)};
}

}  // namespace norla_state::service
