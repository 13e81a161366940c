// Height, time, difficulty and chain history commitment checks of a block against its recent chain.
#include "norla_state/service/check/check.hpp"

#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_state/service/check/nullifier.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::check {

using norla_chain::block::Block;

// Checks a candidate block against the chain it extends, taking recent headers from an in-memory
// chain first and from the finalized database below that chain's root.
// block_is_valid_for_recent_chain gathers those headers newest first, confirms that the height
// follows the parent's, passes time and difficulty to the difficulty rules and ends with the
// finalized nullifier lookup. The commitment check stands apart and needs the history tree as it
// was after the parent block. legacy_chain_check walks stored blocks downward, looking for a
// recent v5 transaction. Bad blocks come back as errors, while broken preconditions panic.
std::vector<ContextItem> recent_chain_context(const BlockHash& parent_hash, const Chain* chain,
                                              const FinalizedDatabase& finalized, std::size_t limit) {
  std::vector<ContextItem> out;
  if (limit == 0) return out;
  std::optional<Height> next_finalized;
  if (chain != nullptr) {
    if (auto h = chain->height_of_hash(parent_hash)) {
      // From the parent down to the root.
      const auto first = chain->blocks.begin();
      // upper_bound gives the first entry above the parent, so stepping back before reading starts
      // at the parent and skips higher blocks of the same chain. With blocks 10 to 15 and the
      // parent at 12, the iterator starts at 13 and yields 12, 11, 10.
      for (auto it = chain->blocks.upper_bound(*h); it != first;) {
        --it;
        const auto& header = *it->second->block->header;
        out.emplace_back(header.difficulty_threshold, header.time);
        if (out.size() >= limit) return out;
      }
      // The finalized part resumes one block below the root. A root at height 0 has nothing below
      // it, and returning here keeps the subtraction from passing zero.
      const Height root = chain->non_finalized_root_height();
      if (root.value == 0) return out;
      next_finalized = Height(root.value - 1);
    }
  }
  // Also reached when a chain was given but does not hold the parent. A parent unknown here too
  // gives an empty list, which the caller reports as not ready.
  if (!next_finalized) {
    next_finalized = finalized.height_of_hash(parent_hash);
    if (!next_finalized) return out;
  }
  // The signed 64-bit counter lets the loop end after height 0; an unsigned one would wrap and
  // keep the condition true.
  for (std::int64_t h = next_finalized->value; h >= 0 && out.size() < limit; --h) {
    auto header = finalized.header_at(Height(static_cast<std::uint32_t>(h)));
    // Stopping at the first absent header keeps the list contiguous, which the index-based windows
    // depend on.
    if (!header) break;
    out.emplace_back(header->difficulty_threshold, header->time);
  }
  return out;
}

// The first failing check decides the error, so the order of steps fixes what a block with several
// faults reports.
platform::Status<ValidateContextError> block_is_valid_for_recent_chain(const SemanticallyVerifiedBlock& prepared,
                                                                       const FinalizedDatabase& finalized,
                                                                       const NonFinalizedState& non_finalized) {
  const auto& network = non_finalized.network();
  const BlockHash parent_hash = prepared.block->header->previous_block_hash;
  auto chain = non_finalized.find_chain(parent_hash);
  std::optional<Height> parent_height =
      chain ? chain->height_of_hash(parent_hash) : finalized.height_of_hash(parent_hash);
  auto tip = finalized.tip_height();
  if (!tip) platform::panic("finalized state must contain at least one block to do contextual validation");
  const platform::log::Span span = platform::log::info_span(kCheckTarget, "block_is_valid_for_recent_chain",
                                                            {platform::log::Field::empty("network")});
  if (span.is_enabled()) span.record({{"network", network.debug_string()}});
  platform::log::SpanGuard entered = span.enter();

  // Equal height is refused too: with the finalized tip at 100, a candidate at 100 is orphaned and
  // one at 101 goes on.
  if (prepared.height <= *tip) return platform::err(ValidateContextError::orphaned_block(prepared.height, *tip));

  // The older median starts one averaging window back and reads up to a median span from there, so
  // both lengths are needed. A window of 20 and a span of 10 would ask for 30 headers.
  const std::size_t limit = averaging_window(network, prepared.height) + POW_MEDIAN_BLOCK_SPAN;
  auto context = recent_chain_context(parent_hash, chain.get(), finalized, limit);
  if (context.empty()) {
    platform::log::warn(kCheckTarget, "state must contain parent block to do contextual validation",
                        {{"semantically_verified", prepared.hash.to_string()},
                         {"finalized_tip_height", std::to_string(tip->value)}});
    return platform::err(ValidateContextError::not_ready_to_be_committed());
  }
  if (!parent_height) platform::panic("a parent header has an indexed height");
  // At the top of the height range next() has no value, and the block is then reported as
  // non-sequential instead of being compared with a wrapped height.
  const auto next = parent_height->next();
  if (!next || *next != prepared.height)
    return platform::err(ValidateContextError::non_sequential_block(prepared.height, *parent_height));

  auto coinbase_height = prepared.block->coinbase_height();
  if (!coinbase_height) platform::panic("semantically valid blocks have a coinbase height");
  // Also guards the subtraction below, which takes one from this height to get the parent's.
  if (coinbase_height->value == 0) platform::panic("contextual validation is never run on the genesis block");
  auto ctx = DifficultyAdjustmentContext::from_block(*prepared.block->header, Height(coinbase_height->value - 1),
                                                     network, context);
  auto st = check_block_time_and_difficulty(prepared.block->header->difficulty_threshold, std::move(ctx));
  if (!st.ok()) return st;
  // Leaves this span first, because the nullifier check enters a span of its own.
  entered.leave();
  return no_duplicates_in_finalized_chain(prepared, finalized);
}

