/*
 * Lists the lookups the wallet needs for its transparent outputs and ephemeral addresses, and
 * separately queues transactions for retrieval. Generating the list only reads the database: spend
 * searches for single outputs come first, then one request per eligible address. On the writing
 * side, the inputs of a transaction are turned into one queue call per previous output, all naming
 * that transaction as the dependent. The two sides share the connection but no other state, and
 * the generated list does not include the retrieval queue.
 */
#include "dravo_client_sqlite/wallet/transparent/data_requests.hpp"

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

StoreResult<std::vector<TransparentDataRequest>> generate_transaction_data_requests(sql::Connection& conn,
                                                                                   const WalletNetwork& network,
                                                                                   std::uint32_t chain_tip_height) {
  platform::log::debug(kTransparentLogTarget, "Generating transaction data requests as of chain tip height " +
                                                  std::to_string(chain_tip_height));
  std::vector<TransparentDataRequest> out;
  // The left join with the IS NULL test keeps only queued outputs that have no recorded spend. An
  // output last seen unspent at height 500 is skipped while the tip is 500 and asked about again
  // at 501.
  BRELM_TRY_VOID(conn.query_each(
      "SELECT t.txid, ssq.output_index FROM transparent_spend_search_queue ssq "
      "JOIN transactions t ON t.id_tx = ssq.transaction_id "
      "JOIN transparent_received_outputs tro ON tro.transaction_id = ssq.transaction_id "
      "AND tro.output_index = ssq.output_index "
      "LEFT JOIN transparent_received_output_spends tros ON tros.transparent_received_output_id = tro.id "
      "WHERE tros.transaction_id IS NULL "
      "AND (tro.max_observed_unspent_height IS NULL OR tro.max_observed_unspent_height < :chain_tip_height)",
      {{":chain_tip_height", chain_tip_height}}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        BRELM_TRY(txid, row.get_array<32>(0));
        BRELM_TRY(index, row.get<std::uint32_t>(1));
        out.emplace_back(SpendsOfOutput{txid, index});
        return platform::Unit{};
      }));

  // The row callback can return only an SQL error, so a wallet error is parked here while the walk
  // is being stopped.
  std::optional<WalletStoreError> failure;
  // The start height is the lowest over the address's outputs. One seen unspent through 500
  // contributes 501; one never checked falls back to its mined height, say 450, and the search
  // then starts at 450. Grouping by address id gives one request per address however many outputs
  // it has.
  auto walk = conn.query_each(
      "SELECT addresses.cached_transparent_receiver_address, "
      "MIN(COALESCE(tro.max_observed_unspent_height + 1, t.mined_height)), "
      "addresses.transparent_receiver_next_check_time "
      "FROM addresses "
      "LEFT JOIN transparent_received_outputs tro ON tro.address_id = addresses.id "
      "LEFT JOIN transactions t ON t.id_tx = tro.transaction_id "
      "WHERE addresses.key_scope = :ephemeral_key_scope "
      // An address with a pending transaction is left until that transaction is mined or expires.
      "AND NOT EXISTS (SELECT 1 FROM transparent_received_outputs tro2 "
      "JOIN transactions t2 ON t2.id_tx = tro2.transaction_id "
      "WHERE tro2.address_id = addresses.id AND t2.expiry_height > :chain_tip_height) "
      "GROUP BY addresses.id",
      {{":ephemeral_key_scope", kKeyScopeEphemeral}, {":chain_tip_height", chain_tip_height}},
      [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        auto stop = [&](WalletStoreError e) -> sql::SqlResult<platform::Unit> {
          failure = std::move(e);
          // This error merely ends the walk; its kind does not reach the caller, because the
          // parked error is returned instead.
          return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
        };
        BRELM_TRY(text, row.get<std::string>(0));
        auto address = dravo_transparent::decode_transparent_address(network, text);
        if (!address) return stop(WalletStoreError::transparent_address(address.error().message()));
        BRELM_TRY(start, row.get<std::optional<std::uint32_t>>(1));
        BRELM_TRY(seconds, row.get<std::optional<std::int64_t>>(2));
        auto due = next_check_time_from_seconds(seconds, 2);
        if (!due) return stop(WalletStoreError::scheduling(due.error().text()));
        // The minimum is null when the address has no outputs, or none with a known height; the
        // search then starts at height 0.
        out.emplace_back(AddressTransactions{*address, start.value_or(0), *due});
        return platform::Unit{};
      });
  // Must be tested before the walk's own result: after a stop both hold an error, and the other
  // order would report the placeholder.
  if (failure) return platform::err(std::move(*failure));
  if (!walk) return platform::err(WalletStoreError(std::move(walk).error()));
  return out;
}

// A transaction whose raw data is already stored is queued for status, otherwise for enhancement.
// If the queued row has dependent 7, a repeat call without a dependent leaves 7, and one with 9
// replaces it. WHERE true follows SQLite's rule for an upsert fed by a SELECT, where ON could
// otherwise be parsed as a join constraint.
StoreResult<platform::Unit> queue_transaction_retrieval(sql::Connection& conn, const TxId& txid,
                                                        std::optional<std::int64_t> dependent_transaction_id) {
  // The queue keeps one row per (txid, kind): a status and an enhancement request of the same
  // transaction are separate intents, so the kind is part of the conflict target. A call without a
  // dependent inherits the one already queued for the transaction.
  BRELM_TRY_VOID(conn.execute(
      "INSERT INTO tx_retrieval_queue (txid, query_type, dependent_transaction_id) "
      "SELECT :txid, IIF(EXISTS (SELECT 1 FROM transactions WHERE txid = :txid AND raw IS NOT NULL), "
      ":status_type, :enhancement_type), "
      "COALESCE(:dependent_transaction_id, (SELECT dependent_transaction_id FROM tx_retrieval_queue "
      "WHERE txid = :txid AND dependent_transaction_id IS NOT NULL LIMIT 1)) "
      "WHERE true "
      "ON CONFLICT (txid, query_type) DO UPDATE SET "
      "dependent_transaction_id = IFNULL(:dependent_transaction_id, dependent_transaction_id)",
      {{":txid", txid},
       {":status_type", kRetrievalStatus},
       {":enhancement_type", kRetrievalEnhancement},
       {":dependent_transaction_id", dependent_transaction_id}}));
  return platform::Unit{};
}

StoreResult<platform::Unit> queue_transparent_input_sources(
    sql::Connection& conn, std::int64_t transaction_id,
    const std::optional<std::vector<dravo_transparent::OutPoint>>& prevouts) {
  // Absent prevouts and an empty list both succeed without queuing anything.
  if (!prevouts) return platform::Unit{};
  // A coinbase has a single input with an all-zero txid and the maximum index, which refers to no
  // real output. Without this test that txid would be queued for retrieval.
  const bool coinbase = prevouts->size() == 1 && (*prevouts)[0].index == 0xFFFFFFFFu &&
                        (*prevouts)[0].txid == TxId{};
  if (coinbase) return platform::Unit{};
  // Several inputs spending the same transaction meet the same queue row and leave one entry. The
  // first failure returns at once, and no transaction is opened here to undo the rows queued
  // before it.
  for (const auto& prevout : *prevouts) BRELM_TRY_VOID(queue_transaction_retrieval(conn, prevout.txid, transaction_id));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
