#pragma once
// The state service's request front: every state request is counted, then handled on the write side
// (commit queueing, output waits, invalidate and reconsider, known blocks, mining-candidate checks) or
// forwarded to the read service.
//
// The node has no async runtime yet: `call` does the synchronous part of a request at once and returns a
// `ResponseFuture` whose `get` blocks until the answer is there. The service is used from one thread at a
// time (it owns its queues without locks); the read service it hands out may be cloned and used anywhere.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "norla_state/config.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/mining_candidate.hpp"
#include "norla_state/service/pending_utxos.hpp"
#include "norla_state/service/queued_blocks.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/reply.hpp"
#include "norla_state/service/write.hpp"
#include "platform/clock.hpp"

namespace norla_state::service {

inline constexpr std::chrono::seconds PENDING_UTXO_PRUNE_INTERVAL{30};
inline constexpr std::chrono::seconds DATABASE_METRICS_INTERVAL{30};

// Exports the database metrics at once and then every `interval` until stopped (or dropped).
class DatabaseMetricsTask {
 public:
  DatabaseMetricsTask(finalized_state::FinalizedDatabase db, std::chrono::nanoseconds interval = DATABASE_METRICS_INTERVAL);
  DatabaseMetricsTask(const DatabaseMetricsTask&) = delete;
  DatabaseMetricsTask& operator=(const DatabaseMetricsTask&) = delete;
  ~DatabaseMetricsTask() { stop(); }
  void stop();
  std::uint64_t exports() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class StateService {
 public:
  // Opens the finalized state read-write (a failure stops the process), publishes the first tip and starts
  // the block write thread. Gives the service, the read service and the two tip followers. `clock` times
  // the publication of mining candidates.
  static std::tuple<StateService, read::ReadStateService, chain_tip::LatestTipWatcher, chain_tip::ChainTipChange> init(
      const Config& config, const norla_chain::parameters::Network& network, Height max_checkpoint_height,
      std::uint32_t checkpoint_verify_concurrency_limit,
      std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  StateService(StateService&&) noexcept = default;
  StateService& operator=(StateService&&) = delete;
  StateService(const StateService&) = delete;
  StateService& operator=(const StateService&) = delete;
  // Closes the block write thread's inputs and answers every queued block; the thread is waited for by the
  // release of the last clone of the read service (this service's own clone, unless others are held).
  ~StateService();

  // Raises a panic of the block write thread again, prunes the output waiters now and then, answers the
  // queued blocks that have waited `MAX_PARENT_WAIT` for their parent, and ends the checkpoint mode for
  // the semantically verified blocks that wait for it, once the last checkpoint block it waited for is on
  // disk: a caller waiting for such a block's commit polls again now and then.
  void poll_ready(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Counts the request, does its synchronous part and returns the future of its answer.
  ResponseFuture call(Request request);

  const read::ReadStateService& read_service() const { return *read_; }
  Height utxo_lookahead_height() const noexcept { return utxo_lookahead_height_; }
  std::size_t queued_non_finalized_blocks() const noexcept { return non_finalized_queue_.len(); }
  std::size_t queued_checkpoint_blocks() const noexcept { return finalized_queue_.size(); }
  // The block write thread's handle: the node follows it to stop when the database refuses a write.
  const std::shared_ptr<write::BlockWriteHandle>& write_handle() const noexcept { return write_handle_; }

 private:
  explicit StateService(norla_chain::parameters::Network network) : network_(std::move(network)) {}

  CommitReceiver queue_semantically_verified_block(SemanticallyVerifiedBlock block,
                                                   std::unique_ptr<ContextuallyVerifiedBlock> contextually_verified);
  CommitReceiver queue_checkpoint_verified_block(CheckpointVerifiedBlock block);
  // Ends the checkpoint mode when every sent checkpoint block is on disk and the chain they build is done;
  // true when it did.
  bool end_checkpoint_mode_if_done();
  void answer_pending_utxos(const norla_chain::transparent::BlockOutputMap& new_outputs);
  bool apply_block_resets();
  void apply_rejected_hashes();
  void send_ready_checkpoint_blocks();
  void send_ready_children(const BlockHash& parent);
  void check_children_of_finalized_block(const BlockHash& hash, Height height);
  void fail_checkpoint_queue(const BlockCommitError& error);
  void update_checkpoint_gauges(Height queued_height);
  ResponseFuture known_block(const BlockHash& hash);
  ResponseFuture await_utxo(const norla_chain::transparent::OutPoint& outpoint);
  ResponseFuture forward_read_request(Request request);
  ResponseFuture mining_candidate(request::SharedBlock block);
  void shutdown();
  // Stops the process when the cached chain follows outdated upgrade rules.
  void legacy_chain_check() const;

  std::unique_ptr<read::ReadStateService> read_;
  // The task that publishes the last checked mining candidate (null before the first).
  struct MiningCandidatePublisherTask;
  std::shared_ptr<MiningCandidatePublisherTask> mining_candidate_publisher_;
  std::shared_ptr<const platform::Clock> clock_;
  write::BlockWriteSenders senders_;
  std::unique_ptr<UnboundedReceiver<write::ResetToFinalizedTip>> reset_receiver_;
  std::unique_ptr<UnboundedReceiver<write::NonFinalizedOutcome>> rejected_hash_receiver_;
  std::shared_ptr<write::BlockWriteHandle> write_handle_;
  std::unique_ptr<DatabaseMetricsTask> metrics_task_;
  std::unordered_map<BlockHash, write::QueuedCheckpointBlock, BlockHashHasher> finalized_queue_;
  double finalized_queue_max_height_ = 0;
  BlockHash last_sent_finalized_hash_;
  std::optional<Height> next_checkpoint_height_;
  QueuedBlocks non_finalized_queue_;
  SentBlockLedger sent_hashes_;
  PendingUtxos pending_utxos_;
  std::chrono::steady_clock::time_point last_prune_;
  Height max_checkpoint_height_;
  Height utxo_lookahead_height_;
  norla_chain::parameters::Network network_;
  bool shut_down_ = false;
};

}  // namespace norla_state::service
