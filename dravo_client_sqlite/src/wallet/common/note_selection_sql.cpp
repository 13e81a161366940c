/*
 * Builds the SQL text from which note and transparent-output queries are assembled, plus a few
 * values that go with it; nothing here touches the database. The fragments refer to named
 * parameters such as :target_height, :min_confirmations and :overridable_owners, and the statement
 * that embeds them has to bind those that occur. They nest: dropped_transactions_sql feeds
 * not_dropped_condition, which feeds unexpired_tx_condition, which decides in both spent-output
 * subqueries whether a spend still counts. Table aliases are either fixed in the text or passed
 * in, and must match the surrounding query.
 */
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

#include <algorithm>
#include <utility>

namespace dravo_client_sqlite::wallet {

using dravo_protocol::NetworkUpgrade;

// Must agree with the column names that the inserts and row readers in received_notes.cpp use for
// each pool.
std::string_view pool_index_column(ShieldedPool pool) {
  return pool == ShieldedPool::Velmont ? "output_index" : "action_index";
}

// Accepts 0, 10, 20 and so on up to 60; 65 fails the range test and 15 fails the multiple-of-ten
// test.
bool is_scan_priority_code(std::int64_t code) { return code >= 0 && code <= 60 && code % 10 == 0; }

// Row ids are unique only within one pool's table, so refs of other pools are filtered out first;
// otherwise an id of one pool could exclude an unrelated note of another.
std::vector<std::int64_t> exclude_ids_for_pool(std::span<const NoteRowRef> exclude, ShieldedPool pool) {
  std::vector<std::int64_t> out;
  for (const auto& r : exclude)
    if (r.pool == pool) out.push_back(r.id);
  return out;
}

namespace {

// Default expiry delta of the upgrade in force (none active counts as before Farrund).
std::uint32_t expiry_delta_of(std::optional<NetworkUpgrade> active) {
  if (!active) return 20;
  // Tested before the ordered comparison below, which relies on the enumerators' order and would
  // give 40 to any upgrade ranked after Farrund.
  if (*active == NetworkUpgrade::Nu7) return 120;
  if (*active >= NetworkUpgrade::Farrund) return 40;
  return 20;
}

}  // namespace

// Yields an SQL expression for the default expiry delta at the height held in the column. If
// Farrund activates at 200 and Nu7 at 500, the result is (CASE WHEN c >= 500 THEN 120 WHEN c >=
// 200 THEN 40 ELSE 20 END). A null column matches no WHEN and falls to 20.
std::string default_expiry_delta_expression(const dravo_protocol::WalletNetwork& network, std::string_view column) {
  constexpr std::array<NetworkUpgrade, 11> order = {
      NetworkUpgrade::Cravensole, NetworkUpgrade::Velmont, NetworkUpgrade::Farrund, NetworkUpgrade::Lunderset,
      NetworkUpgrade::Worsel,     NetworkUpgrade::Nu5,     NetworkUpgrade::Nu6,     NetworkUpgrade::Nu6_1,
      NetworkUpgrade::Nu6_2,      NetworkUpgrade::Nu6_3,   NetworkUpgrade::Nu7};
  std::vector<std::uint32_t> heights;
  for (auto u : order)
    if (auto h = network.activation_height(u)) heights.push_back(*h);
  // Upgrades may share an activation height, so the heights are sorted and made unique to evaluate
  // each one once.
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());

  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
  std::uint32_t previous = 20;
  for (auto h : heights) {
    std::optional<NetworkUpgrade> active;
    for (auto u : order) {
      auto a = network.activation_height(u);
      // The last match in the listed order wins, so of several upgrades active at h the newest
      // sets the delta.
      if (a && *a <= h) active = u;
    }
    const auto delta = expiry_delta_of(active);
    // A branch is kept just where the delta changes; upgrades before Farrund still give 20 and add
    // none.
    if (delta != previous) {
      records.emplace_back(h, delta);
      previous = delta;
    }
  }
  // A CASE without any WHEN is not valid SQL, so the constant stands alone.
  if (records.empty()) return "20";
  std::string whens;
  // CASE takes the first branch that holds, so the highest height has to come first; in ascending
  // order the lowest would catch the later heights too.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!whens.empty()) whens += ' ';
    whens += "WHEN " + std::string(column) + " >= " + std::to_string(it->first) + " THEN " + std::to_string(it->second);
  }
  return "(CASE " + whens + " ELSE 20 END)";
}

