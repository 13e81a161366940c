#pragma once
// The proof-of-work limit of a network and the difficulty number shown to people.
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/work/difficulty.hpp"

namespace norla_chain::work {

// A configured network's stored limit as it is; the main network's built-in limit.
ExpandedDifficulty target_difficulty_limit(const parameters::Network& network);
// How many times harder than the network's limit a compact target is.
double relative_difficulty(CompactDifficulty compact, const parameters::Network& network);

}  // namespace norla_chain::work
