#pragma once
// The blocks the follower sets aside to follow the node's best tip where no new block brings it
// (`invalidateblock`, `reconsiderblock`, a branch the node now prefers). They are kept as the
// non-finalized state's invalidated runs: each run is the blocks one cut removed, from the cut up to the
// tip of the chain it was cut from, and comes back whole. A run can rest on the blocks of another run (the
// node went down again below an earlier cut), so bringing a block back means bringing back every run
// under it, the lowest first.
#include <cstddef>
#include <optional>
#include <string>

#include "norla_chain/block/hash.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"

namespace kirrow_chain::follow {

// Whether `hash` is among the set-aside blocks.
bool held_aside(const norla_state::service::non_finalized_state::NonFinalizedState& state,
                const norla_chain::block::Hash& hash);

// Makes the best chain end at `hash`, a block a chain of `state` holds, by setting aside the best chain's
// blocks above the last one it shares with `hash`'s chain, one run per cut; repeated while another chain
// is best. False when nothing was set aside.
bool set_aside_above(norla_state::service::non_finalized_state::NonFinalizedState& state,
                     const norla_chain::block::Hash& hash);

struct RestoreOutcome {
  std::size_t runs = 0;              // the runs brought back
  std::optional<std::string> error;  // why the rest could not come back
};

// Brings back the set-aside run holding `hash` together with every set-aside run it rests on, lowest first,
// until the runs rest on a chain of `state` or on the finalized tip of `finalized`. Nothing is brought back
// when some block under `hash` is neither held nor set aside; a run that fails to come back stops the
// restoring, and the runs restored before it stay.
RestoreOutcome restore_set_aside(norla_state::service::non_finalized_state::NonFinalizedState& state,
                                 const norla_state::service::finalized_state::FinalizedDatabase& finalized,
                                 const norla_chain::block::Hash& hash);

struct EndOutcome {
  bool changed = false;                      // blocks were set aside or brought back
  std::optional<std::string> restore_error;  // why set-aside blocks under the tip could not come back
};

// Makes the best chain end at `hash`, a block `state` holds in a chain or among its set-aside blocks: the
// set-aside runs under it come back (`restore_set_aside`), then the best chain's blocks that are not
// `hash` or its ancestors are set aside (`set_aside_above`).
EndOutcome end_best_chain_at(norla_state::service::non_finalized_state::NonFinalizedState& state,
                             const norla_state::service::finalized_state::FinalizedDatabase& finalized,
                             const norla_chain::block::Hash& hash);

}  // namespace kirrow_chain::follow
