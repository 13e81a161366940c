#pragma once
// Recognising the peer's answer to the connection's one outstanding request. The wire has no request ids:
// each handler decides, message by message, whether a message completes its request, contributes to it, or
// is no answer (and goes back to be handled as unsolicited).
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norla_network/peer/compact_relay.hpp"
#include "norla_network/peer/error.hpp"
#include "norla_network/protocol/internal/request.hpp"

namespace norla_network {

using LocalResult = platform::Result<NetworkResponse, PeerError>;


namespace handler {
struct Finished {
  LocalResult result;
};
struct Ping {
  Nonce nonce = 0;
  Instant ping_sent_at;
};
struct Peers {};
struct FindBlocks {};
struct FindHeaders {};
struct BlocksByHash {
  std::vector<BlockHash> pending_hashes;  // a set
  std::vector<std::shared_ptr<const norla_chain::block::Block>> blocks;
  std::size_t received_bytes = 0;
};
struct CompactBlock {
  Reconstruction reconstruction;
  RelayPermit permit;
  Instant deadline;   // of the whole fetch, full-block fallback included
  Instant answer_by;  // of the wait for blocktxn, as the codec was told
};
struct TransactionsById {
  std::vector<UnminedId> pending_ids;  // a set
  std::vector<UnminedTx> transactions;
};
struct MempoolTransactionIds {};
}  // namespace handler

using ResponseHandler =
    std::variant<handler::Finished, handler::Ping, handler::Peers, handler::FindBlocks, handler::FindHeaders,
                 handler::BlocksByHash, handler::CompactBlock, handler::TransactionsById, handler::MempoolTransactionIds>;

// A multi-block answer stops once the blocks received while others were outstanding pass this many bytes.
inline constexpr std::size_t MULTI_BLOCK_BYTE_LIMIT = 1'000'000;
inline constexpr std::size_t MAX_FIND_BLOCK_HASHES = 500;
inline constexpr std::size_t ADDR_CACHE_LIMIT = 1000;
inline constexpr std::size_t PEERS_RESPONSE_DRAW = 37;

// "Ping", "BlocksByHash", ..., "Finished(Blocks)", "Finished(NotFoundResponse)", "Finished(Serialization)".
std::string handler_text(const ResponseHandler& h);

// Updates the handler; returns the message when it is not (wholly) an answer.
std::optional<Message> interpret_message(ResponseHandler& h, Message m, std::vector<MetaAddr>& cached_addrs,
                                         const Advertiser& attribution_addr, Instant now);

// Appends `fresh` to the cache, removes and returns a uniformly random selection of at most `take` entries,
// and keeps at most 1,000 of the rest in their order.
std::vector<MetaAddr> draw_cached_addrs(std::vector<MetaAddr>& cached_addrs, const std::vector<MetaAddr>* fresh,
                                        std::size_t take);

}  // namespace norla_network
