/*
 * Records where recently scanned transactions revealed nullifiers, and queues transactions whose
 * full data is still wanted. insert_nullifier_map stores a position per transaction and points its
 * nullifiers at that position; query_nullifier_map later follows the link back to a txid and
 * records the transaction as mined. The two queueing functions share one upsert, and removal
 * deletes by the same pair of txid and request type. All state is in the database, and the first
 * failing statement ends a call, leaving its earlier writes to the surrounding transaction.
 */
#include "wallet/scanning/locators.hpp"

#include <string>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "wallet/row_readers.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using platform::Unit;

// The stored code is the enumerator's value plus 2, so renumbering ShieldedPool would change the
// meaning of rows already written. Insert and lookup must both go through here to match.
std::int64_t pool_code(ShieldedPool pool) { return static_cast<std::int64_t>(pool) + 2; }

// The SELECT yields no row when the transaction's raw data is held, so nothing is queued then. On
// a repeated request IFNULL keeps the stored dependent if the new one is NULL: 7 then NULL stays
// 7, 7 then 9 becomes 9.
constexpr const char* kQueueRetrieval =
    "INSERT INTO tx_retrieval_queue (txid, query_type, dependent_transaction_id) "
    "SELECT :txid, :enhancement_type, :dependent_transaction_id "
    "WHERE NOT EXISTS ( SELECT 1 FROM transactions WHERE txid = :txid AND raw IS NOT NULL ) "
    "ON CONFLICT (txid, query_type) DO UPDATE SET dependent_transaction_id = "
    "IFNULL(:dependent_transaction_id, dependent_transaction_id)";

StoreResult<Unit> queue_one(sql::Connection& conn, const Bytes32& txid, std::optional<std::int64_t> dependent) {
  auto st = conn.prepare_cached(kQueueRetrieval);
  if (!st) return db_err(std::move(st));
  if (auto b = (*st)->bind_named({{":txid", txid},
                                  {":enhancement_type", std::int64_t{kEnhancementRequest}},
                                  {":dependent_transaction_id", dependent}});
      !b)
    return db_err(std::move(b));
  if (auto e = (*st)->execute(); !e) return db_err(std::move(e));
  return Unit{};
}

}  // namespace

StoreResult<Unit> insert_nullifier_map(sql::Connection& conn, std::uint32_t block_height, ShieldedPool pool,
                                       std::span<const TxNullifiers> sets) {
  auto st = conn.prepare_cached(
      "INSERT INTO nullifier_map (spend_pool, nf, block_height, tx_index) "
      "VALUES (:spend_pool, :nf, :block_height, :tx_index) "
      "ON CONFLICT (spend_pool, nf) DO UPDATE SET block_height = :block_height, tx_index = :tx_index");
  if (!st) return db_err(std::move(st));
  for (const TxNullifiers& set : sets) {
    // The locator is written even for a set without nullifiers, and before them, because a
    // nullifier row carries only height and index and gets its txid through this row.
    BRELM_TRY_VOID(put_tx_locator(conn, block_height, set.tx_index, set.txid));
    for (const Bytes32& nf : set.nullifiers) {
      if (auto b = (*st)->bind_named({{":spend_pool", pool_code(pool)},
                                      {":nf", nf},
                                      {":block_height", block_height},
                                      {":tx_index", set.tx_index}});
          !b)
        return db_err(std::move(b));
      if (auto e = (*st)->execute(); !e) return db_err(std::move(e));
    }
  }
  return Unit{};
}

StoreResult<std::optional<std::int64_t>> query_nullifier_map(sql::Connection& conn, ShieldedPool pool,
                                                             const Bytes32& nf) {
  // With the LEFT JOIN, a nullifier whose locator row is gone still comes back as a row, with a
  // NULL txid, rather than as no hit.
  auto hit = conn.query_optional<SpendLocator>(
      "SELECT block_height, tx_index, txid FROM nullifier_map LEFT JOIN tx_locator_map USING (block_height, tx_index) "
      "WHERE spend_pool = :spend_pool AND nf = :nf",
      {{":spend_pool", pool_code(pool)}, {":nf", nf}}, spend_locator_columns);
  if (!hit) return db_err(std::move(hit));
  if (!*hit) return std::optional<std::int64_t>{};
  TxMeta meta;
  meta.txid = (*hit)->txid;
  meta.index = (*hit)->tx_index;
  // A hit writes to the database: the caller needs a transaction row id, so the row is recorded
  // here from the txid, index and height alone.
  BRELM_TRY(id, insert_mined_transaction(conn, meta, (*hit)->block_height));
  return std::optional<std::int64_t>(id);
}

StoreResult<Unit> prune_tx_locators_below(sql::Connection& conn, std::uint32_t block_height) {
  // The bound is exclusive: pruning below 100 removes 99 and keeps 100. The statement names
  // tx_locator_map alone, not nullifier_map.
  auto st = conn.prepare_cached("DELETE FROM tx_locator_map WHERE block_height < :block_height");
  if (!st) return db_err(std::move(st));
  if (auto b = (*st)->bind(":block_height", sql::value_of(block_height)); !b) return db_err(std::move(b));
  if (auto e = (*st)->execute(); !e) return db_err(std::move(e));
  return Unit{};
}

StoreResult<Unit> queue_transaction_retrieval(sql::Connection& conn, const std::optional<Bytes32>& txid,
                                              std::optional<std::int64_t> dependent) {
  // A missing txid counts as success, so callers can pass an optional through unchecked.
  if (!txid) return Unit{};
  return queue_one(conn, *txid, dependent);
}

StoreResult<Unit> queue_transparent_input_sources(sql::Connection& conn, std::int64_t dependent,
                                                  const std::optional<dravo_primitives::TransparentBundle>& bundle) {
  // A coinbase input spends no earlier output, so its prevout names no transaction to fetch.
  if (!bundle || bundle->is_coinbase()) return Unit{};
  // Inputs spending outputs of the same transaction hit the same queue row, which the upsert
  // absorbs.
  for (const auto& in : bundle->vin) BRELM_TRY_VOID(queue_one(conn, in.prevout.txid, dependent));
  return Unit{};
}

StoreResult<Unit> remove_retrieval_request(sql::Connection& conn, const Bytes32& txid, std::uint32_t query_type) {
  // Both key columns are matched, so a request of the other type for the same txid stays queued.
  auto cached = conn.prepare_cached("DELETE FROM tx_retrieval_queue WHERE txid = :txid AND query_type = :query_type");
  if (!cached) return db_err(std::move(cached));
  auto* const st = &**cached;
  if (auto b = st->bind_named({{":txid", txid}, {":query_type", std::int64_t{query_type}}}); !b)
    return db_err(std::move(b));
  if (auto e = st->execute(); !e) return db_err(std::move(e));
  return Unit{};
}

StoreResult<Unit> remove_enhancement_request(sql::Connection& conn, const Bytes32& txid) {
  return remove_retrieval_request(conn, txid, kEnhancementRequest);
}

}  // namespace dravo_client_sqlite::wallet
