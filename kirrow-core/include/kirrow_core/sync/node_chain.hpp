#pragma once
// The sync tasks' chain port over the node: views pinned through the chain backend, blocks scanned with
// the scan steps over the batch decryptor, the full-block scanner and the wallet store's put_blocks, and
// the node's mempool stream. One instance per task, over that task's own database connection.
#include <functional>
#include <memory>
#include <stop_token>

#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/sync/backoff.hpp"
#include "kirrow_core/sync/ports.hpp"

namespace kirrow_core::sync {

class NodeSyncChain final : public SyncChain {
 public:
  NodeSyncChain(kirrow_chain::ChainBackend backend, database::DbConnection& connection,
                dravo_client_backend::sync::decryptor::BatchDecryptorHandle decryptor, std::stop_token stop);
  ChainRes<std::unique_ptr<SyncView>> pin() override;
  ChainRes<std::optional<BlockRef>> node_tip() override;
  ChainRes<std::optional<Hash32>> node_block_hash_at(std::uint32_t height) override;
  bool reconciles_wallet_tip() const override { return backend_.pinned_brelm_chain(); }
  ChainRes<std::unique_ptr<SyncView>> pin_caught_up(const std::stop_token& stop) override;
  ChainRes<SubtreeRootList> subtree_roots(ShieldedProtocol pool) override;
  std::unique_ptr<MempoolFeed> mempool(const BlockRef& tip) override;
  std::unique_ptr<MempoolFeed> mempool_at_node_tip(const BlockRef& tip) override;
  std::stop_token view_tip_moves() const override;
  // Called when the node's mempool listing works again after it failed (the node restarted, or came back),
  // lost a transaction an earlier listing held, or answers after the follower's stream came back to it.
  void on_node_back(std::function<void()> call) { node_back_ = std::make_shared<const std::function<void()>>(std::move(call)); }

 private:
  kirrow_chain::ChainBackend backend_;
  database::DbConnection& conn_;
  dravo_client_backend::sync::decryptor::BatchDecryptorHandle decryptor_;
  std::stop_token stop_;
  // Shared by the mempool feeds of successive passes: an outage of the node outlives one feed.
  std::shared_ptr<OutageLog> mempool_outage_;
  std::shared_ptr<const std::function<void()>> node_back_;
};

}  // namespace kirrow_core::sync
