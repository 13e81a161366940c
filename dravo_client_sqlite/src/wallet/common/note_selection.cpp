/*
 * Chooses the unspent notes of one account that a spend may use, as checked rows or as rebuilt
 * notes, and counts notes above a threshold. A spend target first gets an anchor height from the
 * tree checkpoints; a minimum value then goes to a target query and a whole balance to a listing.
 * The SQL builders state which notes are eligible, the row readers check each column, and a decode
 * callable turns each checked row into the caller's record. The confirmations rule runs in C++
 * after the SQL, so a row that a query returns may still be dropped. The column names in the
 * builders and in the readers have to stay in step.
 */
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"

#include <algorithm>
#include <limits>

#include "dravo_protocol/value.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "wallet/common/note_selection_notes.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

namespace {

// Bound as :min_value and compared with a strict greater-than, so a note of exactly 1000 is left
// out and 1001 is the smallest value selected. It also keeps the values in the running sum
// positive.
constexpr std::int64_t kMinSelectableValue = 1000;

// The columns that differ by pool. read_note_row branches on the same test, so a column added here
// needs a matching read there.
std::string_view note_columns(ShieldedPool pool) {
  return pool == ShieldedPool::Velmont ? "rcm" : "rho, rseed, note_version";
}

// Shared by the target, running-order and listing queries. The caller's FROM clause must supply
// the aliases accounts and rn, and the statement must bind :account_uuid and :min_value. Notes
// without a key scope or a nf value are left out here, as are accounts without a ufvk.
std::string account_conditions() {
  return "accounts.uuid = :account_uuid\n"
         "AND rn.value > :min_value\n"
         "AND accounts.ufvk IS NOT NULL\n"
         "AND recipient_key_scope IS NOT NULL\n"
         "AND nf IS NOT NULL\n";
}

// Finds a column by its result name, so the order of the select list is free to change. A name
// that the query does not select gives -1, which is normal for the columns of the other pool; such
// an index must not be read.
int statement_column(const sql::Statement& st, std::string_view name) {
  for (int i = 0; i < st.column_count(); ++i)
    if (st.column_name(i) == name) return i;
  return -1;
}

// The row read and checked as the pool's note completion needs it.
struct RowColumns {
  int id, txid, index, diversifier, value, rcm, rho, rseed, note_version, position, ufvk, scope, mined_height,
      max_shielding;
  // Resolved once per statement, before stepping, so the name search is not repeated for each row.
  // For Velmont rows rho, rseed and note_version come out as -1, and for the other pools rcm does.
  RowColumns(const sql::Statement& st, ShieldedPool pool)
      : id(statement_column(st, "id")),
        txid(statement_column(st, "txid")),
        index(statement_column(st, std::string(pool_index_column(pool)))),
        diversifier(statement_column(st, "diversifier")),
        value(statement_column(st, "value")),
        rcm(statement_column(st, "rcm")),
        rho(statement_column(st, "rho")),
        rseed(statement_column(st, "rseed")),
        note_version(statement_column(st, "note_version")),
        position(statement_column(st, "commitment_tree_position")),
        ufvk(statement_column(st, "ufvk")),
        scope(statement_column(st, "recipient_key_scope")),
        mined_height(statement_column(st, "mined_height")),
        max_shielding(statement_column(st, "max_shielding_input_height")) {}
};

// Copies one row into a SelectedNoteRow, field by field. The first field that fails to read
// returns its error, and the callers pass that on, so one corrupt note ends the whole selection
// instead of being skipped.
StoreResult<SelectedNoteRow> read_note_row(const sql::Row& row, const RowColumns& c, ShieldedPool pool) {
  SelectedNoteRow n;
  n.pool = pool;
  BRELM_TRY(id, row.get<std::int64_t>(c.id));
  n.id = id;
  BRELM_TRY(txid, row.get_array<32>(c.txid));
  n.txid = txid;
  BRELM_TRY(index, row.get<std::uint32_t>(c.index));
  n.output_index = index;
  BRELM_TRY(diversifier, row.get<sql::Blob>(c.diversifier));
  // Exactly 11 bytes are accepted; a blob of 10 or 12 is reported as corrupted data before a note
  // is built from it.
  if (diversifier.size() != 11) return platform::err(WalletStoreError::corrupted_data("Invalid diversifier length"));
  n.diversifier = std::move(diversifier);
  BRELM_TRY(raw_value, row.get<std::int64_t>(c.value));
  // The column is a signed integer, so it goes through the shared value check before it is stored
  // as a note value.
  BRELM_TRY(value, received_note_value(raw_value));
  n.value = value;
  // Only the columns that note_columns selected for this pool have a valid index, so the two
  // branches must not be merged into one set of reads.
  if (pool == ShieldedPool::Velmont) {
    BRELM_TRY(rcm, row.get<sql::Blob>(c.rcm));
    n.rcm = std::move(rcm);
  } else {
    BRELM_TRY(rho, row.get<sql::Blob>(c.rho));
    BRELM_TRY(rseed, row.get<sql::Blob>(c.rseed));
    BRELM_TRY(version, row.get<std::int64_t>(c.note_version));
    n.rho = std::move(rho);
    n.rseed = std::move(rseed);
    n.note_version = version;
  }
  // Position, mined height and highest shielding input height are read as optionals, so a NULL
  // stays distinct from a stored 0.
  BRELM_TRY(position, row.get<std::optional<std::uint64_t>>(c.position));
  n.commitment_tree_position = position;
  BRELM_TRY(ufvk, row.get<std::string>(c.ufvk));
  n.ufvk = std::move(ufvk);
  BRELM_TRY(scope, row.get<std::int64_t>(c.scope));
  n.recipient_key_scope = scope;
  BRELM_TRY(mined, row.get<std::optional<std::uint32_t>>(c.mined_height));
  n.mined_height = mined;
  BRELM_TRY(max_shielding, row.get<std::optional<std::uint32_t>>(c.max_shielding));
  n.max_shielding_input_height = max_shielding;
  return n;
}

// Kept apart from RowColumns because these three columns feed only the decision whether to keep a
// note and are not part of the returned row.
struct PolicyColumns {
  int trust, min_trust, stabilized;
  explicit PolicyColumns(const sql::Statement& st)
      : trust(statement_column(st, "trust_status")),
        min_trust(statement_column(st, "min_shielding_input_trust")),
        stabilized(statement_column(st, "witness_stabilized")) {}
};

struct PolicyInputs {
  bool trusted = false, min_trust = false, stabilized = false;
};

StoreResult<PolicyInputs> read_policy_inputs(const sql::Row& row, const PolicyColumns& c) {
  PolicyInputs p;
  BRELM_TRY(trusted, row.get<bool>(c.trust));
  BRELM_TRY(min_trust, row.get<std::optional<bool>>(c.min_trust));
  BRELM_TRY(stabilized, row.get<bool>(c.stabilized));
  p.trusted = trusted;
  // A NULL minimum trust counts as untrusted, the stricter reading.
  p.min_trust = min_trust.value_or(false);
  p.stabilized = stabilized;
  return p;
}

// What the confirmations rule reads of a checked row, kept apart so the row itself can move on.
struct NoteFacts {
  ShieldedPool pool;
  std::int64_t recipient_key_scope;
  std::optional<std::uint32_t> mined_height;
  std::optional<std::uint32_t> max_shielding_input_height;
  explicit NoteFacts(const SelectedNoteRow& n)
      : pool(n.pool), recipient_key_scope(n.recipient_key_scope), mined_height(n.mined_height),
        max_shielding_input_height(n.max_shielding_input_height) {}
};

// Returns how many more confirmations the note needs at target_height; callers treat 0 as
// spendable. The stabilized flag is not consulted here, so callers test it themselves.
std::uint32_t confirmations_needed(const ConfirmationsPolicy& policy, std::uint32_t target_height,
                                   const NoteFacts& n, const PolicyInputs& p) {
  // Selection keeps the stored code; a code that names no scope is simply not Internal here.
  const auto scope = key_scope_from_code(n.recipient_key_scope);
  // The pool is converted by its number, so ShieldedPool and ConfirmationsPool must keep the same
  // codes for the same pools.
  return remaining_confirmations(policy, target_height,
                                 static_cast<ConfirmationsPool>(static_cast<std::uint8_t>(n.pool)),
                                 scope ? std::optional<KeyScope>(*scope) : std::nullopt, n.mined_height, p.trusted,
                                 n.max_shielding_input_height, p.min_trust);
}

// The outer select list over the eligible CTE. These bare names are what RowColumns and
// PolicyColumns search for; lock_tier and so_far stay inside the CTE because no reader uses them.
std::string selection_columns(ShieldedPool pool) {
  return "id, txid, " + std::string(pool_index_column(pool)) + ",\ndiversifier, value, " +
         std::string(note_columns(pool)) +
         ", commitment_tree_position,\nufvk, recipient_key_scope, mined_height, witness_stabilized,\n"
         "trust_status, max_shielding_input_height, min_shielding_input_trust";
}

std::string target_query_sql(const dravo_protocol::WalletNetwork& network, ShieldedPool pool, bool single_note,
                             const std::optional<NoteLockContext>& locks) {
  const std::string p(pool_table_prefix(pool));
  const std::string idx(pool_index_column(pool));
  const LockTier tier = note_lock_tier(locks, "rn");
  const std::string window = tier.ordered ? "ORDER BY " + tier.expression + " " + tier.direction +
                                                ", rn.commitment_tree_position ROWS UNBOUNDED PRECEDING"
                                          : "ORDER BY rn.commitment_tree_position ROWS UNBOUNDED PRECEDING";
  // A note can join several shielding inputs, so GROUP BY rn.id folds them into one row. MAX keeps
  // the highest input height, while MIN over IFNULL gives 0 as soon as one input is untrusted or
  // has no status: statuses 1, 1 and NULL give 0. A note with no block fails the anchor
  // comparison, since comparing NULL is not true.
  const std::string eligible =
      "WITH eligible AS (\n"
      "SELECT rn.id AS id, t.txid, rn." +
      idx + ",\nrn.diversifier, rn.value, " + std::string(note_columns(pool)) +
      ", rn.commitment_tree_position,\n" + tier.expression + " AS lock_tier,\nSUM(value) OVER (" + window +
      ") AS so_far,\naccounts.ufvk as ufvk, rn.recipient_key_scope,\nt.block AS mined_height,\n"
      "rn.witness_stabilized,\nIFNULL(t.trust_status, 0) AS trust_status,\n"
      "MAX(tt.mined_height) AS max_shielding_input_height,\n"
      "MIN(IFNULL(tt.trust_status, 0)) AS min_shielding_input_trust\nFROM " +
      p + "_received_notes rn\n" + received_note_joins(pool) + "WHERE " + account_conditions() +
      "AND t.block <= :anchor_height\n"
      "AND (rn.witness_stabilized = 1 OR (:tip_unscanned = 0 AND scan_state.max_priority <= :scanned_priority))\n"
      "AND rn.id NOT IN rarray(:exclude)\n"
      "AND rn.id NOT IN (" +
      spent_notes_subquery(network, pool) + ") -- the note is not spent\nAND (" + note_lock_filter(locks, "rn") +
      ") -- the note is eligible under the lock filter\nGROUP BY rn.id\n)\n";
  const std::string cols = selection_columns(pool);
  // There is no LIMIT: every eligible note of at least the target value comes back, by lock tier
  // and then tree position. With a target of 5000, notes of 4000, 5000 and 9000 yield the last
  // two, so if the confirmations rule drops one the other can still be used.
  if (single_note)
    return eligible + "SELECT " + cols + "\nFROM eligible WHERE value >= :target_value\nORDER BY lock_tier " +
           tier.direction + ", commitment_tree_position";
  return eligible + "SELECT " + cols + "\nFROM eligible WHERE so_far < :target_value\nUNION\nSELECT " + cols +
         "\nFROM (SELECT * from eligible WHERE so_far >= :target_value ORDER BY so_far LIMIT 1)";
}

// The eligibility conditions of the target query over `rn`, `accounts`, `t` and `scan_state`.
std::string eligibility_conditions(const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
                                   const std::optional<NoteLockContext>& locks) {
  // A stabilized witness passes whatever the scan state is. Otherwise the tip shard must have no
  // unscanned ranges and the note's own shard must be scanned; a NULL priority makes that
  // comparison fail. The same text stands in target_query_sql, so a change to eligibility belongs
  // in both places.
  return account_conditions() +
         "AND t.block <= :anchor_height\n"
         "AND (rn.witness_stabilized = 1 OR (:tip_unscanned = 0 AND scan_state.max_priority <= :scanned_priority))\n"
         "AND rn.id NOT IN rarray(:exclude)\n"
         "AND rn.id NOT IN (" +
         spent_notes_subquery(network, pool) + ") -- the note is not spent\nAND (" + note_lock_filter(locks, "rn") +
         ") -- the note is eligible under the lock filter\n";
}

// The eligible notes' ids and values in running-sum order. Narrow rows and no window: the caller adds the
// values up and stops at the note that reaches the target, so only the chosen prefix is ever read in
// full. Every join is one-to-one (shard ranges are disjoint), so no grouping is needed; the id breaks ties
// so the order is total.
std::string running_order_sql(const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
                              const std::optional<NoteLockContext>& locks) {
  const std::string p(pool_table_prefix(pool));
  const LockTier tier = note_lock_tier(locks, "rn");
  // When locks rank the notes, the tier comes before tree position, so a whole tier is used up
  // before the walk reaches the next one. Without ranking the prefix is empty and position alone
  // decides.
  const std::string order = tier.ordered ? tier.expression + " " + tier.direction + ", " : std::string();
  return "SELECT rn.id, rn.value\nFROM " + p +
         "_received_notes rn\n" +
         note_scan_state_joins(pool) + "WHERE " +
         eligibility_conditions(network, pool, locks) + "ORDER BY " + order + "rn.commitment_tree_position, rn.id";
}

// The full rows of the chosen notes, by id (the order the running-sum union has always produced).
std::string chosen_rows_sql(ShieldedPool pool) {
  // No eligibility condition is repeated, because the ids have already passed running_order_sql in
  // the same snapshot. The rows come back by id, not in walk order: ids picked as 9, 4, 7 are
  // returned as 4, 7, 9.
  const std::string p(pool_table_prefix(pool));
  return shielding_inputs_cte() + "SELECT rn.id AS id, t.txid, rn." + std::string(pool_index_column(pool)) +
         ",\nrn.diversifier, rn.value, " + std::string(note_columns(pool)) +
         ", rn.commitment_tree_position,\naccounts.ufvk as ufvk, rn.recipient_key_scope,\n"
         "t.block AS mined_height,\nrn.witness_stabilized,\n"
         "IFNULL(t.trust_status, 0) AS trust_status,\n" +
         shielding_input_columns() + "\nFROM " + p +
         "_received_notes rn\n"
         "INNER JOIN accounts ON accounts.id = rn.account_id\n"
         "INNER JOIN transactions t ON t.id_tx = rn.transaction_id\n" +
         shielding_input_join("t", "accounts") + "WHERE rn.id IN rarray(:ids)\n"
         "ORDER BY rn.id";
}

// Every join is one-to-one (shard ranges are disjoint; the shielding inputs come pre-aggregated), so
// the rows need no grouping.
std::string listing_sql(const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
                        const std::optional<NoteLockContext>& locks) {
  const std::string p(pool_table_prefix(pool));
  // Unlike the target query, this one filters on neither the anchor height nor the scan state. It
  // selects max_priority instead, so that run_listing can see a note that is not yet spendable and
  // either skip it, keep it or fail on it, as the mode asks.
  return shielding_inputs_cte() + "SELECT rn.id AS id, t.txid, rn." + std::string(pool_index_column(pool)) +
         ",\nrn.diversifier, rn.value, " + std::string(note_columns(pool)) +
         ", rn.commitment_tree_position,\naccounts.ufvk as ufvk, rn.recipient_key_scope,\n"
         "t.block AS mined_height,\nscan_state.max_priority,\nrn.witness_stabilized,\n"
         "IFNULL(t.trust_status, 0) AS trust_status,\n" +
         shielding_input_columns() + "\nFROM " + p +
         "_received_notes rn\n" +
         note_scan_state_joins(pool) + shielding_input_join("t", "accounts") + "WHERE " + account_conditions() + "AND (" +
         unexpired_tx_condition(network, "t") +
         ")  -- the transaction is unexpired\n"
         "AND rn.id NOT IN rarray(:exclude)  -- the note is not excluded\n"
         "AND rn.id NOT IN (" +
         spent_notes_subquery(network, pool) + ")  -- the note is unspent\nAND (" + note_lock_filter(locks, "rn") +
         ") -- the note is eligible under the lock filter\nORDER BY rn.id";
}

}  // namespace

