#pragma once
// The data-requests task's ports over the node (views pinned through the chain backend: the read-only
// state for mined, side-chain and spent outputs, the node's JSON-RPC for the mempool) and over one of the
// wallet database's pooled connections.
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/sync/data_requests.hpp"

namespace kirrow_core::sync {

class NodeDataRequestChain final : public DataRequestChain {
 public:
  explicit NodeDataRequestChain(kirrow_chain::ChainBackend backend) : backend_(std::move(backend)) {}
  ChainRes<std::unique_ptr<DataRequestView>> pin() override;

 private:
  kirrow_chain::ChainBackend backend_;
};

// `FetchedTx::tx` is a dravo_primitives::Transaction.
class WalletDataRequestStore final : public DataRequestStore {
 public:
  explicit WalletDataRequestStore(database::DbConnection& connection) : conn_(connection) {}
  StoreRes<std::vector<DataRequestItem>> data_requests() override;
  StoreRes<platform::Unit> write_tx_status(const Hash32& txid, const TxChainStatus& status) override;
  StoreRes<platform::Unit> write_outputs_unspent(std::span<const OutPointRef> outputs, std::uint32_t height) override;
  StoreRes<platform::Unit> decrypt_and_store_tx(const FetchedTx& tx) override;

 private:
  database::DbConnection& conn_;
};

}  // namespace kirrow_core::sync
