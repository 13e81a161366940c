/*
 * Returns a gossiped item's id by reference into that item, from either variant alternative,
 * without copying.
 */
#include "norla_rpc/node/mempool_requests.hpp"

namespace norla_rpc::node::mempool {

const UnminedTxKey& gossiped_id(const GossipedTx& g) {
  if (const auto* k = std::get_if<UnminedTxKey>(&g)) return *k;
  return std::get<norla_chain::transaction::UnminedTx>(g).id;
}

}  // namespace norla_rpc::node::mempool
