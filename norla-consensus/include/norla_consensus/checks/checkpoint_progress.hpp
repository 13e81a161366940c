#pragma once
// Pieces of the router and the checkpoint verifier: the highest checkpoint the router sends to the checkpoint
// verifier, and the checkpoint verifier's progress at start-up.
#include <memory>
#include <optional>
#include <utility>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"

namespace norla_consensus::checks {

// With `checkpoint_sync` the list's highest height; otherwise the lowest checkpoint at or above Worsel's
// activation minus one (a list ending below it stops start-up).
std::pair<std::shared_ptr<const norla_chain::parameters::CheckpointList>, norla_chain::block::Height>
choose_max_checkpoint_height(bool checkpoint_sync, const norla_chain::parameters::Network& network);

// From the state's tip; sets the verified and next-processing gauges for a tip below the last checkpoint.
CheckpointProgress initial_progress(const norla_chain::parameters::CheckpointList& list,
                                    std::optional<std::pair<norla_chain::block::Height, norla_chain::block::Hash>> tip);

}  // namespace norla_consensus::checks
