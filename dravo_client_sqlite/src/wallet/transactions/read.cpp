#include "dravo_client_sqlite/wallet/transactions/read.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "dravo_primitives/serialize.hpp"
#include "platform/debug_text.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// The reader's error unchanged: its message, and its kind in the debug form.
platform::Err<WalletStoreError> io_err(const dravo_primitives::IoError& e) {
  static constexpr std::array<std::string_view, 4> kKinds = {"InvalidInput", "InvalidData", "UnexpectedEof", "Other"};
  return platform::err(WalletStoreError::io(e.message, "IoError { kind: " +
                                                           std::string(kKinds[static_cast<std::size_t>(e.kind)]) +
                                                           ", message: " + platform::debug_quoted(e.message) + " }"));
}

// One stored transaction row: id, raw, mined height, expiry height.
struct RawRow {
  std::int64_t id = 0;
  std::optional<sql::Blob> raw;
  std::optional<std::uint32_t> mined_height;
  std::optional<std::uint32_t> expiry_height;
};
// With `has_id` the row starts with the id.
sql::SqlResult<RawRow> read_raw_row(const sql::Row& r, bool has_id) {
  RawRow row;
  const int o = has_id ? 1 : 0;
  if (has_id) {
    auto id = r.get<std::int64_t>(0);
    if (!id) return platform::err(std::move(id).error());
    row.id = *id;
  }
  auto raw = r.get<std::optional<sql::Blob>>(o);
  if (!raw) return platform::err(std::move(raw).error());
  row.raw = std::move(raw).value();
  auto mined = r.get<std::optional<std::uint32_t>>(o + 1);
  if (!mined) return platform::err(std::move(mined).error());
  row.mined_height = *mined;
  auto expiry = r.get<std::optional<std::uint32_t>>(o + 2);
  if (!expiry) return platform::err(std::move(expiry).error());
  row.expiry_height = *expiry;
  return row;
}

}  // namespace

StoreResult<StoredTransaction> parse_stored_transaction(const dravo_protocol::WalletNetwork& network,
                                                        std::span<const std::uint8_t> raw,
                                                        std::optional<std::uint32_t> mined_height,
                                                        std::optional<std::uint32_t> expiry_height,
                                                        std::optional<std::uint32_t> chain_tip) {
  auto read_at = [&](std::uint32_t height) -> StoreResult<StoredTransaction> {
    auto tx = dravo_primitives::read_transaction(raw, dravo_protocol::branch_id_for_height(network, height));
    if (!tx) return io_err(tx.error());
    return StoredTransaction(height, std::move(tx).value());
  };
  if (mined_height) return read_at(*mined_height);
  if (expiry_height && *expiry_height != 0) return read_at(*expiry_height);
  // The transaction's own expiry may tell the branch. The bytes are read again under it rather than
  // relabelling the first parse, so a version 5 or 6 transaction keeps its own branch and true id.
  auto tx = dravo_primitives::read_transaction(raw, dravo_primitives::BranchId::Mulvec);
  if (!tx) return io_err(tx.error());
  if (tx->data().expiry_height != 0) return read_at(tx->data().expiry_height);
  if (chain_tip) return read_at(*chain_tip);
  return platform::err(
      WalletStoreError::corrupted_data("Consensus branch ID not known, cannot parse this transaction until it is mined"));
}

StoreResult<std::optional<StoredTransaction>> read_stored_transaction(sql::Connection& conn,
                                                                      const dravo_protocol::WalletNetwork& network,
                                                                      const std::array<std::uint8_t, 32>& txid) {
  auto cached = conn.prepare_cached("SELECT raw, mined_height, expiry_height FROM transactions WHERE txid = ?");
  if (!cached) return db_err(std::move(cached));
  auto* const st = &**cached;
  if (auto b = st->bind_positional({sql::value_of(txid)}); !b) return db_err(std::move(b));
  auto more = st->step();
  if (!more) return db_err(std::move(more));
  if (!*more) return std::optional<StoredTransaction>{};
  auto row = read_raw_row(st->row(), false);
  st->reset();
  if (!row) return db_err(std::move(row));
  if (!row->raw) return std::optional<StoredTransaction>{};
  auto tip = scan_queue_tip(conn);
  if (!tip) return platform::err(std::move(tip).error());
  auto parsed = parse_stored_transaction(network, *row->raw, row->mined_height, row->expiry_height, *tip);
  if (!parsed) return platform::err(std::move(parsed).error());
  return std::optional<StoredTransaction>(std::move(parsed).value());
}

