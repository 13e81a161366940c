#pragma once
// z_gettreestate and z_getsubtreesbyindex: the note commitment trees of the Velmont, Tesmara and Harvenel
// pools after one block, and the roots of completed 2^16-leaf subtrees of one pool, read from the
// read-state service. Light wallets start scanning from these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/block/hash.hpp"
#include "norla_rpc/envelope.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/address/read_call.hpp"
#include "norla_rpc/methods/types/block_results.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

// The results are the records of types/block_results.hpp: a pool before its upgrade has no root and no
// state ({"commitments": {}}), and the Harvenel key is present only once its upgrade is active.

// `tip`: the latest chain tip's best height, for negative selectors (none before the first block).
[[nodiscard]] platform::Result<GetTreestateResponse, ErrorObject> z_get_treestate(
    const ReadStateCall& read, const norla_chain::parameters::Network& network,
    std::optional<norla_chain::block::Height> tip, std::string_view hash_or_height);

[[nodiscard]] platform::Result<GetSubtreesByIndexResponse, ErrorObject> z_get_subtrees_by_index(
    const ReadStateCall& read, std::string_view pool, std::uint16_t start_index, std::optional<std::uint16_t> limit);

}  // namespace norla_rpc