// Example with target 100: transactions 5 and 8 spend the same note and both are unmined and
// unexpired, so 8 is dropped and 5 stays. Once 8 is mined at 90, 5 is beaten and 8 is kept. UNION
// rather than UNION ALL discards ids already found, which lets the recursion end.
std::string dropped_transactions_sql() {
  // Only inputs spent more than once are looked at, so a wallet without conflicts pays one grouping pass.
  // A transaction loses an input to one mined below the target height, or to an earlier stored one that
  // is unmined, not refused, not expired and has lost nothing to a mined one itself (the first the node
  // can have taken); a transaction spending what a dropped one creates is dropped with it.
  return "WITH RECURSIVE conflict_spends AS (\n"
         "SELECT s.pool, s.received_output_id, ct.id_tx, ct.mined_height, ct.expiry_height, ct.broadcast_rejection\n"
         "FROM v_received_output_spends s JOIN transactions ct ON ct.id_tx = s.transaction_id\n"
         "WHERE (s.pool, s.received_output_id) IN (\n"
         "SELECT pool, received_output_id FROM v_received_output_spends\n"
         "GROUP BY pool, received_output_id HAVING COUNT(*) > 1)\n"
         "),\n"
         "conflict_beaten AS (\n"
         "SELECT x.id_tx FROM conflict_spends x JOIN conflict_spends y\n"
         "ON y.pool = x.pool AND y.received_output_id = x.received_output_id AND y.id_tx != x.id_tx\n"
         "WHERE y.mined_height < :target_height\n"
         "AND (x.mined_height IS NULL OR x.mined_height >= :target_height)\n"
         "),\n"
         "conflict_dropped(id_tx) AS (\n"
         "SELECT id_tx FROM conflict_beaten\n"
         "UNION\n"
         "SELECT x.id_tx FROM conflict_spends x JOIN conflict_spends y\n"
         "ON y.pool = x.pool AND y.received_output_id = x.received_output_id AND y.id_tx < x.id_tx\n"
         "WHERE (x.mined_height IS NULL OR x.mined_height >= :target_height)\n"
         "AND (y.mined_height IS NULL OR y.mined_height >= :target_height)\n"
         "AND y.broadcast_rejection IS NULL\n"
         "AND (y.expiry_height IS NULL OR y.expiry_height = 0 OR y.expiry_height >= :target_height)\n"
         "AND y.id_tx NOT IN (SELECT id_tx FROM conflict_beaten)\n"
         "UNION\n"
         "SELECT s.transaction_id FROM conflict_dropped d\n"
         "JOIN v_received_outputs o ON o.transaction_id = d.id_tx\n"
         "JOIN v_received_output_spends s ON s.pool = o.pool AND s.received_output_id = o.id_within_pool_table\n"
         "JOIN transactions st ON st.id_tx = s.transaction_id\n"
         "WHERE st.mined_height IS NULL OR st.mined_height >= :target_height\n"
         ")\n"
         "SELECT id_tx FROM conflict_dropped";
}

// The alias must name a row of transactions. The text is a bare AND chain, so it can stand beside
// an OR but needs parentheses under a NOT.
std::string not_dropped_condition(std::string_view alias) {
  const std::string a(alias);
  return a + ".broadcast_rejection IS NULL AND " + a + ".id_tx NOT IN (" + dropped_transactions_sql() + ")";
}

// With target 1000, an unknown expiry and a delta of 40, a transaction first observed at 960 still
// counts (960 + 40 >= 1000), while one observed at 959 does not. The newline after each SQL remark
// is required, since the remark would otherwise swallow the condition that follows. The result has
// an OR at its top level, so parenthesize it before adding further AND terms.
std::string unexpired_tx_condition(const dravo_protocol::WalletNetwork& network, std::string_view alias) {
  const std::string a(alias);
  return a + ".mined_height < :target_height  -- the transaction is mined\n" + "OR (" + not_dropped_condition(a) +
         "  -- the node has not refused the tx, nor has another taken its inputs\n" + "AND (" + a +
         ".expiry_height = 0  -- the tx will not expire\n" + "OR " + a +
         ".expiry_height >= :target_height  -- the tx is unexpired\n" + "OR (\n" + a +
         ".expiry_height IS NULL -- the expiry height is unknown\n" + "AND " + a + ".min_observed_height + " +
         default_expiry_delta_expression(network, a + ".min_observed_height") + " >= :target_height\n)))";
}