StoreResult<std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>>> transactions_spending_outputs_of(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, std::int64_t transaction_id) {
  // The fee test keeps the wallet's own created transactions out: those always carry a fee. A spender of an
  // output paid elsewhere counts too: its fee waited for this transaction's values as much (stored in the
  // other order, a wallet's payment to another address spent back to it would never get its fee).
  auto cached = conn.prepare_cached(
      "SELECT t.id_tx, t.raw, t.mined_height, t.expiry_height\n"
      "FROM transactions t\n"
      "WHERE t.fee IS NULL\n"
      "AND t.raw IS NOT NULL\n"
      "AND t.id_tx IN (\n"
      "  -- transactions that spend transparent outputs the decrypted tx paid to the wallet\n"
      "  SELECT ts.transaction_id FROM transparent_received_output_spends ts\n"
      "  JOIN transparent_received_outputs tro ON tro.id = ts.transparent_received_output_id\n"
      "  WHERE tro.transaction_id = :transaction_id\n"
      "  UNION\n"
      "  -- and those that spend its other transparent outputs\n"
      "  SELECT sm.spending_transaction_id FROM transparent_spend_map sm\n"
      "  JOIN transactions src ON src.txid = sm.prevout_txid\n"
      "  WHERE src.id_tx = :transaction_id)");
  if (!cached) return db_err(std::move(cached));
  auto* const st = &**cached;
  auto tip = scan_queue_tip(conn);
  if (!tip) return platform::err(std::move(tip).error());
  if (auto b = st->bind_named({{":transaction_id", transaction_id}}); !b) return db_err(std::move(b));
  std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>> out;
  for (;;) {
    auto more = st->step();
    if (!more) return db_err(std::move(more));
    if (!*more) break;
    auto row = read_raw_row(st->row(), true);
    if (!row) return db_err(std::move(row));
    auto parsed = parse_stored_transaction(network, *row->raw, row->mined_height, row->expiry_height, *tip);
    if (!parsed) return platform::err(std::move(parsed).error());
    out.emplace_back(row->id, std::move(parsed->second));
  }
  return out;
}

namespace {

// Mined rows by height, then those that expire by expiry height, then the rest; equal heights are
// ordered by txid and account, so pages neither repeat nor skip rows. An unmined transaction of a wallet
// without a stored block is not known to have expired.
std::string listing_sql() {
  return std::string(
    "SELECT account_uuid, mined_height, txid, expiry_height, account_balance_delta, fee_paid, sent_note_count, "
    "received_note_count, block_time, COALESCE(expired_unmined, 0) AS expired_unmined, "
    "COALESCE(mined_height, CASE WHEN expiry_height == 0 THEN NULL ELSE expiry_height END) AS sort_height, "
    // Refused by the node, or its inputs taken by another transaction, and never mined all the same.
    "(mined_height IS NULL AND EXISTS (SELECT 1 FROM transactions rt WHERE rt.txid = v_transactions.txid "
    "AND rt.mined_height IS NULL AND (rt.broadcast_rejection IS NOT NULL OR rt.id_tx IN (") +
         dropped_transactions_sql() + ")))) AS failed "
    "FROM v_transactions "
    "WHERE (:account_uuid IS NULL OR account_uuid = :account_uuid) "
    "AND (:start_height IS NULL OR mined_height >= :start_height OR (mined_height IS NULL AND :end_height IS NULL)) "
    "AND (:end_height IS NULL OR mined_height < :end_height) "
    "ORDER BY sort_height IS NULL, sort_height, txid, account_uuid "
    "LIMIT :limit OFFSET :offset";
}

// The outputs of every transaction on the page in one pass over the view, each transaction's in the
// view's own order: the view aggregates, so a per-transaction filter cannot reach its tables and would
// evaluate the whole view once per row.
std::string outputs_sql() {
  return std::string(
             "SELECT output_pool, output_index, from_account_uuid, to_account_uuid, to_address, value, "
             "is_change, memo, txid FROM v_tx_outputs WHERE txid IN (SELECT txid FROM (") +
         listing_sql() + ")) ORDER BY transaction_id, output_pool, output_index";
}

}  // namespace

StoreResult<TransactionListing> prepare_transaction_listing(sql::Connection& conn,
                                                            const std::optional<AccountUuid>& account,
                                                            std::optional<std::uint32_t> start_height,
                                                            std::optional<std::uint32_t> end_height,
                                                            std::optional<std::uint32_t> offset,
                                                            std::optional<std::uint32_t> limit) {
  // The chain tip decides which conflicting transaction can still be mined.
  auto tip = chain_tip_height(conn);
  if (!tip) return db_err(std::move(tip));
  const std::uint32_t target_height = !*tip ? 0 : **tip == UINT32_MAX ? **tip : **tip + 1;
  auto listing = conn.prepare(listing_sql());
  if (!listing) return db_err(std::move(listing));
  auto outputs = conn.prepare(outputs_sql());
  if (!outputs) return db_err(std::move(outputs));
  std::optional<sql::Blob> account_blob;
  if (account) account_blob = sql::Blob(account->begin(), account->end());
  for (auto* stmt : {&*listing, &*outputs}) {
    if (auto b = stmt->bind_named({{":account_uuid", account_blob},
                                   {":start_height", start_height},
                                   {":end_height", end_height},
                                   {":limit", limit ? std::int64_t{*limit} : std::int64_t{-1}},
                                   {":offset", offset.value_or(0)},
                                   {":target_height", target_height}});
        !b)
      return db_err(std::move(b));
  }
  return TransactionListing{std::move(listing).value(), std::move(outputs).value()};
}

StoreResult<std::set<AccountUuid>> accounts_spending_nullifiers(sql::Connection& conn, ShieldedPool pool,
                                                                const std::optional<dravo_primitives::ActionBundle>& bundle) {
  std::vector<Nullifier32> nfs;
  if (bundle)
    for (const auto& a : bundle->actions()) nfs.push_back(a.nf.to_bytes());
  return accounts_owning_nullifiers(conn, pool, nfs);
}

}  // namespace dravo_client_sqlite::wallet
