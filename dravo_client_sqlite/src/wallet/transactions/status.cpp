/*
 * Tracks what becomes of a transaction after it is known to the wallet: mined, confirmed unmined
 * at some height, or refused. pending_data_requests lists the open questions, and
 * record_transaction_status stores an answer and removes the requests it settles, using the same
 * pending test for both. The broadcast_rejection column links the rest: it holds either a refusal
 * reason or the kNotKnownToNode marker, and the resend list and the failure text are both read
 * from it. A mined height overrides any refusal in these queries.
 */
#include "dravo_client_sqlite/wallet/transactions/status.hpp"

#include <algorithm>
#include <set>

#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "wallet/scanning/locators.hpp"
#include "wallet/transparent/locks.hpp"
#include "wallet/transparent/outputs.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// The pending test shared by the listing and the status-request removal; `{}` is the expiry delta.
std::string pending_clause(const std::string& delta) {
  // Without expiry (0) a transaction is always pending. With expiry 1000 it is pending while last
  // confirmed unmined at 999, but no longer at 1000. With an unknown expiry the limit is estimated
  // from the first observed height. A NULL confirmed_unmined_at_height makes the last two tests
  // NULL, so callers must deal with that case. They must also alias the table as t, bind
  // :pruning_depth and put parentheses around the clause.
  return "t.expiry_height = 0 "
         "OR (t.expiry_height > 0 AND t.confirmed_unmined_at_height < t.expiry_height) "
         "OR (t.expiry_height IS NULL "
         "AND t.confirmed_unmined_at_height < t.min_observed_height + :pruning_depth + " +
         delta + ")";
}

}  // namespace

// An empty result means that no chain tip is known yet, which is not an error here; each caller
// decides what that means.
StoreResult<std::optional<std::uint32_t>> scan_queue_tip(sql::Connection& conn) {
  auto tip = chain_tip_height(conn);
  if (!tip) return db_err(std::move(tip));
  return *tip;
}

StoreResult<std::vector<TransactionDataRequest>> pending_data_requests(sql::Connection& conn,
                                                                      const dravo_protocol::WalletNetwork& network) {
  // Enhancement requests are listed unconditionally. Status requests are listed only while the
  // transaction is unmined and was either never confirmed unmined or is still pending. The LEFT
  // JOIN keeps requests whose transaction has no row yet.
  const std::string text =
      "SELECT q.txid, q.query_type FROM tx_retrieval_queue q "
      "LEFT JOIN transactions t ON t.txid = q.txid "
      "WHERE q.query_type = :enhancement_type "
      "OR (q.query_type = :status_type AND t.mined_height IS NULL "
      "AND (t.confirmed_unmined_at_height IS NULL OR " +
      pending_clause(default_expiry_delta_expression(network, "t.min_observed_height")) + "))";
  std::vector<TransactionDataRequest> out;
  // The row callback can only return an SQL error, so the store error is parked here and the SQL
  // error merely stops the walk.
  std::optional<WalletStoreError> bad;
  auto walk = conn.query_each(text, {{":status_type", std::int64_t{0}}, {":enhancement_type", std::int64_t{1}},
                                     {":pruning_depth", kPruningDepth}},
                              [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                                auto txid = r.get_array<32>(0);
                                if (!txid) return platform::err(std::move(txid).error());
                                auto code = r.get<std::int64_t>(1);
                                if (!code) return platform::err(std::move(code).error());
                                if (*code != 0 && *code != 1) {
                                  bad = WalletStoreError::corrupted_data(
                                      "Unrecognized transaction data request type.");
                                  return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::Sqlite));
                                }
                                out.push_back({*txid, static_cast<RetrievalQueryType>(*code)});
                                return platform::Unit{};
                              });
  // Tested before walk, which has failed as well in this case but carries only the placeholder
  // error.
  if (bad) return platform::err(std::move(*bad));
  if (!walk) return db_err(std::move(walk));
  return out;
}