// A spend whose transaction expired, was refused or was dropped is left out of the list, which
// makes the note available again without deleting its spend row.
std::string spent_notes_subquery(const dravo_protocol::WalletNetwork& network, ShieldedPool pool) {
  const std::string p(pool_table_prefix(pool));
  return "SELECT rns." + p + "_received_note_id FROM " + p +
         "_received_note_spends rns JOIN transactions stx ON stx.id_tx = rns.transaction_id WHERE " +
         unexpired_tx_condition(network, "stx");
}

std::string spent_transparent_outputs_subquery_sql(const dravo_protocol::WalletNetwork& network) {
  return "SELECT txo_spends.transparent_received_output_id\n"
         "FROM transparent_received_output_spends txo_spends\n"
         "JOIN transactions stx ON stx.id_tx = txo_spends.transaction_id\n"
         "WHERE " +
         unexpired_tx_condition(network, "stx");
}

// Expects the pool's received-notes table under the alias rn. The shard range is half open: for
// 100 to 200, position 199 matches and 200 does not. The outer join keeps notes that match no
// shard, with null scan state.
std::string note_scan_state_joins(ShieldedPool pool) {
  const std::string p(pool_table_prefix(pool));
  return "INNER JOIN accounts ON accounts.id = rn.account_id\n"
         "INNER JOIN transactions t ON t.id_tx = rn.transaction_id\n"
         "LEFT OUTER JOIN v_" +
         p +
         "_shards_scan_state scan_state\n"
         "ON rn.commitment_tree_position >= scan_state.start_position\n"
         "AND rn.commitment_tree_position < scan_state.end_position_exclusive\n";
}

// Gives one row per transparent input of the note's transaction, so the enclosing query has to
// group them. The account test sits in the ON clause, so an input of another account leaves nulls
// instead of removing the note.
std::string received_note_joins(ShieldedPool pool) {
  return note_scan_state_joins(pool) +
         "LEFT OUTER JOIN transparent_received_output_spends ros\n"
         "ON ros.transaction_id = t.id_tx\n"
         "LEFT OUTER JOIN transparent_received_outputs tro\n"
         "ON tro.id = ros.transparent_received_output_id\n"
         "AND tro.account_id = accounts.id\n"
         "LEFT OUTER JOIN transactions tt\n"
         "ON tt.id_tx = tro.transaction_id\n";
}

// Aggregates the same inputs ahead of time, one row per spending transaction and account. The
// cross join pairs every input with every account, so an input that is not the account's own has a
// null trust and counts as 0. Own inputs mined at 90 and 95 with trust 1 give (95, 1); adding a
// foreign input gives (95, 0), because MAX skips nulls.
std::string shielding_inputs_cte() {
  return "WITH shielding_inputs AS (\n"
         "SELECT ros.transaction_id AS transaction_id, acc.id AS account_id,\n"
         "MAX(tt.mined_height) AS max_height,\n"
         "MIN(IFNULL(tt.trust_status, 0)) AS min_trust\n"
         "FROM transparent_received_output_spends ros\n"
         "CROSS JOIN accounts acc\n"
         "LEFT OUTER JOIN transparent_received_outputs tro\n"
         "ON tro.id = ros.transparent_received_output_id\n"
         "AND tro.account_id = acc.id\n"
         "LEFT OUTER JOIN transactions tt\n"
         "ON tt.id_tx = tro.transaction_id\n"
         "GROUP BY ros.transaction_id, acc.id\n"
         ")\n";
}

// The statement must begin with shielding_inputs_cte. That groups by both join keys, so at most
// one row matches and the note rows are not multiplied.
std::string shielding_input_join(std::string_view tx, std::string_view accounts) {
  return "LEFT OUTER JOIN shielding_inputs si\nON si.transaction_id = " + std::string(tx) +
         ".id_tx\nAND si.account_id = " + std::string(accounts) + ".id\n";
}

// The first alias is the name read_tail looks up in received_notes.cpp; its value stays null when
// no own input was mined.
std::string shielding_input_columns() {
  // No spend row at all is one unmatched input: trust 0.
  return "si.max_height AS max_shielding_input_height,\nIFNULL(si.min_trust, 0) AS min_shielding_input_trust";
}

