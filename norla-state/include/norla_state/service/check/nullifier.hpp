#pragma once
// No nullifier of a block repeats one that is already final.
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "platform/result.hpp"

namespace norla_state::service::check {

[[nodiscard]] platform::Status<ValidateContextError> no_duplicates_in_finalized_chain(
    const SemanticallyVerifiedBlock& prepared, const finalized_state::FinalizedDatabase& finalized);

}  // namespace norla_state::service::check
