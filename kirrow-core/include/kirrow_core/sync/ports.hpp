#pragma once
// What the sync tasks need of the chain and of the wallet store, as interfaces: the tasks decide, these
// carry out. The wallet binds them to the chain backend and its database connection; each task holds its
// own store binding (its own connection).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "dravo_client_backend/shielded_protocol.hpp"
#include "kirrow_core/sync/ranges.hpp"
#include "kirrow_core/sync/types.hpp"
#include "platform/result.hpp"

namespace kirrow_core::sync {

template <class T>
using SyncResult = platform::Result<T, SyncError>;
template <class T>
using ChainRes = platform::Result<T, ChainError>;
template <class T>
using StoreRes = platform::Result<T, StoreError>;

// A view of the node's best chain fixed at pin time.
class SyncView {
 public:
  virtual ~SyncView() = default;
  virtual BlockRef tip() const = 0;
  virtual ChainRes<std::optional<Hash32>> block_hash_at(std::uint32_t height) = 0;
  // Whether the view serves the header of its block at `height`.
  virtual ChainRes<bool> has_block_header_at(std::uint32_t height) = 0;
  // The highest block at or below `wallet_tip` that the wallet holds and that lies on this view's chain.
  virtual SyncResult<BlockRef> find_fork_point(const BlockRef& wallet_tip) = 0;
  // Fetches the block at `height` and runs the block step on it; the block's reference with the outcome.
  virtual SyncResult<std::pair<StepOutcome, BlockRef>> scan_block_at(std::uint32_t height,
                                                                     std::optional<std::uint32_t> limit) = 0;
  virtual SyncResult<StepOutcome> scan_range(const ScanRange& range, std::optional<std::uint32_t> limit,
                                             std::uint32_t batch_size) = 0;
};

struct MempoolTx {
  Hash32 txid{};
  std::shared_ptr<const void> tx;  // the binding's own transaction value
};

// The node's mempool while its tip stays the pinned one: each transaction once; none when the tip moved.
class MempoolFeed {
 public:
  virtual ~MempoolFeed() = default;
  virtual ChainRes<std::optional<MempoolTx>> next(const std::stop_token& stop) = 0;
};

using dravo_client_backend::ShieldedProtocol;

// The node's completed note commitment subtrees of one pool, as the binding holds them.
struct SubtreeRootList {
  ShieldedProtocol pool = ShieldedProtocol::Velmont;
  std::size_t count = 0;
  std::shared_ptr<const void> roots;
};

// How long start-up waits for the local read state to reach the validator's tip before it gives up.
inline constexpr std::chrono::seconds READ_STATE_CATCH_UP_LIMIT{30};
inline constexpr const char* READ_STATE_BEHIND = "local Norla read state did not catch up to the validator tip";

class SyncChain {
 public:
  virtual ~SyncChain() = default;
  virtual ChainRes<std::unique_ptr<SyncView>> pin() = 0;
  // Whether start-up reconciles the wallet's stored tip with the node first (the pinned Brelm chain).
  virtual bool reconciles_wallet_tip() const = 0;
  // A view pinned once the local read state holds the validator's tip, within READ_STATE_CATCH_UP_LIMIT
  // (SourceUnavailable READ_STATE_BEHIND after that).
  virtual ChainRes<std::unique_ptr<SyncView>> pin_caught_up(const std::stop_token& stop) = 0;
  // All of the pool's completed subtree roots, from subtree index 0.
  virtual ChainRes<SubtreeRootList> subtree_roots(ShieldedProtocol pool) = 0;
  virtual ChainRes<std::optional<BlockRef>> node_tip() = 0;
  // The hash of the node's best-chain block at `height`, asked of the node itself (none above its tip):
  // it knows blocks that the local read state has not taken in yet.
  virtual ChainRes<std::optional<Hash32>> node_block_hash_at(std::uint32_t height) = 0;
  virtual std::unique_ptr<MempoolFeed> mempool(const BlockRef& tip) = 0;
  // The same for a wallet at the node's tip while the local read state still trails it (a restart, whose
  // follower takes in the node's recent blocks one by one): the node itself says when its tip moves on.
  virtual std::unique_ptr<MempoolFeed> mempool_at_node_tip(const BlockRef& tip) = 0;
  // Stopped by the local chain's next new tip after the call; never stopped where the chain gives no
  // such signal.
  virtual std::stop_token view_tip_moves() const { return {}; }
};

class SyncStore {
 public:
  virtual ~SyncStore() = default;
  // Truncates to `height` (or the lowest checkpoint the store allows) and returns the block reached.
  virtual SyncResult<BlockRef> require_wallet_block_at(std::uint32_t height) = 0;
  // The wallet's highest stored block; none when it holds none.
  virtual StoreRes<std::optional<BlockRef>> latest_block() = 0;
  // Puts one pool's roots from subtree index 0 on, in one write.
  virtual StoreRes<platform::Unit> put_subtree_roots(const SubtreeRootList& roots) = 0;
  virtual StoreRes<std::optional<Hash32>> read_block_hash(std::uint32_t height) = 0;
  virtual StoreRes<platform::Unit> write_chain_tip(std::uint32_t height) = 0;
  virtual StoreRes<std::optional<std::uint32_t>> fully_scanned_height() = 0;
  // MIN(birthday_height) over the accounts; none without accounts.
  virtual StoreRes<std::optional<std::uint32_t>> wallet_birthday() = 0;
  // Queued ranges of priority Historic or above, most urgent first, then highest end first.
  virtual StoreRes<std::vector<ScanRange>> scan_queue() = 0;
  // Stores the transaction unmined when it pays, funds or spends an account; any other is left out.
  virtual StoreRes<platform::Unit> store_mempool_transaction(const MempoolTx& tx) = 0;
};

}  // namespace kirrow_core::sync
