#pragma once
// The send checks' broadcast over the node client: `sendrawtransaction` through `ValidatorRpcClient`. The
// failure handed back is the node client's own source text; the send check writes the chain-backend
// rendering around it once.
#include <memory>

#include "kirrow_chain/validator_rpc.hpp"
#include "verify_and_broadcast.hpp"

namespace kirrow_core::payments {

Broadcaster node_broadcaster(std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client, bool pinned_brelm_chain);

}  // namespace kirrow_core::payments