// With target 100 and three confirmations required, a transaction mined at 97 passes and one at 98
// does not. In the zero-confirmation branch a null expiry height makes the test null, so unlike in
// unexpired_tx_condition an unknown expiry is not accepted.
std::string transaction_acceptance_condition(std::string_view tx) {
  const std::string t(tx);
  return "-- tx is mined and has at least min_confirmations\n(\n" + t +
         ".mined_height < :target_height -- tx is mined\n" + "AND :target_height - " + t +
         ".mined_height >= :min_confirmations\n)\n" +
         "-- or outputs may be spent with zero confirmations and the transaction is unexpired\nOR (\n" +
         ":min_confirmations = 0\nAND (" + t + ".expiry_height = 0 OR " + t +
         ".expiry_height >= :target_height)\nAND " + not_dropped_condition(t) + "\n)";
}

// An unknown tx_index is read as 1, meaning not coinbase, and passes. A coinbase output passes
// from the target height mined_height + kCoinbaseMaturity onwards.
std::string coinbase_maturity_condition(std::string_view tx) {
  const std::string t(tx);
  return "NOT (\n-- the output is a coinbase output\nIFNULL(" + t + ".tx_index, 1) == 0\n" +
         "-- the coinbase output is unmined or immature (< 100 confirmations)\nAND (" + t +
         ".mined_height IS NULL OR :target_height - " + t + ".mined_height < " + std::to_string(kCoinbaseMaturity) +
         ")\n)";
}

// Weaker than coinbase_maturity_condition: a coinbase output has to be mined but may still be
// immature.
std::string mined_if_coinbase_condition(std::string_view tx) {
  const std::string t(tx);
  return "NOT (IFNULL(" + t + ".tx_index, 1) == 0 AND " + t + ".mined_height IS NULL)";
}

// Three alternatives joined by OR, so the caller has to parenthesize them. If either height in the
// last one is null, that comparison is null and does not admit the output.
std::string ephemeral_outputs_predicate_sql(std::string_view output, std::string_view addresses, std::string_view tx,
                                        std::string_view accounts) {
  const std::string u(output), a(addresses), t(tx), acc(accounts);
  return "-- the receiving address is not an ephemeral address\n" + a + ".key_scope != 2\n" +
         "-- or the transaction that generated the TXO has no inputs belonging to the wallet\n" + "OR " + t +
         ".id_tx NOT IN (\nSELECT transaction_id\nFROM v_received_output_spends\n" +
         "WHERE v_received_output_spends.account_id = " + acc + ".id\n)\n" +
         "-- or the transaction that generated the TXO would be considered expired as of the TXOs\n"
         "-- max_observed_unspent_height; this operates under the assumption that the second\n"
         "-- transaction in a TEX chain has the same expiry as the transaction that generated the\n"
         "-- ephemeral output, and the output having been observed to be unspent above this height\n"
         "-- indicates that the subsequent spend failed and the spending transaction will have\n"
         "-- expired.\n"
         "OR " +
         u + ".max_observed_unspent_height > " + t + ".expiry_height";
}

// The comparison is strict, so a lock expiring at 100 still holds for target 100. Without a lock
// context the filter is the constant 1 and :overridable_owners does not occur in the text.
std::string note_lock_filter(const std::optional<NoteLockContext>& locks, std::string_view alias) {
  if (!locks) return "1";
  const std::string a(alias);
  return a + ".lock_expiry_height IS NULL OR " + a + ".lock_expiry_height < :target_height OR " + a +
         ".lock_owner IN rarray(:overridable_owners)";
}

// Tier 1 marks a row whose lock is still live, the complement of the expiry test in
// note_lock_filter. Sorting ascending puts unlocked notes first and descending puts locked ones
// first; without an ordering the constant 0 leaves the order unaffected.
LockTier note_lock_tier(const std::optional<NoteLockContext>& locks, std::string_view alias) {
  if (!locks || locks->ordering == NoteLockContext::Ordering::None) return {"0", "ASC", false};
  const std::string a(alias);
  return {"(CASE WHEN " + a + ".lock_expiry_height IS NOT NULL AND " + a +
              ".lock_expiry_height >= :target_height THEN 1 ELSE 0 END)",
          locks->ordering == NoteLockContext::Ordering::UnlockedFirst ? "ASC" : "DESC", true};
}

// Supplies :overridable_owners for note_lock_filter. With ordering None the array is empty, so no
// live lock is overridden even if the context lists owners.
sql::BlobArray overridable_owner_values(const std::optional<NoteLockContext>& locks) {
  std::vector<sql::Blob> owners;
  if (locks && locks->ordering != NoteLockContext::Ordering::None)
    for (const auto& o : locks->overridable_owners) owners.emplace_back(o.begin(), o.end());
  return sql::blob_array(std::move(owners));
}

}  // namespace dravo_client_sqlite::wallet