// Finds the newest height, at least depth below the target, that can anchor a spend across the
// pools. Each pool gives its latest checkpoint at or below the limit and the lowest of them wins.
// For target 105 and depth 3 the limit is 102; checkpoints at 102 and 98 give 98.
StoreResult<std::optional<std::uint32_t>> checkpoint_across_pools(sql::Connection& conn, std::uint32_t target_height,
                                                                 std::uint32_t depth) {
  // The heights are unsigned, so a depth at or above the target becomes 0 instead of wrapping
  // round to a huge height.
  const std::uint32_t max_height = target_height > depth ? target_height - depth : 0;
  std::optional<std::uint32_t> result;
  for (auto pool : {ShieldedPool::Velmont, ShieldedPool::Tesmara}) {
    auto h = conn.query_optional<std::uint32_t>(
        "SELECT checkpoint_id FROM " + std::string(pool_table_prefix(pool)) +
            "_tree_checkpoints WHERE checkpoint_id <= :max_checkpoint_height ORDER BY checkpoint_id DESC LIMIT 1",
        {{":max_checkpoint_height", max_height}}, [](const sql::Row& r) { return r.get<std::uint32_t>(0); });
    if (!h) return platform::err(std::move(h).error());
    // A pool without a checkpoint does not hold the result back; the result is empty only when
    // neither pool has one.
    if (*h) result = result ? std::min(*result, **h) : **h;
  }
  return result;
}