StoreResult<platform::Unit> record_transaction_status(sql::Connection& conn,
                                                      const dravo_protocol::WalletNetwork& network,
                                                      const TransparentGapLimits& gap_limits, const TxIdBytes& txid,
                                                      TransactionStatus status) {
  // The tip is the height an unmined answer is recorded at. It is required for a mined answer too,
  // so an unknown tip is refused before anything is written.
  auto tip = scan_queue_tip(conn);
  if (!tip) return platform::err(std::move(tip).error());
  if (!*tip) return platform::err(WalletStoreError::chain_height_unknown());
  auto run = [&](std::string_view text, sql::Params params) -> StoreResult<platform::Unit> {
    auto n = conn.execute(text, params);
    if (!n) return db_err(std::move(n));
    return platform::Unit{};
  };
  auto drop_enhancement = [&]() { return remove_retrieval_request(conn, txid, kEnhancementRequest); };
  if (status.kind == TransactionStatus::Kind::Mined) {
    const std::uint32_t h = status.height;
    // The right-hand sides see the row as it was, so mined_height inside MIN is the previous one.
    // With first observed 120, previously mined 118 and now 125, the result is 118. A NULL
    // min_observed_height stays NULL, because SQLite's multi-argument MIN returns NULL for any
    // NULL argument.
    if (auto r = run("UPDATE transactions SET mined_height = :height, "
                     "min_observed_height = MIN(min_observed_height, IFNULL(mined_height, :height), :height), "
                     "confirmed_unmined_at_height = NULL, broadcast_rejection = NULL WHERE txid = :txid",
                     {{":txid", txid}, {":height", h}});
        !r)
      return r;
    // Sets block only if that height has a row in blocks; otherwise nothing matches and
    // mined_height stands without it.
    if (auto r = run("UPDATE transactions SET block = blocks.height FROM blocks "
                     "WHERE txid = :txid AND blocks.height = :height",
                     {{":txid", txid}, {":height", h}});
        !r)
      return r;
    if (auto r = update_address_exposure_for_transaction(conn, network, gap_limits, txid, h); !r) return r;
    // A status request may stay queued after this, but pending_data_requests skips it while
    // mined_height is set.
    return drop_enhancement();
  }
  // An unmined answer never touches a transaction with a known mined height. This write must come
  // before the DELETE below, whose pending test reads the new height.
  if (auto r = run("UPDATE transactions SET confirmed_unmined_at_height = :chain_tip "
                   "WHERE txid = :txid AND mined_height IS NULL",
                   {{":chain_tip", **tip}, {":txid", txid}});
      !r)
    return r;
  // Not in the node's mempool either, it cannot be mined as things stand (a reorganisation's mempool
  // reset drops what the left branch mined): it counts as refused until the node shows it again. A
  // transaction this wallet built and holds whole is the exception: the running wallet hands it to the
  // node again, so it keeps its inputs and stays pending until the node takes or refuses it.
  // Waiting in the mempool it counts again, whatever was recorded before.
  if (status.kind == TransactionStatus::Kind::TxidNotRecognized) {
    // IFNULL keeps a reason already recorded, so the general marker does not hide a more specific
    // refusal.
    if (auto r = run("UPDATE transactions SET broadcast_rejection = IFNULL(broadcast_rejection, :gone) "
                     "WHERE txid = :txid AND mined_height IS NULL AND (created IS NULL OR raw IS NULL)",
                     {{":gone", std::string(kNotKnownToNode)}, {":txid", txid}});
        !r)
      return r;
  } else if (auto r =
                 run("UPDATE transactions SET broadcast_rejection = NULL WHERE txid = :txid AND mined_height IS NULL",
                     {{":txid", txid}});
             !r) {
    return r;
  }
  if (auto r = drop_enhancement(); !r) return r;
  // The status request goes once the transaction can no longer be mined.
  const std::string text =
      "DELETE FROM tx_retrieval_queue WHERE txid = :txid AND query_type = :status_type "
      "AND NOT EXISTS (SELECT 1 FROM transactions t WHERE t.txid = :txid AND t.mined_height IS NULL AND (" +
      pending_clause(default_expiry_delta_expression(network, "t.min_observed_height")) + "))";
  // With expiry 1000, the request survives an answer at tip 999 and goes at tip 1000. It also goes
  // when the transaction is mined or has no row at all, since NOT EXISTS then holds.
  return run(text, {{":txid", txid}, {":status_type", std::int64_t{0}}, {":pruning_depth", kPruningDepth}});
}

// Clears only the kNotKnownToNode marker and leaves any other refusal reason in place. A second
// sighting changes no row and so queues no further request.
StoreResult<platform::Unit> record_seen_in_mempool(sql::Connection& conn, const TxIdBytes& txid) {
  auto n = conn.execute(
      "UPDATE transactions SET broadcast_rejection = NULL "
      "WHERE txid = :txid AND mined_height IS NULL AND broadcast_rejection = :gone",
      {{":txid", txid}, {":gone", std::string(kNotKnownToNode)}});
  if (!n) return db_err(std::move(n));
  // Asked about again: a mempool can drop what it showed (a conflicting spend mined on another branch).
  if (*n > 0) return queue_status_request(conn, txid);
  return platform::Unit{};
}

