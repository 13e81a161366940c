/*
 * Records which transactions spend transparent outputs and answers questions derived from those
 * links. A spend of an output the wallet holds becomes a link row, while a spend of an unknown
 * output is kept by txid and index in a separate map. Outputs whose spender is still sought wait
 * in a queue, and marking an output spent takes it off again. The read side finds the accounts
 * behind given inputs, the outputs with no mined spend, and the accounts that funded a
 * transaction. No function opens a transaction of its own, so a failure partway leaves the earlier
 * statements executed.
 */
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"

#include <string>
#include <utility>

#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_protocol/value.hpp"
#include "platform/money.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// Returns the number of rows changed, which mark_transparent_output_spent relies on to tell a held
// output from an unknown one. Failures to prepare, bind or execute all come back as database
// errors.
StoreResult<std::size_t> exec_cached(sql::Connection& conn, std::string_view text, sql::Params params) {
  auto st = conn.prepare_cached(text);
  if (!st) return db_err(std::move(st));
  if (auto b = (*st)->bind_named(params); !b) return db_err(std::move(b));
  auto n = (*st)->execute();
  if (!n) return db_err(std::move(n));
  return *n;
}

using dravo_protocol::kMaxMoney;

}  // namespace

// Returns true when the wallet holds the output and false when the spend could only be noted for
// later. Repeating the call with the same arguments adds no second row in either case.
StoreResult<bool> mark_transparent_output_spent(sql::Connection& conn, std::int64_t spent_in_tx,
                                                const OutPoint& outpoint) {
  // The no-op update makes the count 1 whenever the output is held, linked before or not.
  auto linked = exec_cached(conn,
                            "INSERT INTO transparent_received_output_spends (transparent_received_output_id, "
                            "transaction_id) SELECT txo.id, :spent_in_tx FROM transparent_received_outputs txo "
                            "JOIN transactions t ON t.id_tx = txo.transaction_id "
                            "WHERE t.txid = :prevout_txid AND txo.output_index = :prevout_idx "
                            "ON CONFLICT (transparent_received_output_id, transaction_id) DO UPDATE "
                            "SET transaction_id = :spent_in_tx",
                            {{":spent_in_tx", spent_in_tx}, {":prevout_txid", outpoint.txid},
                             {":prevout_idx", outpoint.index}});
  if (!linked) return platform::err(std::move(linked).error());
  // Runs whether or not a link was made: once a spender is known there is nothing left to search
  // for. With no matching queue entry it deletes nothing and still succeeds.
  auto unqueued = exec_cached(conn,
                              "DELETE FROM transparent_spend_search_queue WHERE output_index = :prevout_idx "
                              "AND transaction_id IN (SELECT id_tx FROM transactions WHERE txid = :prevout_txid)",
                              {{":prevout_idx", outpoint.index}, {":prevout_txid", outpoint.txid}});
  if (!unqueued) return platform::err(std::move(unqueued).error());
  // Zero means the join found no such output, so there is no row id to link to. The spend is
  // stored under the raw txid and index instead, which need no row for the output or its
  // transaction.
  if (*linked == 0) {
    auto n = conn.execute(
        "INSERT INTO transparent_spend_map (spending_transaction_id, prevout_txid, prevout_output_index) "
        "VALUES (:spent_in_tx, :prevout_txid, :prevout_idx) "
        "ON CONFLICT (spending_transaction_id, prevout_txid, prevout_output_index) DO NOTHING",
        {{":spent_in_tx", spent_in_tx}, {":prevout_txid", outpoint.txid}, {":prevout_idx", outpoint.index}});
    if (!n) return db_err(std::move(n));
  }
  return *linked > 0;
}

