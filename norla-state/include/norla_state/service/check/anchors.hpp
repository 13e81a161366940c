/*
 * Declares two routes for checking anchors. Velmont and Tesmara anchors are checked in one call
 * that reads the finalized state and a chain. Mulvec anchors take two steps: a fetch collects the
 * trees into a map keyed by 32 bytes, then a check works from that map alone. The fetch must
 * therefore run first, over the same transactions.
 */
#pragma once
// Shielded anchors of a block or of a mempool transaction: each names a note commitment tree root the chain
// really had.
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "platform/result.hpp"

namespace norla_state::service::check {

using MulvecTreestates = std::map<std::array<std::uint8_t, 32>, std::shared_ptr<const non_finalized_state::MulvecTree>>;

// The index and height are optional because a mempool transaction has no place in a block.
[[nodiscard]] platform::Status<ValidateContextError> tx_shielded_anchors_refer_to_final_treestates(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* chain,
    const norla_chain::transaction::Transaction& tx, const norla_chain::transaction::Hash& hash,
    std::optional<std::size_t> tx_index_in_block, std::optional<Height> height);
[[nodiscard]] platform::Status<ValidateContextError> block_velmont_tesmara_anchors_refer_to_final_treestates(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* chain,
    const SemanticallyVerifiedBlock& prepared);

// Adds to `out` instead of returning a new map, so one map can serve several transactions; a root
// used twice takes one entry. It returns no status, so a tree that was not found can only be
// reported by the later check.
void tx_fetch_mulvec_final_treestates(const finalized_state::FinalizedDatabase& finalized,
                                      const non_finalized_state::Chain* chain,
                                      const norla_chain::transaction::Transaction& tx, MulvecTreestates& out);
MulvecTreestates block_fetch_mulvec_final_treestates(const finalized_state::FinalizedDatabase& finalized,
                                                     const non_finalized_state::Chain* chain,
                                                     const SemanticallyVerifiedBlock& prepared);

// Has no access to the state: `treestates` must already hold what the fetch found for this
// transaction.
[[nodiscard]] platform::Status<ValidateContextError> tx_mulvec_anchors_refer_to_treestates(
    const MulvecTreestates& treestates, const norla_chain::transaction::Transaction& tx,
    const norla_chain::transaction::Hash& hash, std::optional<std::size_t> tx_index_in_block,
    std::optional<Height> height);
// `transaction_hashes` must be in block order, as in `SemanticallyVerifiedBlock`, to match the
// block's transactions.
[[nodiscard]] platform::Status<ValidateContextError> block_mulvec_anchors_refer_to_treestates(
    const MulvecTreestates& treestates, const norla_chain::block::Block& block,
    const std::vector<norla_chain::transaction::Hash>& transaction_hashes, Height height);

// Every anchor check of one mempool transaction.
[[nodiscard]] platform::Status<ValidateContextError> tx_anchors_refer_to_final_treestates(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* best_chain,
    const norla_chain::transaction::Transaction& tx, const norla_chain::transaction::Hash& hash);

}  // namespace norla_state::service::check
