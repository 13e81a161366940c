#pragma once
// Every chain of contextually verified blocks above the finalized tip: the best chain and its competing
// forks. Owned and changed by the block write task alone; readers get published copies, whose chains are
// shared by reference counting and copied before the writer changes them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "platform/result.hpp"

namespace norla_state::service::non_finalized_state {

using FinalizedDatabase = finalized_state::FinalizedDatabase;
using FinalizableBlock = finalized_state::FinalizableBlock;

struct InvalidateFailure {
  enum class Kind : std::uint8_t {
    ProcessingCheckpointedBlocks,
    SendInvalidateRequestFailed,
    InvalidateRequestDropped,
    BlockNotFound,
    OnlyChainRoot,
  };
  Kind kind = Kind::BlockNotFound;
  BlockHash hash;
  std::string message() const;
};

struct ReconsiderFailure {
  enum class Kind : std::uint8_t {
    MissingInvalidatedBlock,
    ParentChainNotFound,
    InvalidatedBlocksEmpty,
    CheckpointCommitInProgress,
    ReconsiderSendFailed,
    ReconsiderResponseDropped,
    ReplayFailed,
  };
  Kind kind = Kind::MissingInvalidatedBlock;
  BlockHash hash;
  std::optional<ValidateContextError> error;  // ReplayFailed
  std::string message() const;
};

// Orders shared chains by the chain order; the greatest is the best chain.
struct ChainOrder {
  bool operator()(const std::shared_ptr<const Chain>& a, const std::shared_ptr<const Chain>& b) const;
};
using ChainSet = std::set<std::shared_ptr<const Chain>, ChainOrder>;

// A block or a height.
struct HashOrHeight {
  std::optional<BlockHash> hash;
  std::optional<Height> height;
};

class NonFinalizedState {
 public:
  explicit NonFinalizedState(norla_chain::parameters::Network network);
  NonFinalizedState(const NonFinalizedState&) = default;
  NonFinalizedState& operator=(const NonFinalizedState&) = default;
  NonFinalizedState(NonFinalizedState&&) noexcept = default;
  NonFinalizedState& operator=(NonFinalizedState&&) noexcept = default;

  // ---- commits ----
  // A block whose parent is not the finalized tip.
  [[nodiscard]] platform::Status<ValidateContextError> commit_block(const SemanticallyVerifiedBlock& prepared,
                                                                    const FinalizedDatabase& finalized);
  // A block whose parent is the finalized tip.
  [[nodiscard]] platform::Status<ValidateContextError> commit_new_chain(const SemanticallyVerifiedBlock& prepared,
                                                                        const FinalizedDatabase& finalized);
  // Hands the best chain's root block over for finalization.
  FinalizableBlock finalize();

  // ---- invalidation ----
  [[nodiscard]] platform::Result<BlockHash, InvalidateFailure> invalidate_block(const BlockHash& hash);
  [[nodiscard]] platform::Result<std::vector<BlockHash>, ReconsiderFailure> reconsider_block(
      const BlockHash& hash, const FinalizedDatabase& finalized);

  // ---- internal steps, public for the block write task and tests ----
  [[nodiscard]] platform::Result<std::shared_ptr<const Chain>, ValidateContextError> parent_chain(
      const BlockHash& parent_hash) const;
  [[nodiscard]] platform::Result<std::shared_ptr<const Chain>, ValidateContextError> validate_and_commit(
      std::shared_ptr<const Chain>& chain, const SemanticallyVerifiedBlock& prepared,
      const FinalizedDatabase& finalized) const;
  using ChainFilter = std::function<bool(const Chain&)>;  // true: remove the chain
  void insert_with_fork_limit(std::shared_ptr<const Chain> chain, const ChainFilter& filter = nullptr);
  void update_metrics_for_committed_block(Height height, const BlockHash& hash) const;