// Queueing the same output twice is harmless: the first entry stays, including its address, and
// the call still succeeds. Here transaction_id is the database id of the transaction that created
// the output, matching how the queue is cleared in mark_transparent_output_spent.
StoreResult<platform::Unit> queue_transparent_spend_search(sql::Connection& conn,
                                                           const dravo_protocol::WalletNetwork& network,
                                                           const dravo_transparent::TransparentAddress& address,
                                                           std::int64_t transaction_id, std::uint32_t output_index) {
  auto n = exec_cached(conn,
                       "INSERT INTO transparent_spend_search_queue (address, transaction_id, output_index) "
                       "VALUES (:address, :transaction_id, :output_index) "
                       "ON CONFLICT (transaction_id, output_index) DO NOTHING",
                       {{":address", dravo_transparent::encode_transparent_address(address, network)},
                        {":transaction_id", transaction_id},
                        {":output_index", output_index}});
  if (!n) return platform::err(std::move(n).error());
  return platform::Unit{};
}

// Stores, for every outpoint spent in the given transactions, the block height and index at which
// the spender sits. Writing stops at the first error.
StoreResult<platform::Unit> put_transparent_spend_locators(sql::Connection& conn, std::uint32_t block_height,
                                                          std::span<const BlockTransactionSpends> txs) {
  for (const auto& tx : txs) {
    // A transaction without transparent spends has nothing to point at it, so it gets no locator
    // either.
    if (tx.spends.empty()) continue;
    if (auto r = put_tx_locator(conn, block_height, tx.tx_index, tx.txid); !r) return r;
    for (const auto& prevout : tx.spends) {
      // There is one row per outpoint, and a later call replaces its position. If an outpoint was
      // stored at height 100, index 3 and is now seen at height 101, index 1, only the second
      // position remains.
      auto n = exec_cached(conn,
                           "INSERT INTO transparent_spend_locator_map (prevout_txid, prevout_output_index, "
                           "block_height, tx_index) VALUES (:prevout_txid, :prevout_output_index, :block_height, "
                           ":tx_index) ON CONFLICT (prevout_txid, prevout_output_index) DO UPDATE "
                           "SET block_height = :block_height, tx_index = :tx_index",
                           {{":prevout_txid", prevout.txid},
                            {":prevout_output_index", prevout.index},
                            {":block_height", block_height},
                            {":tx_index", tx.tx_index}});
      if (!n) return platform::err(std::move(n).error());
    }
  }
  return platform::Unit{};
}

// Prevouts the wallet does not hold match no row and add nothing, so an empty set means none of
// the inputs belong to a known account. Several inputs from one account collapse into a single
// entry.
StoreResult<std::set<AccountUuid>> accounts_spending_transparent_inputs(sql::Connection& conn,
                                                                       std::span<const OutPoint> prevouts) {
  std::set<AccountUuid> out;
  for (const auto& p : prevouts) {
    auto walk = conn.query_each(
        "SELECT accounts.uuid FROM transparent_received_outputs o "
        "JOIN accounts ON accounts.id = o.account_id JOIN transactions t ON t.id_tx = o.transaction_id "
        "WHERE t.txid = :prevout_txid AND o.output_index = :prevout_idx",
        {{":prevout_txid", p.txid}, {":prevout_idx", p.index}}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
          auto u = r.get_array<16>(0);
          if (!u) return platform::err(std::move(u).error());
          out.insert(*u);
          return platform::Unit{};
        });
    if (!walk) return db_err(std::move(walk));
  }
  return out;
}

// Only a spend whose transaction has a mined height removes an output from the result. One spent
// by a still unmined transaction stays listed, as that spend may never confirm.
StoreResult<std::map<OutPointKey, AccountUuid>> list_outputs_without_mined_spend(sql::Connection& conn) {
  std::map<OutPointKey, AccountUuid> out;
  auto walk = conn.query_each(
      "SELECT t.txid AS txid, tro.output_index AS output_index, accounts.uuid AS uuid "
      "FROM transparent_received_outputs tro JOIN transactions t ON t.id_tx = tro.transaction_id "
      "JOIN accounts ON accounts.id = tro.account_id "
      "WHERE tro.id NOT IN (SELECT tros.transparent_received_output_id FROM transparent_received_output_spends tros "
      "JOIN transactions stx ON stx.id_tx = tros.transaction_id WHERE stx.mined_height IS NOT NULL)",
      {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
        auto txid = r.get_array<32>(0);
        if (!txid) return platform::err(std::move(txid).error());
        auto idx = r.get<std::uint32_t>(1);
        if (!idx) return platform::err(std::move(idx).error());
        auto uuid = r.get_array<16>(2);
        if (!uuid) return platform::err(std::move(uuid).error());
        out.insert_or_assign(OutPointKey{*txid, *idx}, *uuid);
        return platform::Unit{};
      });
  if (!walk) return db_err(std::move(walk));
  return out;
}

