#pragma once
// The bounded channel between a streaming call's task and its response, shared by both gRPC services. The
// task sends messages (each with a deadline) and at most one final status; the call's writer takes them in
// order. Either side may go away: a closed receiver makes every send answer `Closed`, a closed sender lets
// the receiver drain what is queued and then see the end.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/channel/mpsc.hpp"
#include "platform/channel/notifier.hpp"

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

  explicit StreamChannel(std::size_t capacity = STREAM_CHANNEL_CAPACITY) {
    auto [tx, rx] = platform::channel::channel<Item>(capacity);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // Waits for room until `timeout` has passed (none: without a deadline).
  SendResult send(Item item, std::optional<std::chrono::steady_clock::duration> timeout) {
    if (!timeout) return tx_.send(std::move(item)) ? SendResult::Sent : SendResult::Closed;
    switch (tx_.send_timeout(std::move(item), *timeout)) {
      case platform::channel::SendStatus::Sent: return SendResult::Sent;
      case platform::channel::SendStatus::TimedOut: return SendResult::TimedOut;
      case platform::channel::SendStatus::Closed: break;
    }
    return SendResult::Closed;
  }
  SendResult send_message(T message, std::chrono::steady_clock::duration timeout) {
    return send(Item(std::move(message)), timeout);
  }
  // A final status waits without a deadline, as long as the client is there.
  SendResult send_status(CallStatus status) { return send(Item(std::move(status)), std::nullopt); }

  // The sending task is done; the receiver drains the queue and then sees the end.
  void close_sender() { tx_.close_sending(); }
  // The client went away; queued items are dropped and every send fails from now on.
  void close_receiver() { rx_.close(); }
  bool receiver_closed() const { return tx_.is_closed(); }
  // Also tells `n` when the client goes away (and whenever an item is queued), for a task that waits on its
  // source and on its client at once.
  void notify_receiver_closed(std::shared_ptr<platform::channel::Notifier> n) { rx_.set_notifier(std::move(n)); }
  // Tells `n` whenever an item is queued or the channel ends, for the call's writer (the task keeps the slot
  // above).
  void watch_items(const std::shared_ptr<platform::channel::Notifier>& n) { rx_.watch(n); }
  void unwatch_items(const std::shared_ptr<platform::channel::Notifier>& n) { rx_.unwatch(n); }

  enum class RecvState : std::uint8_t { Item, Waiting, Ended };
  struct Received {
    RecvState state = RecvState::Waiting;
    std::optional<Item> item;
  };
  // The next item, waiting at most `wait`; `Ended` once the sender is closed and nothing is queued.
  Received recv_for(std::chrono::steady_clock::duration wait) {
    Received r;
    switch (rx_.recv_for(wait, r.item)) {
      case platform::channel::TryRecv::Value: r.state = RecvState::Item; break;
      case platform::channel::TryRecv::Empty: r.state = RecvState::Waiting; break;
      case platform::channel::TryRecv::Closed: r.state = RecvState::Ended; break;
    }
    return r;
  }
  std::size_t queued() const { return rx_.len(); }

 private:
  platform::channel::Sender<Item> tx_;
  platform::channel::Receiver<Item> rx_;
};

}  // namespace norla_rpc::indexer
