#pragma once
// The mempool's change broadcast: every receiver sees each change in order, or how many it missed.
#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "norla_rpc/node/mempool_requests.hpp"
#include "platform/channel/notifier.hpp"

namespace norla_rpc::node::mempool {

// Capacity 20 requested, kept as the next power of two.
inline constexpr std::size_t kChangeBroadcastCapacity = 32;

namespace detail {
struct BroadcastState;
}

struct ChangeLagged {
  std::uint64_t skipped = 0;
};
struct ChangeChannelClosed {
  const char* message() const { return "channel closed"; }
};
using ChangeItem = std::variant<MempoolChange, ChangeLagged, ChangeChannelClosed>;

class ChangeReceiver {
 public:
  explicit ChangeReceiver(std::shared_ptr<detail::BroadcastState> state, std::uint64_t next);
  ChangeReceiver(ChangeReceiver&&) noexcept = default;
  ChangeReceiver& operator=(ChangeReceiver&&) noexcept = default;
  // Waits for the next item.
  ChangeItem recv();
  // None when nothing is waiting.
  std::optional<ChangeItem> try_recv();
  // Waits at most `timeout` for the next item; none when nothing came in time.
  std::optional<ChangeItem> recv_for(std::chrono::nanoseconds timeout);
  // Also tells `n` of every change sent and of the last sender going (shared by every receiver), for a
  // waiter on several sources.
  void add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const;

 private:
  std::shared_ptr<detail::BroadcastState> state_;
  std::uint64_t next_ = 0;
};

// The sending side; receivers see the channel closed once every sender is gone.
class ChangeSender {
 public:
  ChangeSender();
  ChangeSender(const ChangeSender& other);
  ChangeSender& operator=(const ChangeSender&) = delete;
  ~ChangeSender();
  // Never waits; a receiver more than 32 items behind loses the oldest.
  void send(MempoolChange change);
  ChangeReceiver subscribe() const;

 private:
  std::shared_ptr<detail::BroadcastState> state_;
};

}  // namespace norla_rpc::node::mempool