// A null parent tree and a tree without a root are treated alike, as no root. That passes only for
// the kinds that need no history and for the block at the Lunderset activation height.
platform::Status<ValidateContextError> block_commitment_is_valid_for_chain_history(
    const Block& block, const norla_chain::parameters::Network& network,
    const norla_chain::history_tree::HistoryTree* parent_history_tree) {
  const platform::log::Span span = platform::log::info_span(kCheckTarget, "block_commitment_is_valid_for_chain_history",
                                                            {platform::log::Field::empty("network")});
  if (span.is_enabled()) span.record({{"network", network.debug_string()}});
  const platform::log::SpanGuard entered = span.enter();
  using CK = norla_chain::parameters::Commitment::Kind;
  using norla_chain::block::CommitmentError;
  auto commitment = norla_chain::block::block_commitment(block, network);
  if (!commitment.ok()) return platform::err(ValidateContextError::invalid_block_commitment(commitment.error()));
  const auto root = parent_history_tree ? parent_history_tree->root() : std::nullopt;
  switch (commitment->kind) {
    case CK::PreVelmontReserved:
    case CK::FinalVelmontRoot:
    // Nothing in these kinds is compared with the history tree, so they pass once the field has
    // parsed.
    case CK::ChainHistoryActivationReserved: return {};
    case CK::ChainHistoryRoot:
      if (!root)
        platform::panic("the history tree of the previous block must exist since the current block has a ChainHistoryRoot");
      if (*root != commitment->bytes)
        return platform::err(ValidateContextError::invalid_block_commitment(
            CommitmentError::invalid_chain_history_root(*root, commitment->bytes)));
      return {};
    case CK::ChainHistoryBlockTxAuthCommitment: {
      // Stays all zero when there is no previous root, and that value then goes into the expected
      // hash of the activation block.
      std::array<std::uint8_t, 32> history_root{};
      if (root) {
        history_root = *root;
      } else {
        const auto lunderset = norla_chain::parameters::network_upgrade_activation_height(
            norla_chain::parameters::NetworkUpgrade::Lunderset, network);
        const auto h = block.coinbase_height();
        if (!lunderset || !h || h->value != *lunderset)
          platform::panic("the history tree of the previous block must exist since the current block has a "
                          "ChainHistoryBlockTxAuthCommitment");
      }
      // The expected value covers both the parent's history root and this block's own authorizing
      // data, so a mismatch in either one fails the comparison.
      const auto auth = norla_chain::block::auth_data_root(block);
      const auto expected = norla_chain::block::block_commitments_hash(history_root, auth.bytes);
      if (expected != commitment->bytes)
        return platform::err(ValidateContextError::invalid_block_commitment(
            CommitmentError::invalid_chain_history_block_tx_auth_commitment(expected, commitment->bytes)));
      return {};
    }
  }
  return {};
}

void replace_verified_block(ContextuallyVerifiedBlock& record, std::shared_ptr<const Block> block,
                            std::chrono::steady_clock::time_point received_time) {
  // The hash must be read before the next line moves the pointer away, since block is null
  // afterwards.
  record.hash = block->hash();
  record.block = std::move(block);
  record.received_time = received_time;
}

// Succeeds when a v5 transaction is found, when the walk runs out or when it passes below the
// activation height. The walk must yield the tip first, because the first block's height is what
// the error reports as the tip.
platform::Status<LegacyChainError> legacy_chain_check(Height nu5_activation_height, const StoredBlockWalk& walk,
                                                      const norla_chain::parameters::Network& network,
                                                      std::size_t max_legacy_chain_blocks) {
  namespace lce = legacy_chain_error;
  std::optional<std::uint32_t> tip_height;
  for (std::size_t index = 0;; ++index) {
    auto next = walk();
    if (!next.ok()) return platform::err(LegacyChainError(lce::Walk{next.error()}));
    const auto& block = *next;
    if (!block) return {};
    const auto h = block->coinbase_height();
    if (!tip_height) tip_height = h ? h->value : 0;
    if (h && *h < nu5_activation_height) return {};
    // Tested after the activation height but before the transactions, so with a limit of 3 the
    // blocks at index 0, 1 and 2 are searched and index 3 fails, unless it lies below activation.
    if (index >= max_legacy_chain_blocks)
      return platform::err(LegacyChainError(lce::NoRecentTransactions{index, *tip_height}));
    // Runs before the search for a v5 transaction, so the block that ends the walk successfully
    // has been checked for consistency as well.
    auto consistent = norla_chain::block::check_transaction_network_upgrade_consistency(*block, network);
    if (!consistent.ok()) return platform::err(LegacyChainError(lce::InconsistentUpgrade{consistent.error()}));
    for (const auto& t : block->transactions)
      if (t->version().has_v5_layout()) return {};
  }
}

}  // namespace norla_state::service::check
