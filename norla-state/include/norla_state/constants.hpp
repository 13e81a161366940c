#pragma once
// Small operations of the state that the block write task relies on.
#include <memory>

#include "norla_state/service/non_finalized_state/rebind.hpp"

namespace norla_state {

// Moves the slot's chain into `destination` when it can take `block` as its new tip in place of
// `candidate`; otherwise slot and destination stay as they are. The slot's write lock is held across the
// test and the move.
void take_rebind_candidate(service::non_finalized_state::RebindCandidateSlot& slot, const ContextuallyVerifiedBlock& block,
                           const service::non_finalized_state::Chain& candidate,
                           std::shared_ptr<const service::non_finalized_state::Chain>& destination);

}  // namespace norla_state
