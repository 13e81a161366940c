#pragma once
// Transparent spends of a block against the chain it extends: every input spends an existing, unspent,
// mature output exactly once, and no transaction spends more than it has.
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "platform/result.hpp"

namespace norla_state::service::check {

// The outputs the block spends, outpoint by outpoint. `chain` may be null (only the finalized state).
[[nodiscard]] platform::Result<norla_chain::transparent::BlockOutputMap, ValidateContextError> transparent_spend_check(
    const SemanticallyVerifiedBlock& prepared, const non_finalized_state::Chain* chain,
    const finalized_state::FinalizedDatabase& finalized);

// The coinbase rules for one spend; `spend_restriction_allows_coinbase` is true when the spending
// transaction may spend coinbase outputs.
[[nodiscard]] platform::Status<ValidateContextError> transparent_coinbase_spend_check(
    const norla_chain::transparent::OutPoint& outpoint, bool spend_restriction_allows_coinbase, Height spend_height,
    const norla_chain::transparent::Utxo& spent);

}  // namespace norla_state::service::check
