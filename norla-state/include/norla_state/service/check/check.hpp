#pragma once
// The contextual checks a semantically verified block passes against the chain it extends before it may
// enter the non-finalized state: height, time and difficulty, and the chain history commitment. They read
// the finalized state and a non-finalized chain and change nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/check/difficulty.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norla_state::service::check {

inline constexpr const char* kCheckTarget = "norla_state::service::check";

using FinalizedDatabase = finalized_state::FinalizedDatabase;
using non_finalized_state::BlockHash;
using non_finalized_state::Chain;
using non_finalized_state::NonFinalizedState;

// The recent-chain context of a block whose parent is `parent_hash`: through the non-finalized chain that
// holds the parent, then the finalized state; at most `limit` items, the parent first.
std::vector<ContextItem> recent_chain_context(const BlockHash& parent_hash, const Chain* chain,
                                              const FinalizedDatabase& finalized, std::size_t limit);

// Height, time, difficulty, then the finalized nullifiers. The network is the non-finalized state's.
[[nodiscard]] platform::Status<ValidateContextError> block_is_valid_for_recent_chain(
    const SemanticallyVerifiedBlock& prepared, const FinalizedDatabase& finalized,
    const NonFinalizedState& non_finalized);

// The header's chain history commitment against the parent's history tree (none: no tree).
[[nodiscard]] platform::Status<ValidateContextError> block_commitment_is_valid_for_chain_history(
    const norla_chain::block::Block& block, const norla_chain::parameters::Network& network,
    const norla_chain::history_tree::HistoryTree* parent_history_tree);

// Swaps the block of a record being verified, recomputing its hash and stamping its received time.
void replace_verified_block(ContextuallyVerifiedBlock& record, std::shared_ptr<const norla_chain::block::Block> block,
                            std::chrono::steady_clock::time_point received_time);

// Walks stored blocks from the tip backwards, refusing a chain stored under outdated upgrade rules. The walk
// yields blocks (none when it runs out) or the stored block it could not read.
using StoredBlockWalk = std::function<
    platform::Result<std::shared_ptr<const norla_chain::block::Block>, finalized_state::BlockBodyError>()>;
namespace legacy_chain_error {
// No transaction in the last `checked` blocks below the tip names an upgrade.
struct NoRecentTransactions {
  static constexpr std::string_view kName = "NoRecentTransactions";
  std::size_t checked = 0;
  std::uint32_t tip_height = 0;
  std::string message() const {
    return "could not find any transactions in recent blocks: checked " + std::to_string(checked) +
           " blocks back from " + std::to_string(tip_height);
  }
  std::string debug() const {
    return "NoRecentTransactions { checked: " + std::to_string(checked) +
           ", tip_height: " + std::to_string(tip_height) + " }";
  }
};
struct InconsistentUpgrade {
  static constexpr std::string_view kName = "InconsistentUpgrade";
  norla_chain::block::BlockError error = norla_chain::block::BlockError::WrongTransactionConsensusBranchId;
  std::string message() const {
    return std::string("inconsistent network upgrade found in transaction: ") +
           norla_chain::block::block_error_message(error);
  }
};
// The walk could not read a stored block.
struct Walk {
  static constexpr std::string_view kName = "Walk";
  finalized_state::BlockBodyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Walk(\"" + error.message() + "\")"; }
};
}  // namespace legacy_chain_error
using LegacyChainError = platform::ErrorKinds<legacy_chain_error::NoRecentTransactions,
                                              legacy_chain_error::InconsistentUpgrade, legacy_chain_error::Walk>;
[[nodiscard]] platform::Status<LegacyChainError> legacy_chain_check(Height nu5_activation_height,
                                                                    const StoredBlockWalk& walk,
                                                                    const norla_chain::parameters::Network& network,
                                                                    std::size_t max_legacy_chain_blocks);

}  // namespace norla_state::service::check
