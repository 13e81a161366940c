#pragma once
// invalidateblock and reconsiderblock: thin requests to the state service, which decides what is removed
// and what is restored.
#include <string_view>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

// -8 with the hash parse error for a text that is not 64 hex digits; -1 with the state's error text.
[[nodiscard]] platform::Status<RpcError> invalidate_block(norla_consensus::StateService& state, std::string_view block_hash);

// The restored hashes in the state's order.
[[nodiscard]] platform::Result<std::vector<norla_chain::block::Hash>, RpcError> reconsider_block(
    norla_consensus::StateService& state, std::string_view block_hash);

// Each hash as an array of its 32 bytes in internal order (not the hex text other methods use).
void write_reconsidered_hashes(JsonWriter& w, const std::vector<norla_chain::block::Hash>& hashes);

}  // namespace norla_rpc
