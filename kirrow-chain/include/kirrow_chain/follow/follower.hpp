#pragma once
// Following the node's chain. The finalized half is the node's own database, opened as a read-only
// secondary that is told to catch up whenever there is reason to; the half above it is a non-finalized
// state of the wallet's own, filled from the node's indexer stream and handed to the read service as a
// complete copy after every commit. Two tasks keep the view current: `sync`, which follows the stream
// for the whole run, and `follow_chain_tip_changes`, which publishes the secondary's finalized tip on every
// node tip change until the stream delivers its first block.
//
// Every wait takes the task's stop token; every time-out is a member of `FollowerTimeouts`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kirrow_chain/read_state.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/indexer_client/client.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_chain::follow {

inline constexpr const char* kSyncTarget = "norla_rpc::sync";

struct FollowerTimeouts {
  std::chrono::milliseconds connect{30'000};           // the channel's first connection
  std::chrono::milliseconds subscribe{30'000};         // opening a stream
  std::chrono::milliseconds stream_silence{600'000};   // waiting for one stream item
  std::chrono::milliseconds after_failed_subscription{5'000};
  std::chrono::milliseconds after_broken_stream{1'000};
  std::chrono::milliseconds get_block{30'000};         // one whole `get_block` call
};

// `stream_started`: false until the stream task's first decodable block, then true for good. The
// receiver also learns when the sender is gone (the stream task has ended).
class StreamStartedSender;
class StreamStartedReceiver {
 public:
  bool started() const;
  bool sender_gone() const;
  // Stopped once the value changes or the sender goes.
  std::stop_token changed_token() const;

  struct State;
  explicit StreamStartedReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};
class StreamStartedSender {
 public:
  StreamStartedSender();
  StreamStartedSender(StreamStartedSender&&) noexcept = default;
  StreamStartedSender& operator=(StreamStartedSender&&) noexcept = default;
  ~StreamStartedSender();
  void set_started();
  StreamStartedReceiver subscribe() const { return StreamStartedReceiver(state_); }

 private:
  std::shared_ptr<StreamStartedReceiver::State> state_;
};

// The one tip sender of the view, shared by both tasks. Setting `stream_started` and the tip task's
// check-then-publish happen under one lock, so a finalized tip read before the stream took over can never
// replace a tip the stream task published.
class TipPublisher {
 public:
  explicit TipPublisher(norla_state::service::chain_tip::ChainTipSender sender) : sender_(std::move(sender)) {}
  void set_finalized_tip(std::optional<norla_state::service::chain_tip::TipBlock> tip);
  void set_best_non_finalized_tip(std::optional<norla_state::service::chain_tip::TipBlock> tip);
  void mark_stream_started(StreamStartedSender& started);
  // False, publishing nothing, once the stream has started.
  bool set_finalized_tip_unless_started(std::optional<norla_state::service::chain_tip::TipBlock> tip,
                                        const StreamStartedReceiver& started);

 private:
  platform::Mutex mutex_;
  norla_state::service::chain_tip::ChainTipSender sender_ GUARDED_BY(mutex_);
};

// The node's latest best tip as its tip stream reports it, handed from the tip task to the stream task.
// The node can change its best tip without sending a block (`invalidateblock`, `reconsiderblock`, a
// branch of equal work it now prefers); the stream task then makes its own best chain end there.
class NodeTipMailbox {
 public:
  void post(const norla_chain::block::Hash& hash);
  // The tip last posted, if any, and the number of posts so far.
  std::pair<std::optional<norla_chain::block::Hash>, std::uint64_t> latest() const;
  // Stopped by the next post.
  std::stop_token wake_token() const;

 private:
  mutable platform::Mutex mu_;
  std::optional<norla_chain::block::Hash> tip_ GUARDED_BY(mu_);
  std::uint64_t posts_ GUARDED_BY(mu_) = 0;
  std::stop_source wake_ GUARDED_BY(mu_);
};

// The state of the stream task.
class ChainFollower {
 public:
  ChainFollower(norla_rpc::indexer_client::IndexerClient client,
                norla_state::service::finalized_state::FinalizedDatabase db,
                norla_state::service::non_finalized_state::NonFinalizedState state,
                std::shared_ptr<TipPublisher> tips,
                norla_state::service::WatchSender<norla_state::service::non_finalized_state::NonFinalizedState> state_sender,
                StreamStartedSender started, FollowerTimeouts timeouts = {});

  // With a gate set, a catch-up is skipped when one ran within its interval, unless `force`d.
  void catch_up_with_primary(bool force = false) const;
  void space_catch_ups(std::shared_ptr<CatchUpGate> gate) { catch_up_gate_ = std::move(gate); }
  std::optional<norla_state::service::chain_tip::TipBlock> finalized_tip_block() const;
  void prune_finalized_blocks();
  [[nodiscard]] platform::Status<norla_state::ValidateContextError> commit_and_publish(
      const norla_state::SemanticallyVerifiedBlock& block);
  // `commit_and_publish` in two steps: a run of blocks is committed, then published once, so the chain
  // that readers would hold is not copied for each block.
  [[nodiscard]] platform::Status<norla_state::ValidateContextError> commit(const norla_state::SemanticallyVerifiedBlock& block);
  void publish_committed();

  const norla_state::service::non_finalized_state::NonFinalizedState& state() const { return state_; }
  const norla_state::service::finalized_state::FinalizedDatabase& db() const { return db_; }
  const norla_rpc::indexer_client::IndexerClient& client() const { return client_; }
  const FollowerTimeouts& timeouts() const { return timeouts_; }
  TipPublisher& tips() { return *tips_; }
  StreamStartedSender& started() { return started_; }
  void watch_node_tips(std::shared_ptr<NodeTipMailbox> mailbox) { node_tips_ = std::move(mailbox); }
  const std::shared_ptr<NodeTipMailbox>& node_tips() const { return node_tips_; }
  void count_node_returns(std::shared_ptr<NodeReturns> returns) { node_returns_ = std::move(returns); }
  const std::shared_ptr<NodeReturns>& node_returns() const { return node_returns_; }
  // Makes the local best chain end at `hash`, the node's best tip, when the local state holds that block
  // (on a side branch, below the best tip, or among the blocks set aside earlier), and publishes the new
  // tip; false when nothing changed. A block the local state does not hold is left for the stream.
  bool follow_node_tip(const norla_chain::block::Hash& hash);
  // Whether `hash` is among the blocks set aside to follow the node's tip.
  bool holds_aside(const norla_chain::block::Hash& hash) const;
  // Brings back the set-aside run holding `block`'s parent, with the runs it rests on, so that a block the
  // node built there can be committed; false when there was none or not all could return (logged).
  bool restore_parent_of(const norla_state::SemanticallyVerifiedBlock& block);

 private:
  norla_rpc::indexer_client::IndexerClient client_;
  norla_state::service::finalized_state::FinalizedDatabase db_;
  norla_state::service::non_finalized_state::NonFinalizedState state_;
  std::shared_ptr<TipPublisher> tips_;
  norla_state::service::WatchSender<norla_state::service::non_finalized_state::NonFinalizedState> state_sender_;
  StreamStartedSender started_;
  FollowerTimeouts timeouts_;
  std::shared_ptr<NodeTipMailbox> node_tips_;
  std::shared_ptr<NodeReturns> node_returns_;
  std::shared_ptr<CatchUpGate> catch_up_gate_;
  void publish_best_tip();
};

// Fetches and commits the heights between the wallet's tip and `block` when the local state is empty and
// `block` does not extend the secondary's finalized tip. Never fails: a problem is logged and ends the
// bridging, and the stream task's re-subscription retries.
void bridge_finalized_gap(ChainFollower& follower, const norla_state::SemanticallyVerifiedBlock& block,
                          std::stop_token stop);

// The stream task's body; returns only when `stop` is requested.
void sync(ChainFollower& follower, std::stop_token stop);

// The tip task's body. Until the stream has started it publishes the finalized tip on every node tip
// change; from then on, with a `mailbox`, it posts each node tip there for the stream task (without one it
// ends). It also ends when `stop` is requested.
void follow_chain_tip_changes(norla_rpc::indexer_client::IndexerClient client,
                              norla_state::service::finalized_state::FinalizedDatabase db,
                              std::shared_ptr<TipPublisher> tips, StreamStartedReceiver started,
                              const FollowerTimeouts& timeouts, std::stop_token stop,
                              std::shared_ptr<NodeTipMailbox> mailbox = nullptr);

// How long a node tip that the local best chain does not end at must stay the node's latest before the
// stream task follows it: the tip stream can report a block after the block stream has already brought its
// successor, and such a stale report must not take the tip back.
inline constexpr std::chrono::milliseconds NODE_TIP_SETTLE{300};

// ---- start-up ----

struct StateConfig {
  std::filesystem::path cache_dir;  // the node's state cache directory
  bool ephemeral = false;           // refused: a follower must not use a temporary state
};

struct FollowerError {
  std::string message;
};

// The two tasks' threads. `abort` stops both and joins them; destroying the handle aborts.
class FollowerTasks {
 public:
  // Runs each body on a thread of its own. A panic in the stream task's body ends that task and is kept
  // for `wait_stream_end`, instead of ending the process from its thread.
  static FollowerTasks spawn(std::function<void(std::stop_token)> sync_body,
                             std::function<void(std::stop_token)> tip_body);
  FollowerTasks(FollowerTasks&&) noexcept = default;
  FollowerTasks& operator=(FollowerTasks&&) noexcept = default;
  ~FollowerTasks() { abort(); }
  void abort();
  // Waits until the stream task has ended and says how (its panic message, or that it returned); none
  // when `stop` is requested first. The stream task returns by itself only when it was stopped.
  std::optional<std::string> wait_stream_end(std::stop_token stop) const;

  struct StreamEnd;

 private:
  FollowerTasks() = default;
  std::shared_ptr<StreamEnd> stream_end_;
  std::jthread sync_;
  std::jthread tip_;
};

struct FollowerHandles {
  ReadStateHandle read_state;
  norla_state::service::chain_tip::LatestTipWatcher best_tip;
  norla_state::service::chain_tip::ChainTipChange tip_change;
  FollowerTasks tasks;
};

// `indexer_address` in its usual text form ("127.0.0.1:8232", "[::1]:8232"). Opening the state and
// connecting give up with an error once `stop` is requested.
[[nodiscard]] platform::Result<FollowerHandles, FollowerError> start_chain_follower(
    const StateConfig& config, const norla_chain::parameters::Network& network, const std::string& indexer_address,
    FollowerTimeouts timeouts = {}, std::stop_token stop = {});

}  // namespace kirrow_chain::follow
