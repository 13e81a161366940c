#pragma once
// Tip rebinding: a block that differs from a kept chain's tip only in its nonce and solution replaces that
// tip in place, reusing every index of the chain.
#include <memory>
#include <shared_mutex>

#include "norla_state/service/non_finalized_state/chain.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service::non_finalized_state {

// The kept chain of the last validated block proposal, shared by the state service and the block write task.
struct RebindCandidateSlot {
  mutable platform::SharedMutex lock;
  std::shared_ptr<const Chain> chain GUARDED_BY(lock);
};

// Whether `block` can replace the tip of `kept`, where `candidate` is the chain the block would otherwise
// extend. No side effects.
bool can_rebind_tip(const Chain& kept, const ContextuallyVerifiedBlock& block, const Chain& candidate);
// Replaces the tip in place and returns the replaced block; on a history tree error the chain is unchanged.
[[nodiscard]] platform::Result<SharedCvb, ValidateContextError> rebind_tip(Chain& kept, ContextuallyVerifiedBlock block);
// Empties the slot when its chain's tip is below `height`.
void clear_rebind_candidate_if_behind(RebindCandidateSlot& slot, Height height);

}  // namespace norla_state::service::non_finalized_state