// Returns false, with nothing written, if the transaction is unknown or already mined. Otherwise
// the new reason replaces whatever was stored, including the marker.
StoreResult<bool> record_broadcast_rejection(sql::Connection& conn, const TxIdBytes& txid, std::string_view reason) {
  auto id = conn.query_optional<std::int64_t>(
      "SELECT id_tx FROM transactions WHERE txid = :txid AND mined_height IS NULL", {{":txid", txid}},
      [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  if (!id) return db_err(std::move(id));
  if (!*id) return false;
  auto n = conn.execute("UPDATE transactions SET broadcast_rejection = :reason WHERE id_tx = :id",
                        {{":reason", std::string(reason)}, {":id", **id}});
  if (!n) return db_err(std::move(n));
  // Locks taken for the refused spend would hold its inputs until they lapse.
  if (auto released = release_spent_input_locks(conn, **id); !released) return platform::err(std::move(released).error());
  return true;
}

// Lists wallet-built transactions that can still be handed to the node, lowest row id first. One
// with expiry 1000 is listed at tip 999 but not at 1000, and a NULL expiry never matches. Any
// refusal other than the marker excludes it.
StoreResult<std::vector<TxIdBytes>> unmined_created_transactions(sql::Connection& conn, std::uint32_t tip) {
  std::vector<TxIdBytes> out;
  auto r = conn.query_each(
      "SELECT txid FROM transactions WHERE created IS NOT NULL AND broadcast_by_wallet AND raw IS NOT NULL "
      "AND mined_height IS NULL "
      "AND (broadcast_rejection IS NULL OR broadcast_rejection = :gone) "
      "AND (expiry_height = 0 OR expiry_height > :tip) ORDER BY id_tx",
      {{":tip", static_cast<std::int64_t>(tip)}, {":gone", std::string(kNotKnownToNode)}},
      [&](const sql::Row& row) -> sql::SqlResult<sql::Unit> {
        auto id = row.get<sql::Blob>(0);
        if (!id) return platform::err(std::move(id).error());
        if (id->size() != 32) return sql::Unit{};  // not a transaction id; nothing to send
        TxIdBytes txid{};
        std::copy(id->begin(), id->end(), txid.begin());
        out.push_back(txid);
        return sql::Unit{};
      });
  if (!r) return db_err(std::move(r));
  return out;
}

StoreResult<std::optional<std::string>> broadcast_rejection(sql::Connection& conn, const TxIdBytes& txid) {
  auto r = conn.query_optional<std::optional<std::string>>(
      "SELECT broadcast_rejection FROM transactions WHERE txid = :txid AND mined_height IS NULL", {{":txid", txid}},
      [](const sql::Row& row) { return row.get<std::optional<std::string>>(0); });
  if (!r) return db_err(std::move(r));
  // The outer optional is empty when no unmined row exists, the inner one when the column is NULL;
  // both come back as no reason.
  if (!*r) return std::optional<std::string>{};
  return std::move(**r);
}

// A recorded refusal takes precedence; only without one is the transaction looked up among the
// dropped ones. An empty result means no failure is known, which includes an unknown txid.
StoreResult<std::optional<std::string>> transaction_failure(sql::Connection& conn, const TxIdBytes& txid) {
  BRELM_TRY(refused, broadcast_rejection(conn, txid));
  if (refused) return refused;
  auto tip = scan_queue_tip(conn);
  if (!tip) return platform::err(std::move(tip).error());
  // The target is the block after the tip: 100 gives 101. An unknown tip gives 0, and the largest
  // height stays as it is because adding one would wrap to 0.
  const std::uint32_t target_height = !*tip ? 0 : **tip == UINT32_MAX ? **tip : **tip + 1;
  auto dropped = conn.query_value<bool>(
      "SELECT EXISTS (SELECT 1 FROM transactions WHERE txid = :txid AND mined_height IS NULL AND id_tx IN (" +
          dropped_transactions_sql() + "))",
      {{":txid", txid}, {":target_height", target_height}});
  if (!dropped) return db_err(std::move(dropped));
  if (!*dropped) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(kConflictFailure));
}

}  // namespace dravo_client_sqlite::wallet
