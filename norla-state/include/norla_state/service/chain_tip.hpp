#pragma once
// The best chain tip as the state publishes it: one watch channel whose only sender is the block write task
// (`ChainTipSender`), read through `LatestTipWatcher` (which block is the tip now) and `ChainTipChange` (what
// happened to the tip since it last looked: an advance onto a child, or a reset).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_state/checkpoint_verified_block.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/result.hpp"

namespace platform::log {
class Span;
}

namespace norla_state::service::chain_tip {

using BlockHash = norla_chain::block::Hash;
using Height = norla_chain::block::Height;
using DateTime = decltype(norla_chain::block::Header::time);
using TransactionList = std::vector<norla_chain::block::TransactionPtr>;

inline constexpr const char* kChainTipTarget = "norla_state::service::chain_tip";

// The main network's temporary Tesmara-disabling soft fork: a tip change there is a reset.
inline constexpr std::uint32_t MAINNET_TEMPORARY_TESMARA_DISABLING_SOFT_FORK_HEIGHT = 3'363'426;

// The published tip block. The transaction list and the id list are shared with the block they came from.
struct TipBlock {
  BlockHash hash;
  Height height;
  DateTime time{};
  std::shared_ptr<const TransactionList> transactions;
  std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> transaction_hashes;
  BlockHash previous_block_hash;
  // Set by the sender when it publishes the tip: the moment this tip was first seen (a republication of
  // the same hash is dropped, so it keeps the first moment).
  std::chrono::steady_clock::time_point first_seen{};

  static TipBlock from_contextually_verified(const ContextuallyVerifiedBlock& block);
  static TipBlock from_checkpoint_verified(const CheckpointVerifiedBlock& block);
  static TipBlock from_semantically_verified(const SemanticallyVerifiedBlock& block);
};

using TipValue = std::optional<TipBlock>;

// What happened to the tip since the last action: the new tip extends the last one, or it does not.
class TipChangeAction {
 public:
  static TipChangeAction advance(TipBlock block) { return TipChangeAction(std::move(block), false); }
  static TipChangeAction reset(Height height, BlockHash hash) {
    TipBlock b;
    b.height = height;
    b.hash = hash;
    return TipChangeAction(std::move(b), true);
  }

  bool is_reset() const noexcept { return reset_; }
  Height height() const noexcept { return block_.height; }
  BlockHash hash() const noexcept { return block_.hash; }
  // The new tip of an advance; none for a reset.
  const TipBlock* advance_block() const noexcept { return reset_ ? nullptr : &block_; }

 private:
  TipChangeAction(TipBlock block, bool reset) : block_(std::move(block)), reset_(reset) {}
  TipBlock block_;
  bool reset_ = false;
};

// A receiving handle that answers what the tip is now. Reads never mark the channel version seen.
class LatestTipWatcher {
 public:
  explicit LatestTipWatcher(WatchReceiver<TipValue> receiver) : receiver_(std::move(receiver)) {}

  std::optional<Height> chain_tip_height() const;
  std::optional<std::pair<Height, BlockHash>> chain_tip_height_and_hash() const;
  std::optional<std::pair<Height, DateTime>> chain_tip_height_and_time() const;
  std::optional<BlockHash> chain_tip_hash() const;
  std::optional<DateTime> chain_tip_block_time() const;
  std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> chain_tip_transaction_ids() const;
  std::optional<TipBlock> chain_tip_block() const;
  // The moment the current tip was first published, when the current tip has `hash`.
  std::optional<std::chrono::steady_clock::time_point> chain_tip_first_seen_instant(const BlockHash& hash) const;

  // Waits until a newer version of the channel was published and marks it seen; fails once the sender is
  // gone and no newer version is left. The tip may equal one the caller already read.
  [[nodiscard]] platform::Status<ChannelClosed> best_tip_changed();
  // As `best_tip_changed`, giving up after `timeout` (none).
  [[nodiscard]] std::optional<platform::Status<ChannelClosed>> best_tip_changed_for(std::chrono::nanoseconds timeout);
  // As `best_tip_changed_for`, also giving up at once when `stop` is requested (none).
  [[nodiscard]] std::optional<platform::Status<ChannelClosed>> best_tip_changed_for(std::chrono::nanoseconds timeout,
                                                                                  const std::stop_token& stop);
  void mark_best_tip_seen() { receiver_.mark_seen(); }
  // Also tells `n` of every tip publication and of the sender going away (shared by every handle of the
  // channel), for a task that waits on several sources at once.
  void add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const { receiver_.add_notifier(n); }

  // The finalized-state handle the production network's watcher keeps alive; no read uses it.
  void set_keep_alive(std::shared_ptr<const void> handle) { keep_alive_ = std::move(handle); }

  WatchReceiver<TipValue>& receiver() { return receiver_; }

 private:
  WatchReceiver<TipValue> receiver_;
  std::shared_ptr<const void> keep_alive_;
};

// Follows the tip and reports each change as an advance or a reset.
class ChainTipChange {
 public:
  ChainTipChange(LatestTipWatcher watcher, norla_chain::parameters::Network network)
      : watcher_(std::move(watcher)), network_(std::move(network)) {}

  // The action for the current tip, without waiting; none when the channel is empty or the tip is the one
  // reported last. Does not mark the channel version seen.
  std::optional<TipChangeAction> last_tip_change();

