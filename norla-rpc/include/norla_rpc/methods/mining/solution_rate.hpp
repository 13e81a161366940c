#pragma once
// getnetworksolps (and its legacy name getnetworkhashps) and getmininginfo: the mean Equihash solution rate
// over recent blocks as the state computes it, and the miner-facing summary of the best tip.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/types/node_results.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/read.hpp"
#include "platform/result.hpp"

namespace norla_state::service::chain_tip {
class LatestTipWatcher;
}

namespace norla_rpc {

inline constexpr std::int32_t kDefaultSolutionRateBlocks = 120;

// What the three methods read: the read state service, and the latest chain tip's height and the number
// of transactions in the tip block (0 without a tip).
struct MiningInfoSources {
  std::function<norla_state::service::read::ReadResult<norla_state::response::ReadResponse>(norla_state::ReadRequest)> read;
  std::function<std::optional<std::uint32_t>()> tip_height;
  std::function<std::size_t()> tip_transaction_count;
};

MiningInfoSources mining_info_sources(const norla_state::service::read::ReadStateService& read_state,
                                      const norla_state::service::chain_tip::LatestTipWatcher& latest_chain_tip);

// `num_blocks` absent gives 120; zero or below uses the averaging window of the end height. `height` below
// zero or absent ends the window at the tip.
[[nodiscard]] platform::Result<std::uint64_t, RpcError> get_network_sol_ps(const MiningInfoSources& sources,
                                                                          std::optional<std::int32_t> num_blocks,
                                                                          std::optional<std::int32_t> height);

[[nodiscard]] platform::Result<GetMiningInfoResponse, RpcError> get_mining_info(
    const norla_chain::parameters::Network& network, const MiningInfoSources& sources);

}  // namespace norla_rpc
