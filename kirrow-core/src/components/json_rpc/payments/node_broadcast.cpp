#include "node_broadcast.hpp"

namespace kirrow_core::payments {

Broadcaster node_broadcaster(std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client, bool pinned_brelm_chain) {
  return [client = std::move(client), pinned_brelm_chain](
             const dravo_primitives::Transaction& tx) -> platform::Result<platform::Unit, std::string> {
    auto sent = client->broadcast_transaction(tx.data(), pinned_brelm_chain);
    if (!sent.ok()) return platform::err(sent.error().source);
    return platform::Unit{};
  };
}

}  // namespace kirrow_core::payments
