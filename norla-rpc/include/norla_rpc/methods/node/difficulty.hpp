#pragma once
// The proof-of-work difficulty of the next block, as a multiple of the network's minimum difficulty, and
// the standard fee per logical action.
#include <cstdint>
#include <functional>
#include <optional>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/address/read_call.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/types/get_block_template/parameters.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/read.hpp"

namespace norla_rpc {

ReadStateCall read_state_call(const norla_state::service::read::ReadStateService& read_state);

// Asks the read state for its chain information. A failed request answers code 0 with its text, or, with
// `should_use_default`, the network's limit taken shifted right by 128 bits; an expected difficulty that
// does not expand answers 0.0.
[[nodiscard]] RpcResult<double> chain_tip_difficulty(const norla_chain::parameters::Network& network,
                                                     const ReadStateCall& read_state, bool should_use_default);
[[nodiscard]] RpcResult<double> chain_tip_difficulty(const norla_chain::parameters::Network& network,
                                                     const norla_state::service::read::ReadStateService& read_state,
                                                     bool should_use_default);

inline constexpr std::uint32_t kStandardFeeLowerHeight = 3'590'000;
// For the block after the best tip (height 0 without a tip): 1000 drib on every configured network and from
// the lower-fee height on the main network, 5000 drib before it. -1 when the tip is at the largest height.
[[nodiscard]] RpcResult<StandardFeeEstimate> standard_fee(const norla_chain::parameters::Network& network,
                                                          std::optional<std::uint32_t> tip_height);

}  // namespace norla_rpc
