#pragma once
// No nullifier of a block repeats one that is already final; none of an unmined transaction's nullifiers is
// already revealed in the best chain or the finalized state.
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "platform/result.hpp"

namespace norla_state::service::non_finalized_state {
class Chain;
}

namespace norla_state::service::check {

// Pool by pool (Mulvec, Velmont, Tesmara, Harvenel), each nullifier first in the best chain (when given)
// and then in the finalized state; the first one found is reported with the pool's duplicate error. Only
// reads: the best chain is a shared chain the write task never changes in place.
[[nodiscard]] platform::Status<ValidateContextError> transaction_nullifiers_unrevealed(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* best_chain,
    const norla_chain::transaction::Transaction& transaction);

[[nodiscard]] platform::Status<ValidateContextError> no_duplicates_in_finalized_chain(
    const SemanticallyVerifiedBlock& prepared, const finalized_state::FinalizedDatabase& finalized);

}  // namespace norla_state::service::check
