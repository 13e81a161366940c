#pragma once
// The send checks' broadcast over the node client: `sendrawtransaction` through `ValidatorRpcClient`. The
// failure handed back is the node client's own source text; the send check writes the chain-backend
// rendering around it once.
#include <cstdint>
#include <memory>
#include <string_view>

#include "kirrow_chain/validator_rpc.hpp"
#include "verify_and_broadcast.hpp"

namespace kirrow_core::payments {

Broadcaster node_broadcaster(std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client, bool pinned_brelm_chain);

// Whether the node's error answer (`code`, `text`) to `sendrawtransaction` refuses the transaction for good.
// Every error answer does, except those that say the node already holds the transaction, that it cannot
// take transactions just now, or that the call itself was wrong: after those the transaction may still be
// mined.
bool node_refused_for_good(std::int32_t code, std::string_view text);

}  // namespace kirrow_core::payments
