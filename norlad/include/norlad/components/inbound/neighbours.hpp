#pragma once
// The services the inbound request service talks to, each behind a small interface that the node adapts
// (state service, mempool, address book, gossiped-block queue). Tests use fakes.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norla_network/protocol/internal/request.hpp"
#include "norla_rpc/node/mempool_ids.hpp"
#include "norla_state/response.hpp"
#include "platform/result.hpp"

namespace norlad::components::inbound {
using SizedBlock = norla_state::response::SizedBlock;
}

namespace norlad::components::inbound {

using norla_network::Advertiser;
using norla_network::BlockHash;
using norla_network::MetaAddr;
using norla_network::NetworkRequest;
using norla_network::NetworkResponse;
using norla_network::PeerSocketAddr;
using norla_network::UnminedId;
using norla_network::UnminedTx;

// Errors of the services Inbound calls pass through unchanged, as their display text.
using ServiceError = std::string;
using Answer = platform::Result<NetworkResponse, ServiceError>;

// The state service's block, hash and header queries.
class InboundState {
 public:
  virtual ~InboundState() = default;
  // The block with this hash, with its serialized size, or none when the state does not have it.
  [[nodiscard]] virtual platform::Result<std::optional<norla_state::response::SizedBlock>, ServiceError> block(
      const BlockHash& hash) = 0;
  [[nodiscard]] virtual platform::Result<std::vector<BlockHash>, ServiceError> find_block_hashes(
      const std::vector<BlockHash>& known_blocks, const std::optional<BlockHash>& stop) = 0;
  [[nodiscard]] virtual platform::Result<std::vector<norla_chain::block::CountedHeader>, ServiceError>
  find_block_headers(const std::vector<BlockHash>& known_blocks, const std::optional<BlockHash>& stop) = 0;
};

// One transaction handed to the mempool's download queue: an advertised id or a pushed transaction.
using GossipItem = std::variant<UnminedId, UnminedTx>;
using UnminedIdSet = norla_rpc::node::mempool::UnminedTxKeySet;

// The mempool's lookups and its download queue.
class InboundMempool {
 public:
  virtual ~InboundMempool() = default;
  // The mempool transactions among these ids, in the mempool's order.
  [[nodiscard]] virtual platform::Result<std::vector<UnminedTx>, ServiceError> transactions_by_id(
      const std::vector<UnminedId>& ids) = 0;
  // Every id the mempool holds.
  [[nodiscard]] virtual platform::Result<UnminedIdSet, ServiceError> transaction_ids() = 0;
  // Queue requests; the per-item answers are not looked at.
  [[nodiscard]] virtual platform::Status<ServiceError> queue(std::vector<GossipItem> items) = 0;
  [[nodiscard]] virtual platform::Status<ServiceError> queue_from_peer(std::vector<GossipItem> items,
                                                                      PeerSocketAddr advertiser) = 0;
};

// The shared address book, reached only by trying its lock.
class AddressSource {
 public:
  virtual ~AddressSource() = default;
  // A fresh getaddr answer, or none when another task holds the lock. A poisoned lock panics with
  // "previous thread panicked while holding the address book lock".
  virtual std::optional<std::vector<MetaAddr>> try_getaddr_answer() = 0;
};

// The compact-relay checks that need the chain's rules or the best tip: the consensus checks run by the
// node's verifier library and the state's read service.
class CompactRelayContext {
 public:
  virtual ~CompactRelayContext() = default;
  // Coinbase height, an upgrade with the newer commitments, header time and proof of work of a candidate
  // that passed the structural check.
  [[nodiscard]] virtual platform::Status<ServiceError> screen_header(const norla_network::CompactBlock& candidate) = 0;
  // The coinbase and Merkle rules of a rebuilt block.
  [[nodiscard]] virtual platform::Status<ServiceError> screen_block(const norla_chain::block::Block& block) = 0;
  [[nodiscard]] virtual platform::Status<ServiceError> check_best_tip_header(const norla_chain::block::Header& header) = 0;
  [[nodiscard]] virtual platform::Status<ServiceError> check_best_tip_block_commitments(
      const norla_chain::block::Block& block) = 0;
};

// What admitting a gossiped block hash to the download queue did.
enum class QueueOutcome : std::uint8_t { Queued = 0, AlreadyQueued = 1, FullQueue = 2, PeerLimit = 3, AlreadyRejected = 4 };

// The concrete kind of a failed gossiped block's error, which decides its misbehaviour score.
enum class BlockFailureKind : std::uint8_t {
  Router,        // a router error, carrying its own score
  VerifyBlock,   // a bare block verification error, scored like the router scores a wrapped one
  HeightWindow,  // the queue's height screening (above the lookahead or behind the tip): always 100
  Other,         // anything else: never reported
};

struct BlockFailure {
  BlockFailureKind kind = BlockFailureKind::Other;
  std::uint32_t score = 0;  // used for Router and VerifyBlock
  std::string message;      // the error's display text
};

// One finished gossiped-block task.
struct BlockDownloadResult {
  BlockHash hash;
  std::optional<BlockFailure> failure;  // none on success
  std::optional<PeerSocketAddr> peer;   // the peer a failure is held against, when there is one
};

// The gossiped-block download queue as Inbound drives it.
class BlockDownloadQueue {
 public:
  virtual ~BlockDownloadQueue() = default;
  virtual QueueOutcome download_and_verify(const BlockHash& hash, const Advertiser& advertiser) = 0;
  // The next finished task's result without waiting; none when nothing has finished.
  virtual std::optional<BlockDownloadResult> try_next_result() = 0;
};

}  // namespace norlad::components::inbound
