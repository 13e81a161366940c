#pragma once
// getblocksubsidy: how the block subsidy at a height is divided between the miner, the founders, the funding
// streams and the lockbox. Before the NSM reissuance height the amounts follow from the height alone; from
// it on they depend on the parent block's value pools, which the caller reads from the state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/types/node_results.hpp"
#include "norla_state/block_info.hpp"
#include "norla_state/service/read.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

// The state's record of the block at a height: none when the state does not hold it; errors are the read
// service's.
using BlockInfoSource = std::function<norla_state::service::read::ReadResult<std::optional<norla_state::BlockInfo>>(
    std::uint32_t height)>;

// The read service's BlockInfo request by height.
BlockInfoSource read_state_block_info(const norla_state::service::read::ReadStateService& read_state);

// `height` is the caller's parameter; `best_tip_height` the latest chain tip's height, none before the first.
[[nodiscard]] platform::Result<GetBlockSubsidyResponse, RpcError> get_block_subsidy(
    const norla_chain::parameters::Network& network, std::optional<std::uint32_t> height,
    std::optional<std::uint32_t> best_tip_height, const BlockInfoSource& block_info);

}  // namespace norla_rpc
