#pragma once
// The state service's two block ledgers:
//
// - `QueuedBlocks`: semantically verified blocks waiting for their parent to be sent to the block write
//   task, bounded by count and estimated memory, with the outputs they create so output waiters can be
//   answered before the blocks are committed;
// - `SentBlockLedger`: the blocks already sent to the block write task that may not be committed yet, with
//   the outputs they created, pruned as the finalized tip advances.
//
// Both belong to the state service's request path and take no locks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_state/checkpoint_verified_block.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/commit_error.hpp"
#include "norla_state/service/oneshot.hpp"
#include "platform/result.hpp"

namespace norla_state::service {

using OutPoint = norla_chain::transparent::OutPoint;
using OutPointHasher = norla_chain::transparent::OutPointHasher;
using Utxo = norla_chain::transparent::Utxo;

struct BlockHashHasher {
  std::size_t operator()(const BlockHash& h) const noexcept {
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::size_t>(h.bytes[i]) << (8 * i);
    return v;
  }
};

// The answer a commit requester waits for: the committed block's hash or why it was refused.
using CommitResult = platform::Result<BlockHash, BlockCommitError>;
using CommitResponder = OneshotSender<CommitResult>;
using CommitReceiver = OneshotReceiver<CommitResult>;

// Answers a requester; a requester that went away is ignored.
inline void answer(CommitResponder& responder, CommitResult result) { (void)responder.send(std::move(result)); }

inline constexpr std::size_t MAX_QUEUED_BLOCKS = 1000;
inline constexpr std::size_t MAX_QUEUED_BYTES = 335'544'320;
// How long a block may wait for its parent. Its requesters (the syncer, gossip, submitblock) give up after
// 480 s of verification, and without this bound nothing answered a block whose parent never came until the
// finalized tip passed it or the queue filled: on a young chain that is never.
inline constexpr std::chrono::seconds MAX_PARENT_WAIT{300};

struct QueuedBlock {
  SemanticallyVerifiedBlock block;
  CommitResponder responder;
  // Present only for a block that arrived already contextually verified.
  std::unique_ptr<ContextuallyVerifiedBlock> contextually_verified;
  std::size_t estimated_bytes = 0;
  // When the block entered the queue; a block put back keeps its first time.
  std::chrono::steady_clock::time_point queued_at{};
};

// The memory charged for a queued block: its own estimate plus the copies of its outputs kept by the queue.
std::size_t queued_block_estimated_bytes(const SemanticallyVerifiedBlock& block);

class QueuedBlocks {
 public:
  // Adds the block; a hash already queued drops the new entry (its requester sees a closed channel).
  // Limits are not checked here: run `enforce_queue_limits` afterwards.
  void queue(QueuedBlock entry);
  bool has(const BlockHash& hash) const;
  bool has_queued_children(const BlockHash& parent) const;
  // Every queued block naming `parent` as its parent, in no particular order.
  std::vector<QueuedBlock> dequeue_children(const BlockHash& parent);
  std::optional<QueuedBlock> take_queued_block(const BlockHash& hash);
  void drop_contextually_verified(const BlockHash& hash);
  // Removes every block at or below the finalized tip, answering each `Duplicate` at its height in the
  // finalized state.
  void prune_by_height(Height finalized_tip_height);
  // Evicts blocks until within the limits, abandoned leaves first (highest first), else the highest block;
  // each evicted requester gets `OrphanQueueFull`.
  void enforce_queue_limits();
  // Removes every block queued at or before `cutoff`, answering each `OrphanExpired`; returns how many.
  std::size_t expire_waiting_since(std::chrono::steady_clock::time_point cutoff);
  std::optional<Utxo> queued_utxo(const OutPoint& outpoint) const;
  // Empties the queue, answering every block with `error`.
  void fail_non_finalized_queue(const BlockCommitError& error);

  std::size_t len() const noexcept { return blocks_.size(); }
  std::size_t estimated_bytes() const noexcept { return estimated_bytes_; }
  std::optional<Height> min_height() const;
  std::optional<Height> max_height() const;
  std::vector<BlockHash> parent_hashes() const;
  // Checks every invariant (for tests): one entry per index, no empty sets, sums and counts exact.
  bool invariants_hold() const;

