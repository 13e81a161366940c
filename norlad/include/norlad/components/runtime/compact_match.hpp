#pragma once
// Matching a relayed compact block's short ids against the mempool: only unambiguous matches count, so a
// short id the block lists twice, or one that two different mempool ids share, is left for the peer to send.
#include <functional>
#include <span>

#include "norla_chain/transaction/unmined.hpp"
#include "norla_network/protocol/external/compact.hpp"
#include "norla_rpc/node/mempool_ids.hpp"

namespace norlad::components::runtime {

using MempoolIdSet = norla_rpc::node::mempool::UnminedTxKeySet;

// The mempool ids that stand for a short id of `block`, each once. Consumes `mempool`; the result does not
// depend on its order. Meant for the blocking pool: one SipHash per mempool id.
MempoolIdSet match_mempool_short_ids(const norla_network::CompactBlock& block, MempoolIdSet mempool);

// The same over a given short-id function (the block's SipHash keys above).
MempoolIdSet match_short_ids(std::span<const norla_network::ShortId> short_ids, MempoolIdSet mempool,
                             const std::function<norla_network::ShortId(const norla_chain::transaction::MempoolTxId&)>& short_id_of);

}  // namespace norlad::components::runtime
