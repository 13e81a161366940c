/*
 * Writes scan results to the wallet store, each call passing one closure to
 * `write_in_store_transaction`. A block run first derives its anchor retention policy on the
 * transaction's own connection, then hands blocks and policy to the store together. The two entry
 * points for decrypted transactions share one helper and differ only in a flag that adds the
 * mempool mark. Every step that fails returns its error from the closure, so the steps after it do
 * not run.
 */
#include "components/database/scan_writes.hpp"

#include <utility>

#include "components/database/connection/store_transaction.hpp"
#include "components/database/read_ops.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/queries.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;
namespace store = dravo_client_sqlite::wallet;
using dravo_client_sqlite::StoreResult;
using dravo_client_sqlite::WalletStoreError;

StoreResult<std::optional<ll::AnchorRetentionPolicy>> anchor_retention_policy(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network) {
  using dravo_protocol::NetworkUpgrade;
  // An empty optional means no policy, not a failure: without this activation height the
  // migrations are not even queried.
  const auto min_height = network.activation_height(NetworkUpgrade::Nu6_3);
  if (!min_height) return std::optional<ll::AnchorRetentionPolicy>{};
  BRELM_TRY(intervals, store::pool_migration::active_anchor_bucket_interval_set(conn));
  // A returned policy therefore has at least one interval.
  if (intervals.empty()) return std::optional<ll::AnchorRetentionPolicy>{};
  ll::AnchorRetentionPolicy policy;
  policy.min_height = *min_height;
  policy.intervals = std::move(intervals);
  // Passed on unchecked: unlike `min_height`, a missing height here does not cancel the policy.
  policy.tripling_height = network.activation_height(NetworkUpgrade::Nu7);
  return std::optional<ll::AnchorRetentionPolicy>(std::move(policy));
}

StoreResult<platform::Unit> write_wallet_put_blocks(DbConnection& c, const ll::PriorChainState& prior,
                                                    std::vector<dravo_client_backend::scanning::ScannedBlock> blocks) {
  namespace log = platform::log;
  // `front()` on an empty vector is undefined, so an empty run gets a span with a zero count and
  // no height. The span has to be built before the closure below moves `blocks` away.
  const log::Span span = blocks.empty()
                             ? log::info_span("kirrow_core::components::database", "put_blocks",
                                              {log::Field("count", std::uint64_t{0})})
                             : log::info_span("kirrow_core::components::database", "put_blocks",
                                              {log::Field("height", std::uint64_t{blocks.front().height}),
                                               log::Field("count", std::uint64_t{blocks.size()})});
  const log::SpanGuard entered = span.enter();
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) -> StoreResult<platform::Unit> {
    BRELM_TRY(policy, anchor_retention_policy(tx.conn(), db.network()));
    // The move leaves the captured vector spent, so the closure counts on being run once.
    return store::put_blocks(tx.conn(), db.network(), db.gap_limits(), prior, std::move(blocks), policy);
  });
}

namespace {
// Stores the decrypted transaction at the scan queue's tip; `in_mempool`: the node's mempool showed it.
StoreResult<platform::Unit> write_decrypted(DbConnection& c,
                                            const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx,
                                            bool in_mempool) {
  return write_in_store_transaction(c, [&](sql::Transaction& t, WalletDb& db) -> StoreResult<platform::Unit> {
    auto tip = store::chain_tip_height(t.conn());
    // Two layers: the result fails on an SQLite error, while the optional inside it is empty when
    // no tip is known. Either one ends the write before anything is stored.
    if (!tip) return platform::err(WalletStoreError::db(std::move(tip).error()));
    if (!*tip) return platform::err(WalletStoreError::chain_height_unknown());
    BRELM_TRY_VOID(store::store_decrypted_transaction(t.conn(), db.network(), db.gap_limits(), **tip, tx));
    // The mark comes last, so a transaction that failed to store is not marked as seen.
    if (!in_mempool) return platform::Unit{};
    return store::record_seen_in_mempool(t.conn(), tx.transaction->txid().bytes);
  });
}
}  // namespace

StoreResult<platform::Unit> write_wallet_decrypted_tx(DbConnection& c,
                                                      const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx) {
  return write_decrypted(c, tx, false);
}

StoreResult<platform::Unit> write_mempool_decrypted_tx(DbConnection& c,
                                                       const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx) {
  return write_decrypted(c, tx, true);
}

}  // namespace kirrow_core::database