 private:
  QueuedBlock remove_queued_block(const BlockHash& hash);
  void update_queue_metrics() const;
  bool over_limits() const noexcept { return blocks_.size() > MAX_QUEUED_BLOCKS || estimated_bytes_ > MAX_QUEUED_BYTES; }

  std::unordered_map<BlockHash, QueuedBlock, BlockHashHasher> blocks_;
  std::unordered_map<BlockHash, std::unordered_set<BlockHash, BlockHashHasher>, BlockHashHasher> children_by_parent_;
  std::map<Height, std::unordered_set<BlockHash, BlockHashHasher>> hashes_by_height_;
  std::unordered_map<OutPoint, std::pair<Utxo, std::size_t>, OutPointHasher> queued_utxos_;
  std::multimap<std::chrono::steady_clock::time_point, BlockHash> by_age_;
  std::size_t estimated_bytes_ = 0;
};

// The blocks sent to the block write task and the outputs they created.
class SentBlockLedger {
 public:
  explicit SentBlockLedger(bool can_fork_at_sent_hashes = false) : can_fork_(can_fork_at_sent_hashes) {}

  // A ledger holding the blocks restored into the non-finalized state (each chain's blocks in ascending
  // height, chain after chain), which count as sent; their outputs are not tracked. Forking at sent hashes
  // is allowed when at least one block was entered.
  static SentBlockLedger from_restored_blocks(const std::vector<std::pair<BlockHash, Height>>& blocks);

  bool is_sent(const BlockHash& hash) const { return sent_outputs_.contains(hash); }
  bool allows_fork_at(const BlockHash& hash) const { return can_fork_ && is_sent(hash); }
  bool can_fork_at_sent_hashes() const noexcept { return can_fork_; }

  void record_sent_block(const SemanticallyVerifiedBlock& block);
  void record_sent_checkpoint_block(const CheckpointVerifiedBlock& block) { record_sent_block(block.block); }
  // Starts a new batch when the current one holds anything.
  void close_batch();
  // Closes the batch, then forgets every block at or below `height` with its outputs.
  void prune_sent_by_height(Height height);
  // The block stays recorded as sent; its outputs are released.
  void release_committed_outputs(const BlockHash& hash);
  void forget_rejected_hashes(const std::vector<BlockHash>& hashes);
  std::optional<Utxo> sent_utxo(const OutPoint& outpoint) const;
  std::optional<Height> max_sent_height() const;

  // Read-back for tests and metrics.
  std::size_t batch_count() const noexcept { return batches_.size() + 1; }
  std::size_t entry_count() const noexcept { return entries_; }
  std::size_t known_output_count() const noexcept { return known_outputs_.size(); }
  std::size_t output_refcount(const OutPoint& outpoint) const;
  std::size_t sent_output_list_len(const BlockHash& hash) const;
  std::size_t sent_hash_count() const noexcept { return sent_outputs_.size(); }

 private:
  using Batch = std::deque<std::pair<BlockHash, Height>>;
  // A finished batch with the heights of its first and last entry beside it (when it holds any), so that a
  // prune passes over the batches it leaves alone without reading their entries. The entries are held apart:
  // moving a batch (when emptied ones leave the list) then moves a pointer, where a moved double-ended queue
  // allocates a new one in its place.
  struct ClosedBatch {
    Height first, last;
    std::unique_ptr<Batch> entries;
  };
  void release_outputs(const std::vector<OutPoint>& outpoints);
  void update_cache_metrics() const;
  // The lowest first and highest last height of the closed batches, from a walk over them.
  void rebound_closed_batches();

  std::vector<ClosedBatch> batches_;
  Batch current_batch_;
  // Kept as the batches change, so that the gauges a syncing node sets for every block need no walk.
  std::size_t entries_ = 0;
  std::optional<Height> closed_lo_, closed_hi_;
  std::unordered_map<BlockHash, std::vector<OutPoint>, BlockHashHasher> sent_outputs_;
  std::unordered_map<OutPoint, std::pair<Utxo, std::size_t>, OutPointHasher> known_outputs_;
  bool can_fork_ = false;
};

}  // namespace norla_state::service