// A true result is bound as :tip_unscanned, and from then on only notes with a stabilized witness
// are eligible.
StoreResult<bool> tip_shard_has_unscanned_ranges(sql::Connection& conn, std::uint32_t anchor_height,
                                                 ShieldedPool pool) {
  return anchor_in_unscanned_range(conn, anchor_height, pool_table_prefix(pool));
}

namespace {

// Reads the checked rows of `st` through `decode` and keeps those the confirmations rule allows.
template <class Out, class Decode>
StoreResult<std::vector<Out>> keep_confirmed(sql::Statement& st, ShieldedPool pool, const ConfirmationsPolicy& policy,
                                             std::uint32_t target_height, Decode& decode) {
  const RowColumns rc(st, pool);
  const PolicyColumns pc(st);
  std::vector<Out> out;
  for (;;) {
    BRELM_TRY(more, st.step());
    if (!more) return out;
    const sql::Row row = st.row();
    // The policy columns and the note are both read before the row is handed on, so a corrupt
    // column is reported even for a note that the rule would drop.
    BRELM_TRY(p, read_policy_inputs(row, pc));
    BRELM_TRY(note, read_note_row(row, rc, pool));
    // Must be taken before the move on the next line, because the confirmations rule still needs
    // these fields once the note has gone to decode.
    const NoteFacts facts(note);
    // Decoding comes before the confirmations test, so a decode error ends the operation even when
    // the note would not have been kept.
    BRELM_TRY(decoded, decode(row, std::move(note)));
    if (!decoded) continue;
    // A stabilized witness lets the note through without asking for confirmations; the others need
    // a remaining count of exactly 0.
    if (p.stabilized || confirmations_needed(policy, target_height, facts, p) == 0)
      out.push_back(std::move(*decoded));
  }
}

// The running-sum prefix: the eligible notes in window order up to and including the one whose running
// total first reaches the target (all of them when the total falls short). Values are above the dust
// limit, so the total only grows and the walk can stop there; only the chosen rows are then read in
// full. Both statements see one snapshot.
template <class Out, class Decode>
StoreResult<std::vector<Out>> run_running_sum(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                              const AccountUuid& account, std::uint64_t target_value,
                                              std::uint32_t target_height, std::uint32_t anchor_height,
                                              const ConfirmationsPolicy& policy, std::span<const NoteRowRef> exclude,
                                              ShieldedPool pool, const std::optional<NoteLockContext>& locks,
                                              bool tip_unscanned, Decode& decode) {
  // SQLite does not nest BEGIN, so a transaction is opened only when the caller has none. The
  // optional lives until the function returns, which keeps both statements on the same data;
  // otherwise a note chosen by the first could be changed or removed before the second reads it.
  std::optional<sql::Transaction> snapshot;
  if (!conn.in_transaction()) {
    BRELM_TRY(tx, conn.transaction(sql::BeginMode::Deferred));
    snapshot.emplace(std::move(tx));
  }
  std::vector<std::int64_t> ids;
  {
    // The inner scope ends this statement's use, often before its last row, ahead of preparing the
    // second one.
    BRELM_TRY(st, conn.prepare_cached(running_order_sql(network, pool, locks)));
    BRELM_TRY_VOID(st->bind_named({{":account_uuid", account},
                                   {":anchor_height", anchor_height},
                                   {":target_height", target_height},
                                   {":min_value", kMinSelectableValue},
                                   {":exclude", sql::int_array(exclude_ids_for_pool(exclude, pool))},
                                   {":scanned_priority", kScannedPriority},
                                   {":tip_unscanned", tip_unscanned}}));
    // note_lock_filter is built from the same optional, so the owners are bound only when there is
    // a lock context.
    if (locks) BRELM_TRY_VOID(st->bind(":overridable_owners", overridable_owner_values(locks)));
    // The running total as a signed 64-bit sum, as the window computes it.
    std::int64_t so_far = 0;
    // Clamped before the cast, because a target above the signed maximum would turn negative and
    // the first note would seem to satisfy it.
    const auto target = static_cast<std::int64_t>(
        std::min<std::uint64_t>(target_value, std::numeric_limits<std::int64_t>::max()));
    for (;;) {
      BRELM_TRY(more, st->step());
      if (!more) break;
      BRELM_TRY(id, st->row().get<std::int64_t>(0));
      BRELM_TRY(value, st->row().get<std::int64_t>(1));
      ids.push_back(id);
      // Saturates on corrupt values; such a row fails its full read if it is chosen.
      if (__builtin_add_overflow(so_far, value, &so_far)) so_far = std::numeric_limits<std::int64_t>::max();
      // Tested after the id is added, so the note that reaches the target is included. With values
      // 4000, 3000 and 5000 and a target of 6000, the totals run 4000, 7000 and the walk stops at
      // two ids. A target of 0 still takes the first note.
      if (so_far >= target) break;
    }
  }
  // With no eligible notes the result is an empty list, not an error.
  if (ids.empty()) return std::vector<Out>{};
  BRELM_TRY(st, conn.prepare_cached(chosen_rows_sql(pool)));
  BRELM_TRY_VOID(st->bind(":ids", sql::int_array(std::move(ids))));
  // Confirmations are checked on the chosen prefix only and the walk is not resumed, so the kept
  // notes can add up to less than the target. A caller has to total the result itself.
  return keep_confirmed<Out>(*st, pool, policy, target_height, decode);
}

// Each kept row goes through `decode(row, checked)`, which gives the caller's record (or none to skip);
// its error ends the operation.
template <class Out, class Decode>
StoreResult<std::vector<Out>> run_target_query(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                               const AccountUuid& account, std::uint64_t target_value,
                                               bool single_note, std::uint32_t target_height,
                                               std::uint32_t anchor_height, const ConfirmationsPolicy& policy,
                                               std::span<const NoteRowRef> exclude, ShieldedPool pool,
                                               const std::optional<NoteLockContext>& locks, Decode&& decode) {
  BRELM_TRY(tip_unscanned, tip_shard_has_unscanned_ranges(conn, anchor_height, pool));
  // Several notes may make up the target here, so the cheap walk over ids and values is used; a
  // single note needs no sum and is found by one query.
  if (!single_note)
    return run_running_sum<Out>(conn, network, account, target_value, target_height, anchor_height, policy, exclude,
                                pool, locks, tip_unscanned, decode);
  BRELM_TRY(st, conn.prepare_cached(target_query_sql(network, pool, single_note, locks)));
  BRELM_TRY_VOID(st->bind_named({{":account_uuid", account},
                                 {":anchor_height", anchor_height},
                                 {":target_height", target_height},
                                 {":target_value", target_value},
                                 {":min_value", kMinSelectableValue},
                                 {":exclude", sql::int_array(exclude_ids_for_pool(exclude, pool))},
                                 {":scanned_priority", kScannedPriority},
                                 {":tip_unscanned", tip_unscanned}}));
  if (locks) BRELM_TRY_VOID(st->bind(":overridable_owners", overridable_owner_values(locks)));
  return keep_confirmed<Out>(*st, pool, policy, target_height, decode);
}

// Walks all unspent, unexpired notes of the account and lets the mode decide about those that
// cannot be spent at the anchor. SpendableOnly drops them, FailIfIneligible ends the listing at
// the first one, and IncludeAll keeps every decoded note.
template <class Out, class Decode>
StoreResult<std::vector<Out>> run_listing(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                          const AccountUuid& account, std::uint32_t target_height,
                                          NoteSpendabilityMode mode, std::uint32_t anchor_height,
                                          const ConfirmationsPolicy& policy, std::span<const NoteRowRef> exclude,
                                          ShieldedPool pool, const std::optional<NoteLockContext>& locks,
                                          Decode&& decode) {
  BRELM_TRY(st, conn.prepare_cached(listing_sql(network, pool, locks)));
  BRELM_TRY_VOID(st->bind_named({{":account_uuid", account},
                                 {":target_height", target_height},
                                 {":exclude", sql::int_array(exclude_ids_for_pool(exclude, pool))},
                                 {":min_value", kMinSelectableValue}}));
  if (locks) BRELM_TRY_VOID(st->bind(":overridable_owners", overridable_owner_values(locks)));
  const RowColumns rc(*st, pool);
  const PolicyColumns pc(*st);
  const int priority_col = statement_column(*st, "max_priority");
  std::vector<Out> out;
  // Resets the cached statement before returning, since the walk stops with rows still to come.
  const auto ineligible = [&]() -> StoreResult<std::vector<Out>> {
    st->reset();
    return platform::err(WalletStoreError::ineligible_notes());
  };
  for (;;) {
    BRELM_TRY(more, st->step());
    if (!more) return out;
    const sql::Row row = st->row();
    BRELM_TRY(note, read_note_row(row, rc, pool));
    const NoteFacts n(note);
    BRELM_TRY(decoded, decode(row, std::move(note)));
    BRELM_TRY(priority, row.get<std::optional<std::int64_t>>(priority_col));
    BRELM_TRY(p, read_policy_inputs(row, pc));
    // A NULL priority is allowed and simply counts as not scanned, but an unknown code is
    // corruption. The test comes before the skip below, so it also covers rows for which decode
    // gave no record.
    if (priority && !is_scan_priority_code(*priority)) {
      st->reset();
      return platform::err(
          WalletStoreError::corrupted_data("Priority code " + std::to_string(*priority) + " not recognized."));
    }
    // A row that decode declines is passed over before the mode is looked at, so it does not
    // trigger the ineligible error.
    if (!decoded) continue;
    const bool scanned = priority && (*priority == kIgnoredPriority || *priority == kScannedPriority);
    // True when the note can be proven at the anchor. With anchor 100, a note mined at 98 in a
    // scanned shard qualifies, while one mined at 101 or not mined does not. It is forced to false
    // for IncludeAll, which sends that mode to the branches that keep the note without a
    // confirmations check.
    const bool witnessable = mode != NoteSpendabilityMode::IncludeAll && n.mined_height &&
                             *n.mined_height <= anchor_height && (scanned || p.stabilized);
    bool keep = false;
    // Stabilized notes skip the confirmations rule, but outside IncludeAll they must still be
    // mined at or below the anchor.
    if (p.stabilized) {
      if (witnessable || mode == NoteSpendabilityMode::IncludeAll)
        keep = true;
      else if (mode == NoteSpendabilityMode::FailIfIneligible)
        return ineligible();
    } else if (witnessable) {
      // Reached only in the two strict modes, as IncludeAll never counts as witnessable. A note
      // short of confirmations is dropped silently in SpendableOnly.
      if (confirmations_needed(policy, target_height, n, p) == 0)
        keep = true;
      else if (mode == NoteSpendabilityMode::FailIfIneligible)
        return ineligible();
    } else if (mode == NoteSpendabilityMode::IncludeAll) {
      // This is how unmined notes and notes in unscanned shards enter the list.
      keep = true;
    } else if (mode == NoteSpendabilityMode::FailIfIneligible) {
      return ineligible();
    }
    if (keep) out.push_back(std::move(*decoded));
  }
}

// Turns a spend target into the matching query. The target has to hold either a MinimumValue or a
// WholeBalance, because std::get throws on anything else.
template <class Out, class Decode>
StoreResult<std::vector<Out>> run_selection(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                            const AccountUuid& account, const SpendTarget& target,
                                            std::uint32_t target_height, const ConfirmationsPolicy& policy,
                                            std::span<const NoteRowRef> exclude, ShieldedPool pool,
                                            const std::optional<NoteLockContext>& locks, Decode&& decode) {
  // The anchor depth is the policy's trusted count: a target height of 200 and a count of 3 look
  // for a checkpoint at or below 197. Notes that need more confirmations than that are sorted out
  // later, one by one.
  BRELM_TRY(anchor, checkpoint_across_pools(conn, target_height, policy.trusted));
  // Without a checkpoint nothing can be anchored, so the answer is an empty success, even for a
  // whole balance that would otherwise fail on ineligible notes.
  if (!anchor) return std::vector<Out>{};
  if (const auto* m = std::get_if<MinimumValue>(&target))
    return run_target_query<Out>(conn, network, account, m->dribs, false, target_height, *anchor, policy, exclude,
                                 pool, locks, decode);
  // Every whole-balance mode other than SpendableOnly becomes the failing one, so IncludeAll
  // cannot be reached from a spend target.
  const auto mode = std::get<WholeBalance>(target).mode == WholeBalanceMode::SpendableOnly
                        ? NoteSpendabilityMode::SpendableOnly
                        : NoteSpendabilityMode::FailIfIneligible;
  return run_listing<Out>(conn, network, account, target_height, mode, *anchor, policy, exclude, pool, locks, decode);
}

// The checked row itself.
struct KeepRow {
  // Never gives an empty optional, so with this decoder no row is skipped at the decode step.
  StoreResult<std::optional<SelectedNoteRow>> operator()(const sql::Row&, SelectedNoteRow n) const {
    return std::optional(std::move(n));
  }
};

// The note rebuilt by the pool's completion from the same row.
template <class Note, class Read>
struct CompleteNote {
  Read read;
  // The checked row is dropped on purpose: read_note_row has already applied its checks, and read
  // builds the note from the same SQL row, which must still be the current one.
  StoreResult<std::optional<ReceivedNote<Note>>> operator()(const sql::Row& row, SelectedNoteRow) const {
    BRELM_TRY(note, read(row));
    return note;
  }
};

}  // namespace

