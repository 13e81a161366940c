/*
 * Reads received notes, nullifiers and stored transactions out of the wallet database and turns
 * rows into checked records. The list queries build their SQL for one pool, then pass each row
 * through a reader that validates lengths, ranges and codes before a value is used. The row
 * readers take columns by position, so the order of a SELECT list and its reader must change
 * together. The first bad row fails the whole call, and no partial list is returned.
 */
#include "dravo_client_sqlite/wallet/common/note_queries.hpp"

#include <string>
#include <utility>

#include "tesmara/primitives.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_protocol/value.hpp"
#include "platform/money.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using dravo_protocol::kMaxMoney;

// Runs the statement and collects one record per row through `read`; the first error ends it.
template <class T, class F>
StoreResult<std::vector<T>> collect(sql::Statement& st, F&& read) {
  std::vector<T> out;
  for (;;) {
    auto more = st.step();
    if (!more) return db_err(std::move(more));
    if (!*more) return out;
    StoreResult<T> r = read(st.row());
    if (!r) {
      // The row reader failed in the middle of the result set. The statement may come from the
      // cache and be used again, so it is reset instead of being left on an open row.
      st.reset();
      return platform::err(std::move(r).error());
    }
    out.push_back(std::move(r).value());
  }
}

}  // namespace

// Pairs each stored nullifier with the account owning its note. The All query takes every note
// that has a nullifier. The other form wants the note's transaction mined and leaves out notes
// whose spend is mined, or can never expire and was not refused. A note whose unmined spend has a
// nonzero expiry height is still returned, since that spend may yet lapse.
StoreResult<std::vector<std::pair<AccountUuid, std::array<std::uint8_t, 32>>>> get_nullifiers(sql::Connection& conn,
                                                                                            ShieldedPool pool,
                                                                                            NullifierQuery query) {
  const std::string p(pool_table_prefix(pool));
  // The newlines inside the SQL end its -- comments. Without them the rest of the statement,
  // closing bracket included, would be read as comment text.
  const std::string text =
      query == NullifierQuery::All
          ? "SELECT a.uuid, rn.nf FROM " + p + "_received_notes rn JOIN accounts a ON a.id = rn.account_id "
            "WHERE nf IS NOT NULL"
          : "SELECT a.uuid, rn.nf FROM " + p + "_received_notes rn JOIN accounts a ON a.id = rn.account_id "
            "JOIN transactions tx ON tx.id_tx = rn.transaction_id "
            "WHERE rn.nf IS NOT NULL AND tx.mined_height IS NOT NULL AND rn.id NOT IN ("
            "SELECT rns." + p + "_received_note_id FROM " + p + "_received_note_spends rns "
            "JOIN transactions stx ON stx.id_tx = rns.transaction_id "
            "WHERE stx.mined_height IS NOT NULL -- the spending tx is mined\n"
            "OR (stx.expiry_height = 0 -- the spending tx will not expire\n"
            "AND stx.broadcast_rejection IS NULL) -- and the node has not refused it\n)";
  auto st = conn.prepare(text);
  if (!st) return db_err(std::move(st));
  using Entry = std::pair<AccountUuid, std::array<std::uint8_t, 32>>;
  return collect<Entry>(*st, [&](const sql::Row& r) -> StoreResult<Entry> {
    auto uuid = r.get_array<16>(0);
    if (!uuid) return db_err(std::move(uuid));
    auto blob = r.get<sql::Blob>(1);
    if (!blob) return db_err(std::move(blob));
    const std::string name = shielded_pool_name(pool);
    // The length is checked before the copy into the fixed 32-byte array, which a longer blob
    // would overrun.
    if (blob->size() != 32) {
      if (pool == ShieldedPool::Velmont) return platform::err(WalletStoreError::corrupted_data("unable to parse Velmont nullifier"));
      return platform::err(WalletStoreError::corrupted_data("unable to parse " + name + " nullifier: expected 32 bytes"));
    }
    std::array<std::uint8_t, 32> nf{};
    std::copy(blob->begin(), blob->end(), nf.begin());
    // For pools other than Velmont the bytes must also decode as a Tesmara base field element.
    // Velmont nullifiers are accepted as any 32 bytes.
    if (pool != ShieldedPool::Velmont && !tesmara::tesmara_base_from_bytes(nf).has_value_vartime())
      return platform::err(WalletStoreError::corrupted_data("unable to parse " + name + " nullifier"));
    return Entry(*uuid, nf);
  });
}

// Expects the columns id, txid, output index, tree position and value in that order, as selected
// by unspent_note_metadata.
StoreResult<UnspentNoteMeta> read_unspent_note_meta_row(const sql::Row& row, ShieldedPool pool) {
  UnspentNoteMeta m;
  m.pool = pool;
  auto id = row.get<std::int64_t>(0);
  if (!id) return db_err(std::move(id));
  m.id = *id;
  auto txid = row.get_array<32>(1);
  if (!txid) return db_err(std::move(txid));
  m.txid = *txid;
  auto idx = row.get<std::uint32_t>(2);
  if (!idx) return db_err(std::move(idx));
  m.output_index = *idx;
  auto pos = row.get<std::uint64_t>(3);
  if (!pos) return db_err(std::move(pos));
  m.position = *pos;
  // Read as signed so that a negative amount is seen as such. It becomes an Underflow and an
  // amount above kMaxMoney an Overflow, and after both tests the cast to unsigned keeps the value.
  auto value = row.get<std::int64_t>(4);
  if (!value) return db_err(std::move(value));
  if (*value < 0) return platform::err(WalletStoreError::balance(ValueBalanceError::Underflow));
  if (static_cast<std::uint64_t>(*value) > kMaxMoney) return platform::err(WalletStoreError::balance(ValueBalanceError::Overflow));
  m.value = static_cast<std::uint64_t>(*value);
  return m;
}