// Adds up what each account put into the transaction, across transparent outputs and three note
// pools, and puts the largest contributor first. If one account supplies 300 and 200 and another
// 400, the totals are 500 and 400 and the first account leads. The result is empty when no spends
// are recorded, and decode_transparent_utxo_row depends on this order when it takes the front
// entry.
StoreResult<std::vector<std::pair<AccountUuid, std::uint64_t>>> funding_accounts_of_transaction(
    sql::Connection& conn, std::int64_t transaction_id) {
  // Builds the branch for one pool from its table prefix. Its columns must match the transparent
  // branch in number and order, because UNION ALL pairs them by position.
  auto pool_part = [](const std::string& p) {
    return "SELECT rn.account_id AS account_id, rn.value AS value, ct.mined_height AS mined_height FROM " + p +
           "_received_notes rn JOIN " + p + "_received_note_spends s ON s." + p +
           "_received_note_id = rn.id JOIN transactions ct ON ct.id_tx = rn.transaction_id "
           "WHERE s.transaction_id = :creating_tx_id";
  };
  // Built once and reused, since the text never varies; the one named parameter serves all four
  // branches. UNION ALL matters because plain UNION would merge two equal contributions and
  // understate the sum. Equal totals are ordered by the oldest input, with unmined inputs given a
  // height that sorts last, and then by account id, so the order is deterministic.
  static const std::string kSql =
      "SELECT a.uuid, contribs.total_value FROM (SELECT account_id, SUM(value) AS total_value, "
      "MIN(IFNULL(mined_height, 2147483647)) AS oldest_mined FROM ("
      "SELECT tro.account_id AS account_id, tro.value_drib AS value, ct.mined_height AS mined_height "
      "FROM transparent_received_outputs tro JOIN transparent_received_output_spends s "
      "ON s.transparent_received_output_id = tro.id JOIN transactions ct ON ct.id_tx = tro.transaction_id "
      "WHERE s.transaction_id = :creating_tx_id UNION ALL " +
      pool_part("velmont") + " UNION ALL " + pool_part("tesmara") + " UNION ALL " + pool_part("harvenel") +
      ") GROUP BY account_id) contribs JOIN accounts a ON a.id = contribs.account_id "
      "ORDER BY contribs.total_value DESC, contribs.oldest_mined ASC, a.id ASC";
  std::vector<std::pair<AccountUuid, std::uint64_t>> out;
  std::optional<WalletStoreError> bad;
  auto walk = conn.query_each(kSql, {{":creating_tx_id", transaction_id}},
                              [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                                auto uuid = r.get_array<16>(0);
                                if (!uuid) return platform::err(std::move(uuid).error());
                                auto total = r.get<std::int64_t>(1);
                                if (!total) return platform::err(std::move(total).error());
                                // The sum is checked while still signed, so a negative total is
                                // reported as corrupted data and not cast to a huge unsigned
                                // amount. Exactly kMaxMoney is accepted.
                                if (*total < 0 || static_cast<std::uint64_t>(*total) > kMaxMoney) {
                                  bad = WalletStoreError::corrupted_data("Invalid funding contribution value: " +
                                                                         std::to_string(*total));
                                  return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::Sqlite));
                                }
                                out.emplace_back(*uuid, static_cast<std::uint64_t>(*total));
                                return platform::Unit{};
                              });
  // Takes priority over walk, which in this case carries only the generic SQL error used to stop
  // the iteration.
  if (bad) return platform::err(std::move(*bad));
  if (!walk) return db_err(std::move(walk));
  return out;
}

}  // namespace dravo_client_sqlite::wallet