  // ---- queries over all chains ----
  std::shared_ptr<const Chain> best_chain() const;
  bool any_chain_contains(const BlockHash& hash) const;
  std::shared_ptr<const Chain> take_chain_with_tip(const BlockHash& hash);
  std::optional<Utxo> any_chain_created_output(const OutPoint& outpoint) const;
  std::uint64_t index_entries() const;
  std::vector<BlockHash> take_evicted_block_hashes();
  static std::optional<Height> hash_or_height_to_height(const Chain& chain, const HashOrHeight& h);
  // The chains best first.
  std::vector<std::shared_ptr<const Chain>> chain_iter() const;
  // The chain (best first) that holds the hash.
  std::shared_ptr<const Chain> find_chain(const BlockHash& hash) const;
  std::size_t chain_count() const { return chain_set_.size(); }
  std::size_t max_forks() const;

  // ---- fields ----
  const norla_chain::parameters::Network& network() const { return network_; }
  const ChainSet& chain_set() const { return chain_set_; }
  const std::vector<std::pair<Height, std::shared_ptr<const std::vector<ContextuallyVerifiedBlock>>>>&
  invalidated_blocks() const {
    return invalidated_blocks_;
  }
  const std::vector<BlockHash>& evicted_block_hashes() const { return evicted_block_hashes_; }
  std::optional<std::uint64_t> max_index_entries;
  std::optional<PrecomputedTreeUpdate> precomputed_tree_update;
  bool should_count_metrics = true;
  // The zAVI rules of a block after its chain update, run on the production network only; set by the
  // state service (none: no zAVI check).
  using ZaviBlockCheck = std::function<platform::Status<ValidateContextError>(
      const FinalizedDatabase&, const Chain& updated_chain, Height height, const BlockHash& hash)>;
  ZaviBlockCheck zavi_block_check;

  // The state's own metrics helper (gauges of the chain set).
  void update_non_finalized_metrics() const;

  // The copy that readers get: the same shared chains, without the commit-time tree update and the
  // evicted hashes that are still to be reported.
  friend NonFinalizedState snapshot_copy(const NonFinalizedState& state);

  // A chain on the finalized tip with the finalized trees and pools, no blocks yet.
  std::shared_ptr<const Chain> new_chain_on_finalized_tip(const FinalizedDatabase& finalized) const;
  // The chain cut just below the block with that hash, and the removed blocks from it up to the tip.
  static std::optional<std::pair<Chain, std::vector<ContextuallyVerifiedBlock>>> invalidate_from(const Chain& chain,
                                                                                                 const BlockHash& hash);

 private:
  void insert_invalidated(Height height, std::shared_ptr<const std::vector<ContextuallyVerifiedBlock>> blocks);
  void keep_invalidated_at_or_above(Height height);

  // Insertion-ordered, one entry per invalidation: height of the first removed block -> the removed blocks,
  // ascending. Several entries may share a height (runs of different branches).
  std::vector<std::pair<Height, std::shared_ptr<const std::vector<ContextuallyVerifiedBlock>>>> invalidated_blocks_;
  std::vector<BlockHash> evicted_block_hashes_;
  ChainSet chain_set_;
  norla_chain::parameters::Network network_;
  // Created with the state, not used by it.
  std::shared_ptr<int> notification_channel_ = std::make_shared<int>(0);
};

NonFinalizedState snapshot_copy(const NonFinalizedState& state);

// The building of a contextually verified block from a prepared one and the outputs it spends.
[[nodiscard]] platform::Result<ContextuallyVerifiedBlock, ValidateContextError> with_spent_outputs(
    const SemanticallyVerifiedBlock& prepared, const norla_chain::transparent::BlockOutputMap& spent_outputs,
    norla_chain::Amount<norla_chain::NegativeAllowed> deferred_pool_balance_change,
    const norla_chain::parameters::Network& network, const ValuePools& chain_value_pools);

// Checks, then pushes: the block commitment and the Mulvec anchor checks beside the chain update. A chain
// that `chain` alone holds is extended in place, after the checks, and `chain` is left empty on success; on
// a refusal `chain` holds the chain as it was.
[[nodiscard]] platform::Result<std::shared_ptr<const Chain>, ValidateContextError> validate_and_update_parallel(
    std::shared_ptr<const Chain>& chain, ContextuallyVerifiedBlock block,
    const std::map<Bytes32, std::shared_ptr<const MulvecTree>>& mulvec_treestates,
    const PrecomputedTreeUpdate* precomputed);

}  // namespace norla_state::service::non_finalized_state
