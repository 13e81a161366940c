/*
 * Turns the migration status and state names into SQL text and uses them to tell migrations still
 * under way from finished ones. The list builders feed NOT IN and IN clauses, both here and in the
 * rewind queries. One query collects the anchor bucket intervals of unfinished migrations, binding
 * the status names as parameters. The view builder writes the same names into its text as
 * literals, since a SQLite view cannot hold parameters, so a created view keeps the lists it was
 * built with.
 */
#include "dravo_client_sqlite/wallet/pool_migration/queries.hpp"

#include <string_view>

#include "wallet/row_readers.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

namespace {

// Joins names as SQL string literals: a and b become 'a', 'b'. Quotes inside a name are not
// escaped, so pass only fixed names without them.
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += '\'';
    out += n;
    out += '\'';
  }
  return out;
}

std::string pending_state_list() {
  return quoted_list({to_text(MigrationTxStateKind::AwaitingSignature), to_text(MigrationTxStateKind::Signed),
                      to_text(MigrationTxStateKind::Proved)});
}

}  // namespace

// Passes the status codes from 0 up to the count to the helper and joins the names it returns. No
// quotes are added here, unlike in quoted_list, so the names must arrive as ready SQL literals.
std::string terminal_status_list() {
  std::vector<std::uint8_t> codes;
  for (std::uint8_t c = 0; c < kMigrationStatusCount; ++c) codes.push_back(c);
  std::string out;
  for (const std::string& name : terminal_migration_state_list(codes)) out += (out.empty() ? "" : ", ") + name;
  return out;
}
std::string finished_status_list() { return quoted_list(finished_status_names()); }

PmResult<std::vector<std::uint32_t>> active_anchor_bucket_intervals(sql::Connection& conn,
                                                                    const MigrationTables& tables) {
  const std::vector<std::string_view> finished = finished_status_names();
  std::string placeholders;
  // Three names give ?, ?, ? here, and the loop below binds them at positions 1 to 3.
  for (std::size_t i = 0; i < finished.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  const std::string text = "SELECT DISTINCT anchor_bucket_interval FROM " + std::string(tables.migrations) +
                           " WHERE status NOT IN (" + placeholders + ")";
  auto st = conn.prepare(text);
  if (!st) return platform::err(std::move(st).error());
  for (std::size_t i = 0; i < finished.size(); ++i) {
    if (auto b = st->bind(static_cast<int>(i + 1), sql::Value(std::string(finished[i]))); !b)
      return platform::err(std::move(b).error());
  }
  std::vector<std::uint32_t> out;
  for (;;) {
    auto more = st->step();
    if (!more) return platform::err(std::move(more).error());
    if (!*more) break;
    auto v = st->row().get<std::uint32_t>(0);
    if (!v) return platform::err(std::move(v).error());
    // An interval of zero is rejected as corrupt, as read_migration does, and one such row fails
    // the whole query.
    if (*v == 0) return platform::err(PoolMigrationStoreError::corrupt("anchor_bucket_interval"));
    out.push_back(*v);
  }
  return out;
}

platform::Result<std::set<std::uint32_t>, WalletStoreError> active_anchor_bucket_interval_set(sql::Connection& conn) {
  auto r = active_anchor_bucket_intervals(conn, kMigrationTables);
  if (!r) return platform::err(to_wallet_store_error(r.error()));
  return std::set<std::uint32_t>(r->begin(), r->end());
}

// Inputs and outputs are summed in grouped subqueries before the join; joined directly, 2 inputs
// and 3 outputs would give 6 rows and inflate both sums. A migration transaction whose txid is
// already in the transactions table is left out.
std::string migration_transactions_view_sql(const MigrationTables& t) {
  const std::string transfer = "mt.kind = '" + std::string(kKindTransfer) + "'";
  // Picks one expression for transfers and another for preparation transactions. With a crossing
  // value of 500 and a fee buffer of 20, a transfer shows 520 spent, 500 received and a fee of 20;
  // a preparation with inputs of 1000 and outputs of 990 shows a fee of 10.
  const auto when = [&](std::string_view then, std::string_view otherwise, std::string_view as) {
    return "CASE WHEN " + transfer + " THEN " + std::string(then) + " ELSE " + std::string(otherwise) + " END AS " +
           std::string(as);
  };
  // The schema keeps "complete" migrations out of the view together with the terminal ones: a complete
  // plan has given back its reservations, so its unsent transactions will never be sent.
  return "CREATE VIEW v_migration_transactions AS SELECT accounts.uuid AS account_uuid, m.uuid AS migration_uuid, "
         "mt.txid AS txid, mt.kind AS kind, mt.state AS state, mt.scheduled_height AS scheduled_height, "
         "mt.expiry_height AS expiry_height, " +
         when("cv.value + m.note_split_fee_buffer", "pin.value_in", "value_spent") + ", " +
         when("cv.value", "pout.value_out", "value_received") + ", " +
         when("m.note_split_fee_buffer", "pin.value_in - pout.value_out", "fee") + ", " +
         when("cv.value", "NULL", "pool_crossing_value") + ", " + when("1", "pin.input_count", "spent_note_count") +
         ", " + when("1", "pout.output_count - pout.change_count", "received_note_count") + ", " +
         when("0", "pout.change_count > 0", "has_change") + ", " + when("3", "2", "drp318_kind") + " FROM " +
         std::string(t.transactions) + " mt JOIN " + std::string(t.migrations) +
         " m ON m.id = mt.migration_id JOIN accounts ON accounts.id = m.account_id LEFT JOIN " +
         std::string(t.crossing_values) +
         " cv ON cv.migration_id = mt.migration_id AND cv.ordinal = mt.kind_crossing LEFT JOIN (SELECT migration_id, "
         "layer, tx_index, SUM(value) AS value_in, COUNT(*) AS input_count FROM " +
         std::string(t.prep_inputs) +
         " GROUP BY migration_id, layer, tx_index) pin ON pin.migration_id = mt.migration_id AND pin.layer = "
         "mt.kind_layer AND pin.tx_index = mt.kind_index LEFT JOIN (SELECT migration_id, layer, tx_index, SUM(value) "
         "AS value_out, COUNT(*) AS output_count, SUM(role = 'change') AS change_count FROM " +
         std::string(t.prep_outputs) +
         " GROUP BY migration_id, layer, tx_index) pout ON pout.migration_id = mt.migration_id AND pout.layer = "
         "mt.kind_layer AND pout.tx_index = mt.kind_index WHERE m.status NOT IN (" +
         finished_status_list() + ") AND mt.state IN (" + pending_state_list() +
         ") AND NOT EXISTS (SELECT 1 FROM transactions tt WHERE tt.txid = mt.txid)";
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
