#pragma once
// The node's rules for the two fee-paying zAVI envelopes. The rules themselves are shared with the session
// engine (brelm_zavi's utxo transfer, the token library's private-pool rule) so both hold the same state.
#include "norla_state/zavi/block_state.hpp"

namespace norla_state::zavi {

// Utxo transfers, and private-pool operations with their proofs checked by the token library's cached
// verifier and the tree grown from the pool's frontier.
ZaviBlockRules node_zavi_block_rules();

}  // namespace norla_state::zavi
