/*
 * Hands the chain held in a slot to the caller if can_rebind_tip accepts it, testing and emptying
 * the slot under one writer lock; otherwise the slot and the destination stay as they were.
 */
#include "norla_state/constants.hpp"
#include "platform/thread_annotations.hpp"

#include <mutex>

namespace norla_state {

void take_rebind_candidate(service::non_finalized_state::RebindCandidateSlot& slot, const ContextuallyVerifiedBlock& block,
                           const service::non_finalized_state::Chain& candidate,
                           std::shared_ptr<const service::non_finalized_state::Chain>& destination) {
  platform::WriterLock lock(slot.lock);
  if (slot.chain && service::non_finalized_state::can_rebind_tip(*slot.chain, block, candidate)) {
    destination = std::move(slot.chain);
    slot.chain.reset();
  }
}

}  // namespace norla_state