// Lists notes worth more than 5000 that have a key scope, a nullifier and a tree position, are not
// spent, and lie in no shard range with relevant unscanned blocks. With anchor 1000 and birthday
// 500, an unscanned range starting at 1000 blocks its notes but one starting at 1001 does not, and
// one ending at 500 is ignored while one ending at 501 counts.
StoreResult<std::vector<UnspentNoteMeta>> unspent_note_metadata(sql::Connection& conn,
                                                                const dravo_protocol::WalletNetwork& network,
                                                                ShieldedPool pool, std::uint32_t wallet_birthday,
                                                                std::uint32_t anchor_height) {
  const std::string p(pool_table_prefix(pool));
  const std::string text =
      "SELECT rn.id AS id, txid, " + std::string(pool_index_column(pool)) +
      ", commitment_tree_position, value FROM " + p +
      "_received_notes rn INNER JOIN transactions ON transactions.id_tx = rn.transaction_id "
      "WHERE value > 5000 -- dust inputs are not yet selectable\n"
      "AND recipient_key_scope IS NOT NULL AND nf IS NOT NULL AND commitment_tree_position IS NOT NULL "
      "AND rn.id NOT IN (" + spent_notes_subquery(network, pool) + ") "
      "AND NOT EXISTS (SELECT 1 FROM v_" + p + "_shard_unscanned_ranges unscanned\n"
      "-- select all the unscanned ranges involving the shard containing this note\n"
      "WHERE rn.commitment_tree_position >= unscanned.start_position "
      "AND rn.commitment_tree_position < unscanned.end_position_exclusive\n"
      "-- exclude unscanned ranges that start above the anchor height (they don't affect spendability)\n"
      "AND unscanned.block_range_start <= :anchor_height\n"
      "-- exclude unscanned ranges that end below the wallet birthday\n"
      "AND unscanned.block_range_end > :wallet_birthday)";
  // A spend still counts when it can be mined in the next block: without this height every note
  // with a recorded spend would read as unspent.
  auto tip = scan_queue_tip(conn);
  if (!tip) return platform::err(std::move(tip).error());
  // With a tip of 1200 the target is 1201. If the scan queue has no tip, the anchor height stands
  // in for it.
  const std::uint32_t target_height = (tip->value_or(anchor_height)) + 1;
  auto st = conn.prepare_cached(text);
  if (!st) return db_err(std::move(st));
  // The literal text above never mentions :target_height; it is used by the spliced subquery for
  // spent notes, so the two must agree on the name.
  if (auto b = (*st)->bind_named({{":wallet_birthday", wallet_birthday},
                                  {":anchor_height", anchor_height},
                                  {":target_height", target_height}});
      !b)
    return db_err(std::move(b));
  return collect<UnspentNoteMeta>(**st, [&](const sql::Row& r) { return read_unspent_note_meta_row(r, pool); });
}

StoreResult<TransactionDataRequest> read_tx_data_request_row(const sql::Row& row) {
  auto txid = row.get_array<32>(0);
  if (!txid) return db_err(std::move(txid));
  auto code = row.get<std::int64_t>(1);
  if (!code) return db_err(std::move(code));
  // The code is checked before the cast, because converting an unlisted number would yield an enum
  // value that no later switch expects. A new request type has to be admitted here too.
  if (*code != 0 && *code != 1)
    return platform::err(WalletStoreError::corrupted_data("Unrecognized transaction data request type."));
  return TransactionDataRequest{*txid, static_cast<RetrievalQueryType>(*code)};
}

// Expects id, raw bytes, mined height and expiry height in that order. Both heights may be NULL
// and are handed to the parser as empty optionals along with fallback_height.
StoreResult<std::pair<std::int64_t, dravo_primitives::Transaction>> read_stored_transaction_row(
    const sql::Row& row, const dravo_protocol::WalletNetwork& network, std::optional<std::uint32_t> fallback_height) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return db_err(std::move(id));
  auto raw = row.get<sql::Blob>(1);
  if (!raw) return db_err(std::move(raw));
  auto mined = row.get<std::optional<std::uint32_t>>(2);
  if (!mined) return db_err(std::move(mined));
  auto expiry = row.get<std::optional<std::uint32_t>>(3);
  if (!expiry) return db_err(std::move(expiry));
  auto parsed = parse_stored_transaction(network, *raw, *mined, *expiry, fallback_height);
  if (!parsed) return platform::err(std::move(parsed).error());
  // The parser returns a pair, of which only the transaction is passed on, joined with the row id.
  return std::pair<std::int64_t, dravo_primitives::Transaction>(*id, std::move(parsed->second));
}

StoreResult<std::uint64_t> read_note_value_row(const sql::Row& row) {
  auto v = row.get<std::int64_t>(0);
  if (!v) return db_err(std::move(v));
  // Zero and kMaxMoney itself are accepted. Values out of range are reported as corrupted data
  // here, not as the balance errors that read_unspent_note_meta_row gives.
  if (*v < 0 || static_cast<std::uint64_t>(*v) > kMaxMoney)
    return platform::err(WalletStoreError::corrupted_data("Negative received note value: " + std::to_string(*v)));
  return static_cast<std::uint64_t>(*v);
}

}  // namespace dravo_client_sqlite::wallet
