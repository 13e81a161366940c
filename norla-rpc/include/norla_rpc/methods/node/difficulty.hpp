#pragma once
// The proof-of-work difficulty of the next block, as a multiple of the network's minimum difficulty.
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_state/service/read.hpp"

namespace norla_rpc {

// Asks the read state for its chain information. A failed request answers code 0 with its text, or, with
// `should_use_default`, the network's limit taken shifted right by 128 bits; an expected difficulty that
// does not expand answers 0.0.
[[nodiscard]] RpcResult<double> chain_tip_difficulty(const norla_chain::parameters::Network& network,
                                                     const norla_state::service::read::ReadStateService& read_state,
                                                     bool should_use_default);

}  // namespace norla_rpc
