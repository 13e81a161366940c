#pragma once
// The sync tasks' writes of scan results: scanned blocks and decrypted transactions, each one store update
// in one transaction under the exclusive lock.
#include <optional>
#include <vector>

#include "dravo_client_backend/data_api/low_level/put_blocks.hpp"
#include "dravo_client_backend/data_api/low_level/tree_update.hpp"
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"
#include "dravo_client_backend/scanning/scanned_block.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "kirrow_core/database/database.hpp"

namespace kirrow_core::database {

namespace ll = dravo_client_backend::data_api::ll::wallet;

// The heights every pool's tree keeps: from the Harvenel activation, at the bucket intervals of the live
// pool migrations, tripled from NU7; none without that activation or without a live interval.
[[nodiscard]] dravo_client_sqlite::StoreResult<std::optional<ll::AnchorRetentionPolicy>> anchor_retention_policy(
    dravo_client_sqlite::sql::Connection& conn, const dravo_protocol::WalletNetwork& network);

// `put_blocks` of the run with the store's retention policy, in the span "put_blocks" (fields "height" of
// the first block, absent for an empty run, and "count").
[[nodiscard]] dravo_client_sqlite::StoreResult<platform::Unit> write_wallet_put_blocks(
    DbConnection& c, const ll::PriorChainState& prior, std::vector<dravo_client_backend::scanning::ScannedBlock> blocks);

// Stores a decrypted transaction as of the scan queue's tip; `ChainHeightUnknown` when the store knows none.
[[nodiscard]] dravo_client_sqlite::StoreResult<platform::Unit> write_wallet_decrypted_tx(
    DbConnection& c, const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx);
// The same for a transaction the node's mempool stream showed: the node holds it, so a mark that it did not
// is cleared in the same write.
[[nodiscard]] dravo_client_sqlite::StoreResult<platform::Unit> write_mempool_decrypted_tx(
    DbConnection& c, const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx);

}  // namespace kirrow_core::database
