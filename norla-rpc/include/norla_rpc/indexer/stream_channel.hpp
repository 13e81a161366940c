#pragma once
// The bounded channel between a streaming call's task and its response, shared by both gRPC services. The
// task sends messages (each with a deadline) and at most one final status; the call's writer takes them in
// order. Either side may go away: a closed receiver makes every send answer `Closed`, a closed sender lets
// the receiver drain what is queued and then see the end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace norla_rpc::indexer {

inline constexpr std::size_t STREAM_CHANNEL_CAPACITY = 64;
inline constexpr std::chrono::seconds STREAM_SEND_TIMEOUT{60};

// The gRPC status codes the method bodies use.
enum class StatusCode : int {
  Ok = 0,
  Cancelled = 1,
  InvalidArgument = 3,
  NotFound = 5,
  ResourceExhausted = 8,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
};

// A call's failure: a code and its message text.
struct CallStatus {
  StatusCode code = StatusCode::Ok;
  std::string message;
  static CallStatus invalid_argument(std::string m) { return {StatusCode::InvalidArgument, std::move(m)}; }
  static CallStatus not_found(std::string m) { return {StatusCode::NotFound, std::move(m)}; }
  static CallStatus internal(std::string m) { return {StatusCode::Internal, std::move(m)}; }
  static CallStatus unavailable(std::string m) { return {StatusCode::Unavailable, std::move(m)}; }
  static CallStatus unimplemented(std::string m) { return {StatusCode::Unimplemented, std::move(m)}; }
  friend bool operator==(const CallStatus&, const CallStatus&) = default;
};

enum class SendResult : std::uint8_t { Sent, TimedOut, Closed };

template <class T>
class StreamChannel {
 public:
  using Item = std::variant<T, CallStatus>;

  explicit StreamChannel(std::size_t capacity = STREAM_CHANNEL_CAPACITY) : capacity_(capacity == 0 ? 1 : capacity) {}
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // Waits for room until `timeout` has passed (none: without a deadline).
  SendResult send(Item item, std::optional<std::chrono::steady_clock::duration> timeout) {
    std::unique_lock lock(mutex_);
    auto room = [&] { return receiver_closed_ || queue_.size() < capacity_; };
    if (timeout) {
      if (!room_cv_.wait_for(lock, *timeout, room)) return SendResult::TimedOut;
    } else {
      room_cv_.wait(lock, room);
    }
    if (receiver_closed_) return SendResult::Closed;
    queue_.push_back(std::move(item));
    item_cv_.notify_one();
    return SendResult::Sent;
  }
  SendResult send_message(T message, std::chrono::steady_clock::duration timeout) {
    return send(Item(std::move(message)), timeout);
  }
  // A final status waits without a deadline, as long as the client is there.
  SendResult send_status(CallStatus status) { return send(Item(std::move(status)), std::nullopt); }

  // The sending task is done; the receiver drains the queue and then sees the end.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    item_cv_.notify_all();
  }
  // The client went away; queued items are dropped and every send fails from now on.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
    room_cv_.notify_all();
  }
  bool receiver_closed() const {
    std::lock_guard lock(mutex_);
    return receiver_closed_;
  }

  enum class RecvState : std::uint8_t { Item, Waiting, Ended };
  struct Received {
    RecvState state = RecvState::Waiting;
    std::optional<Item> item;
  };
  // The next item, waiting at most `wait`; `Ended` once the sender is closed and nothing is queued.
  Received recv_for(std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(mutex_);
    item_cv_.wait_for(lock, wait, [&] { return !queue_.empty() || sender_closed_; });
    if (!queue_.empty()) {
      Received r{RecvState::Item, std::move(queue_.front())};
      queue_.pop_front();
      room_cv_.notify_one();
      return r;
    }
    return Received{sender_closed_ ? RecvState::Ended : RecvState::Waiting, std::nullopt};
  }
  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_cv_;
  std::condition_variable item_cv_;
  std::deque<Item> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace norla_rpc::indexer