  // Waits until the channel holds a tip other than the one reported last, and reports it; fails once the
  // sender is gone.
  [[nodiscard]] platform::Result<TipChangeAction, ChannelClosed> wait_for_tip_change();
  // As `wait_for_tip_change`, giving up after `timeout` (none).
  [[nodiscard]] std::optional<platform::Result<TipChangeAction, ChannelClosed>> wait_for_tip_change_for(
      std::chrono::nanoseconds timeout);
  // As `wait_for_tip_change_for`, also giving up at once when `stop` is requested (none).
  [[nodiscard]] std::optional<platform::Result<TipChangeAction, ChannelClosed>> wait_for_tip_change_for(
      std::chrono::nanoseconds timeout, const std::stop_token& stop);

  // As `wait_for_tip_change_for`, without waiting: none while nothing newer was published.
  [[nodiscard]] std::optional<platform::Result<TipChangeAction, ChannelClosed>> try_tip_change();

  // The action rule for a tip whose hash differs from the last reported one.
  TipChangeAction action(const TipBlock& block) const;

  const std::optional<BlockHash>& last_change_hash() const noexcept { return last_change_hash_; }
  const LatestTipWatcher& latest() const noexcept { return watcher_; }
  const norla_chain::parameters::Network& network() const noexcept { return network_; }

 private:
  // The span of a tip change read, with this follower's last change and network.
  platform::log::Span span(std::string_view name) const;
  std::optional<TipChangeAction> take_if_new(const TipValue& value);

  LatestTipWatcher watcher_;
  std::optional<BlockHash> last_change_hash_;
  norla_chain::parameters::Network network_;
  mutable std::string network_text_;  // the network's debug form for the spans, made once
};

// The only sender of the tip channel, owned by the block write task.
class ChainTipSender {
 public:
  // Offers a new finalized tip; ignored while a best non-finalized tip is in use.
  void set_finalized_tip(std::optional<TipBlock> tip);
  // Offers a new best non-finalized tip; an absent tip changes nothing.
  void set_best_non_finalized_tip(std::optional<TipBlock> tip);
  // Goes back to following the finalized tip (the non-finalized state has no best chain any more), and
  // publishes `tip`, also when it is none and the channel must become empty.
  void switch_to_finalized_tip(std::optional<TipBlock> tip);

  bool has_non_finalized_tip() const noexcept { return has_non_finalized_tip_; }
  // The current tip (for the block write task's own checks).
  TipValue current() const { return sender_.borrow(); }
  LatestTipWatcher subscribe() const { return LatestTipWatcher(sender_.subscribe()); }

 private:
  friend std::tuple<ChainTipSender, LatestTipWatcher, ChainTipChange> chain_tip_new(
      std::optional<TipBlock> initial_tip, const norla_chain::parameters::Network& network);
  ChainTipSender(WatchSender<TipValue> sender, norla_chain::parameters::Network network)
      : sender_(std::move(sender)), network_(std::move(network)) {}
  // Publishes `tip` unless it is absent or has the current tip's hash.
  void update(std::optional<TipBlock> tip);
  // Records the old and new tip fields on the setter's span.
  void record_fields(const platform::log::Span& span, const std::optional<TipBlock>& tip) const;

  WatchSender<TipValue> sender_;
  norla_chain::parameters::Network network_;
  bool has_non_finalized_tip_ = false;
};

// The sender, a watcher and a change follower on one new channel. An initial tip is published at once, so
// the follower's first wait answers a reset to it.
std::tuple<ChainTipSender, LatestTipWatcher, ChainTipChange> chain_tip_new(
    std::optional<TipBlock> initial_tip, const norla_chain::parameters::Network& network);

// The mempool crawler's wait: completes at the first tip change at or above `enabling_height`; without an
// enabling height it never completes (it blocks until the channel closes, then fails).
[[nodiscard]] platform::Status<ChannelClosed> wait_for_tip_height(ChainTipChange& change,
                                                                  std::optional<Height> enabling_height);

// One tip message of the indexer's chain-tip stream: the hash in display (byte-reversed) order.
struct BlockHashAndHeight {
  std::array<std::uint8_t, 32> hash{};
  std::uint32_t height = 0;
  friend bool operator==(const BlockHashAndHeight&, const BlockHashAndHeight&) = default;
};

// The response side of one chain-tip stream call, provided by the indexer's server.
class TipStreamSink {
 public:
  enum class SendResult : std::uint8_t { Sent, TimedOut, Closed };
  virtual ~TipStreamSink() = default;
  // Waits at most `timeout` for room.
  virtual SendResult send(const BlockHashAndHeight& message, std::chrono::seconds timeout) = 0;
  // Sends the final error status (waits without a limit).
  virtual void send_unavailable(const std::string& message) = 0;
};

inline constexpr std::chrono::seconds TIP_STREAM_SEND_TIMEOUT{60};
// gRPC status 14.
inline constexpr const char* TIP_STREAM_CLOSED_MESSAGE = "chain_tip_change channel has closed";

// The task behind one chain-tip stream: sends each new tip until the tip channel closes, the client goes
// away or a send times out.
void chain_tip_change_stream(LatestTipWatcher watcher, TipStreamSink& sink);

}  // namespace norla_state::service::chain_tip
