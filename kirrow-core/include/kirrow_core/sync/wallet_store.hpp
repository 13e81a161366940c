#pragma once
// The sync tasks' store port over one of the wallet database's pooled connections, and the chain
// backend's view of the wallet's chain history over the same connection.
#include <functional>

#include "kirrow_chain/resume_point.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/sync/ports.hpp"

namespace kirrow_core::sync {

// Replaces the store's own handling of mempool transactions (their `tx` is a dravo_primitives::Transaction):
// storing one unmined.
struct MempoolBinding {
  std::function<StoreRes<platform::Unit>(const MempoolTx&)> store;
};

class WalletSyncStore final : public SyncStore, public kirrow_chain::WalletChainHistory {
 public:
  explicit WalletSyncStore(database::DbConnection& connection, MempoolBinding mempool = {})
      : conn_(connection), mempool_(std::move(mempool)) {}

  // Truncates to `height`; when the store refuses (no checkpoint that low) it warns and truncates to the
  // lowest available checkpoint instead. The block reached must be stored.
  SyncResult<BlockRef> require_wallet_block_at(std::uint32_t height) override;
  StoreRes<std::optional<BlockRef>> latest_block() override;
  StoreRes<platform::Unit> put_subtree_roots(const SubtreeRootList& roots) override;
  StoreRes<std::optional<Hash32>> read_block_hash(std::uint32_t height) override;
  StoreRes<platform::Unit> write_chain_tip(std::uint32_t height) override;
  StoreRes<std::optional<std::uint32_t>> fully_scanned_height() override;
  StoreRes<std::optional<std::uint32_t>> wallet_birthday() override;
  StoreRes<std::vector<ScanRange>> scan_queue() override;
  StoreRes<platform::Unit> store_mempool_transaction(const MempoolTx& tx) override;

  // WalletChainHistory
  platform::Result<std::optional<std::uint32_t>, kirrow_chain::WalletHistoryError> wallet_birthday() const override;
  platform::Result<std::optional<kirrow_chain::Hash32>, kirrow_chain::WalletHistoryError> read_wallet_block_hash(
      std::uint32_t height) const override;

 private:
  database::DbConnection& conn_;
  MempoolBinding mempool_;
};

}  // namespace kirrow_core::sync