// For callers that already hold an anchor height; unlike select_spendable_notes_for_account it
// does not look up a checkpoint.
StoreResult<std::vector<SelectedNoteRow>> select_notes_for_target(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    std::uint64_t target_value, bool single_note, std::uint32_t target_height, std::uint32_t anchor_height,
    const ConfirmationsPolicy& policy, std::span<const NoteRowRef> exclude, ShieldedPool pool,
    const std::optional<NoteLockContext>& locks) {
  return run_target_query<SelectedNoteRow>(conn, network, account, target_value, single_note, target_height,
                                           anchor_height, policy, exclude, pool, locks, KeepRow{});
}

// The only entry point here that takes the listing mode directly, and so the only one that can ask
// for IncludeAll.
StoreResult<std::vector<SelectedNoteRow>> list_unspent_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    std::uint32_t target_height, NoteSpendabilityMode mode, std::uint32_t anchor_height,
    const ConfirmationsPolicy& policy, std::span<const NoteRowRef> exclude, ShieldedPool pool,
    const std::optional<NoteLockContext>& locks) {
  return run_listing<SelectedNoteRow>(conn, network, account, target_height, mode, anchor_height, policy, exclude,
                                      pool, locks, KeepRow{});
}

StoreResult<std::vector<SelectedNoteRow>> select_spendable_notes_for_account(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const SpendTarget& target, std::uint32_t target_height, const ConfirmationsPolicy& policy,
    std::span<const NoteRowRef> exclude, ShieldedPool pool, const std::optional<NoteLockContext>& locks) {
  return run_selection<SelectedNoteRow>(conn, network, account, target, target_height, policy, exclude, pool, locks,
                                        KeepRow{});
}

