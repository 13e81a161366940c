#pragma once
// Handing the wallet's own unsent transactions to the node again at start. A send records its transaction
// before broadcasting it; a crash (or an unreachable node) in between leaves it stored but unknown to the
// node, with its inputs held until it expires. Once the wallet knows the tip, every such transaction that
// the node does not hold goes out again through the send path's broadcaster.
#include <cstddef>
#include <stop_token>

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_core/database/database.hpp"
#include "verify_and_broadcast.hpp"

namespace kirrow_core::payments {

struct RebroadcastSummary {
  std::size_t pending = 0;  // stored, unmined, unexpired, not refused
  std::size_t known = 0;    // the node holds it already (mempool or a block)
  std::size_t sent = 0;     // the node took it
  std::size_t refused = 0;  // the node refused it for good; recorded, its inputs released
  std::size_t kept = 0;     // no usable answer: kept for the next start
  friend bool operator==(const RebroadcastSummary&, const RebroadcastSummary&) = default;
};

// Logs one INFO line per transaction handed over, and a summary when anything was pending. Never fails:
// what cannot be done now (the node or the store unavailable) is logged and left for the next start, and so
// is what is left when `stop` is asked for.
RebroadcastSummary rebroadcast_unsent(database::DbConnection& conn, const kirrow_chain::ChainBackend& chain,
                                      const Broadcaster& send, const std::stop_token& stop);

}  // namespace kirrow_core::payments
