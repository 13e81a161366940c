#pragma once
// Keeping the wallet's own unsent transactions on the node. A send records its transaction before
// broadcasting it; a crash, an unreachable node, a node restart (which empties its mempool) or a
// reorganisation (whose disconnected blocks the node drops) leaves it stored but unknown to the node, with
// its inputs held until it expires. Once the wallet knows the tip, every such transaction that the node
// does not hold goes out again through the send path's broadcaster: at start, and while the wallet runs
// after it reconnects to the node and after each new tip.
#include <cstddef>
#include <set>
#include <stop_token>
#include <string>

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_core/database/database.hpp"
#include "verify_and_broadcast.hpp"

namespace kirrow_core::payments {

struct RebroadcastSummary {
  std::size_t pending = 0;  // stored, unmined, unexpired, not refused
  std::size_t known = 0;    // the node holds it already (mempool or a block)
  std::size_t sent = 0;     // the node took it
  std::size_t refused = 0;  // the node refused it for good; recorded, its inputs released
  std::size_t kept = 0;     // no usable answer: kept for the next try
  friend bool operator==(const RebroadcastSummary&, const RebroadcastSummary&) = default;
};

// The start's pass. Logs one INFO line per transaction handed over, and a summary when anything was
// pending. Never fails: what cannot be done now (the node or the store unavailable) is logged and left for
// the next try, and so is what is left when `stop` is asked for.
RebroadcastSummary rebroadcast_unsent(const database::Database& db, const kirrow_chain::ChainBackend& chain,
                                      const Broadcaster& send, const std::stop_token& stop);

// What the running wallet's passes have logged: a transaction that cannot be handed over is warned about
// once, not after every block.
struct ResendLog {
  std::set<std::string> warned;  // display txids
};

// The running wallet's pass: the start's check and send, with one INFO line per transaction handed over
// and no summary.
RebroadcastSummary resend_unsent(const database::Database& db, const kirrow_chain::ChainBackend& chain,
                                 const Broadcaster& send, const std::stop_token& stop, ResendLog& log);

}  // namespace kirrow_core::payments