StoreResult<std::vector<ReceivedNote<velmont_crypto::Note>>> select_spendable_velmont_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const SpendTarget& target, std::uint32_t target_height, const ConfirmationsPolicy& policy,
    std::span<const NoteRowRef> exclude, const std::optional<NoteLockContext>& locks) {
  // Holds network by reference, which is sound because the selection finishes before this function
  // returns.
  auto read = [&network](const sql::Row& row) {
    return read_velmont_received_note(network, ShieldedPool::Velmont, row);
  };
  return run_selection<ReceivedNote<velmont_crypto::Note>>(
      conn, network, account, target, target_height, policy, exclude, ShieldedPool::Velmont, locks,
      CompleteNote<velmont_crypto::Note, decltype(read)>{read});
}

StoreResult<std::vector<ReceivedNote<tesmara::Note>>> select_spendable_tesmara_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const SpendTarget& target, std::uint32_t target_height, const ConfirmationsPolicy& policy,
    std::span<const NoteRowRef> exclude, ShieldedPool pool, const std::optional<NoteLockContext>& locks) {
  // Checked before any query runs. Velmont rows carry rcm in place of rho, rseed and note_version,
  // so they cannot go through the Tesmara reader.
  if (pool == ShieldedPool::Velmont) platform::panic("the Velmont pool has its own note selection");
  auto read = [&network, pool](const sql::Row& row) { return read_tesmara_received_note(network, pool, row); };
  return run_selection<ReceivedNote<tesmara::Note>>(conn, network, account, target, target_height, policy, exclude,
                                                    pool, locks, CompleteNote<tesmara::Note, decltype(read)>{read});
}

// Counts and sums in one aggregate query, without the anchor, scan state or confirmations rule; a
// note only has to be unspent, pass the lock filter and be mined by target_height. The result can
// therefore exceed what the selection functions would return.
StoreResult<std::optional<NoteCountAndSum>> count_and_sum_notes_above_threshold(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
    std::uint32_t target_height, const AccountUuid& account, const NoteFilter& filter,
    std::span<const NoteRowRef> exclude, const std::optional<NoteLockContext>& locks) {
  BRELM_TRY(threshold, note_filter_threshold(conn, network, account, filter, target_height));
  // No threshold gives an empty optional, which differs from a count of 0 found by running the
  // query.
  if (!threshold) return std::optional<NoteCountAndSum>{};
  const std::string p(pool_table_prefix(pool));
  const std::string text = "SELECT COUNT(*), SUM(rn.value)\nFROM " + p +
                           "_received_notes rn\n"
                           "INNER JOIN accounts a ON a.id = rn.account_id\n"
                           "INNER JOIN transactions ON transactions.id_tx = rn.transaction_id\n"
                           "WHERE a.uuid = :account_uuid\n"
                           "AND a.ufvk IS NOT NULL\n"
                           "AND rn.value > :min_value\n"
                           "AND transactions.mined_height IS NOT NULL\n"
                           "AND transactions.mined_height <= :target_height -- mined by the height counted at\n"
                           "AND rn.id NOT IN rarray(:exclude)\n"
                           "AND rn.id NOT IN (" +
                           spent_notes_subquery(network, pool) + ") -- the note is unspent\nAND (" +
                           note_lock_filter(locks, "rn") + ") -- the note is eligible under the lock filter";
  BRELM_TRY(st, conn.prepare(text));
  BRELM_TRY_VOID(st.bind_named({{":account_uuid", account},
                                {":min_value", threshold->value()},
                                {":exclude", sql::int_array(exclude_ids_for_pool(exclude, pool))},
                                {":target_height", target_height}}));
  if (locks) BRELM_TRY_VOID(st.bind(":overridable_owners", overridable_owner_values(locks)));
  BRELM_TRY(more, st.step());
  // An aggregate without GROUP BY yields one row even when nothing matches, so a missing row is
  // treated as an error and not as zero notes.
  if (!more) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  BRELM_TRY(count, st.row().get<std::uint64_t>(0));
  // SUM over no rows is NULL, not 0, so it is read as an optional and the total keeps its initial
  // 0.
  BRELM_TRY(sum, st.row().get<std::optional<std::int64_t>>(1));
  NoteCountAndSum r{count, 0};
  if (sum) {
    BRELM_TRY(total, received_note_value(*sum));
    r.total = total;
  }
  st.reset();
  return std::optional<NoteCountAndSum>(r);
}

}  // namespace dravo_client_sqlite::wallet
