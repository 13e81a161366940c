/*
 * Writes a pool-migration plan to its tables and rebuilds a plan from them. One row holds the
 * status, note split totals and settings; child tables hold the lists, with positions kept as
 * ordinals or grid coordinates. Writing inserts a new migration or replaces the whole contents of
 * an existing one, and a finished plan first gives up the note reservations of its unsent
 * transactions. Reading checks the rows as it goes, and a missing or contradictory column ends it
 * with an error. No transaction is opened here, so a caller needs one to make a write
 * all-or-nothing.
 */
#include "wallet/pool_migration/store.hpp"


#include <cerrno>
#include <climits>
#include <span>
#include <string>
#include <utility>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/notes/locks.hpp"
#include "platform/random.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

namespace {

using platform::Unit;
using sql::Value;

constexpr std::string_view kLogTarget = "pool_migration::store";

// Table names cannot be bound as SQL parameters, so they are spliced into the text between the two
// parts; values still go through bound parameters.
std::string with_table(std::string_view before, std::string_view table, std::string_view after = {}) {
  std::string s(before);
  s += table;
  s += after;
  return s;
}

// SQLite's integers are signed: an unsigned value above INT64_MAX cannot be bound and fails like any
// other conversion of a bound value.
sql::SqlResult<Value> u64_value(std::uint64_t v) {
  // INT64_MAX itself still binds; one more, 9223372036854775808, is refused, where a plain cast
  // would store a negative number.
  if (v > static_cast<std::uint64_t>(INT64_MAX)) {
    // SQLITE_RANGE: the value does not fit the parameter.
    return platform::err(sql::SqlError::sqlite(25, 25, "unsigned integer " + std::to_string(v) +
                                                           " does not fit SQLite's signed 64-bit integer"));
  }
  return Value(static_cast<std::int64_t>(v));
}

// Casts without the range check of u64_value, so an amount must already fit a signed 64-bit
// integer.
Value amount_value(Dribs d) { return Value(static_cast<std::int64_t>(d.value())); }
// Any 32-bit value fits the signed 64-bit integer, so unlike u64_value this cannot fail; an empty
// optional becomes NULL.
Value optional_u32(const std::optional<std::uint32_t>& v) { return v ? Value(std::int64_t{*v}) : Value(sql::Null{}); }
Value optional_blob32(const std::optional<Bytes32>& v) { return v ? sql::value_of(*v) : Value(sql::Null{}); }

// Returns the number of rows the statement changed, which write_migration_plan checks after its
// UPDATE. The statement comes from the connection's cache by its text, so the insert loops below
// build their text once and run it for each row.
sql::SqlResult<std::size_t> run_named(sql::Connection& conn, const std::string& text,
                                      const std::vector<sql::NamedParam>& params) {
  auto st = conn.prepare_cached(text);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = (*st)->bind_named(std::span<const sql::NamedParam>(params)); !b) return platform::err(std::move(b).error());
  return (*st)->execute();
}

// Each row of a statement with positional parameters through f(const Row&) -> PmResult<Unit>.
template <class F>
PmResult<Unit> each_row(sql::Connection& conn, const std::string& text, std::initializer_list<Value> params, F&& f) {
  auto st = conn.prepare_cached(text);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = (*st)->bind_positional(params); !b) return platform::err(std::move(b).error());
  // The callback's first error stops the walk and is returned as it is. No rows at all counts as
  // success, so callers that need a row must note for themselves whether one came.
  for (;;) {
    auto more = (*st)->step();
    if (!more) return platform::err(std::move(more).error());
    if (!*more) return Unit{};
    PmResult<Unit> r = f((*st)->row());
    if (!r) return r;
  }
}

// A BLOB of exactly 32 bytes, or NULL; another length fails the conversion.
sql::SqlResult<std::optional<Bytes32>> optional_bytes32(const sql::Row& row, int i) {
  // NULL becomes an empty optional and not an error; whether it is allowed is decided later, as
  // read_migration_transactions does for txid.
  if (row.is_null(i)) return std::optional<Bytes32>{};
  auto a = row.get_array<32>(i);
  if (!a) return platform::err(std::move(a).error());
  return std::optional<Bytes32>(*a);
}

// Declares var in the enclosing scope as the whole result, so later code reads the value as *var,
// whereas BRELM_TRY names the value itself. As it expands to two statements, it needs a braced
// block and a name not yet used in that scope.
#define PM_TRY_SQL(var, expr) \
  auto var = (expr);          \
  if (!var) return platform::err(PoolMigrationStoreError(std::move(var).error()))

std::array<std::uint8_t, 16> random_uuid_v4() {
  return platform::uuid_v4();
}


// The tables have no rows for layers or preparation transactions as such; these exist only through
// their inputs and outputs. With layer sizes 1, 0, 1 only layers 0 and 2 would be stored, and
// read_preparation_grid would reject the gap. An empty last layer would vanish without any error.
// Such plans are therefore refused before the first write.
PmResult<Unit> check_grid_storable(const PreparationGrid& grid) {
  for (const auto& layer : grid.layers) {
    if (layer.empty()) return platform::err(PoolMigrationStoreError::cannot_represent("empty preparation layer"));
    for (const auto& tx : layer)
      if (tx.inputs.empty() && tx.outputs.empty())
        return platform::err(
            PoolMigrationStoreError::cannot_represent("preparation transaction with no inputs or outputs"));
  }
  return Unit{};
}

PmResult<bool> migration_exists(sql::Connection& conn, const MigrationTables& t, std::int64_t id) {
  bool found = false;
  BRELM_TRY_VOID(each_row(conn, with_table("SELECT 1 FROM ", t.migrations, " WHERE id = ?"), {Value(id)},
                          [&](const sql::Row&) -> PmResult<Unit> {
                            found = true;
                            return Unit{};
                          }));
  return found;
}

PmResult<Unit> release_reservations(sql::Connection& conn, const MigrationTables& t, const PoolMigrationPlan& plan) {
  // Only transactions not yet broadcast or mined give up their locks, since the notes of a sent
  // one may already be spent. Owners are taken from the plan being written, not from the stored
  // rows, so the new plan must still carry them.
  std::vector<Bytes32> owners;
  for (const auto& tx : plan.transactions)
    if (!tx.state.is_broadcast_or_mined() && tx.lock_owner) owners.push_back(*tx.lock_owner);
  BRELM_TRY(released, release_note_locks_by_owner(conn, t, owners));
  platform::log::debug(kLogTarget, "released " + std::to_string(released) + " note reservation(s) held by " +
                                       std::to_string(owners.size()) +
                                       " transaction(s) of the migration now persisted as terminal");
  return Unit{};
}

// The note split's crossing denominations, in order.
PmResult<Unit> write_crossing_values(sql::Connection& conn, const MigrationTables& t, std::int64_t mid, const PoolMigrationPlan& plan) {
  // The ordinal is the denomination's position from 0. A transfer's kind_crossing points to it,
  // and the migration view joins on the two, so this order must not change on its own.
  const std::string crossing = with_table("INSERT INTO ", t.crossing_values,
                                          " (migration_id, ordinal, value) VALUES (:migration_id, :ordinal, :value)");
  for (std::size_t i = 0; i < plan.note_split.denominations.size(); ++i) {
    PM_TRY_SQL(r, run_named(conn, crossing,
                            {{":migration_id", mid},
                             {":ordinal", Value(static_cast<std::int64_t>(i))},
                             {":value", amount_value(plan.note_split.denominations[i])}}));
  }
  return Unit{};
}

// The preparation grid: every transaction's inputs and outputs, layer by layer.
PmResult<Unit> write_preparation_grid(sql::Connection& conn, const MigrationTables& t, std::int64_t mid, const PoolMigrationPlan& plan) {
  // Layer and tx_index are positions counted from 0 without gaps, which read_preparation_grid
  // insists on when it rebuilds the nested vectors.
  const std::string input = with_table(
      "INSERT INTO ", t.prep_inputs,
      " (migration_id, layer, tx_index, ordinal, source, wallet_index, prior_layer, prior_transaction, prior_output, "
      "value) VALUES (:migration_id, :layer, :tx_index, :ordinal, :source, :wallet_index, :prior_layer, "
      ":prior_transaction, :prior_output, :value)");
  const std::string output = with_table("INSERT INTO ", t.prep_outputs,
                                        " (migration_id, layer, tx_index, ordinal, role, value) VALUES (:migration_id, "
                                        ":layer, :tx_index, :ordinal, :role, :value)");
  for (std::size_t l = 0; l < plan.grid.layers.size(); ++l) {
    const auto& layer = plan.grid.layers[l];
    for (std::size_t x = 0; x < layer.size(); ++x) {
      const Value lv(static_cast<std::int64_t>(l));
      const Value xv(static_cast<std::int64_t>(x));
      for (std::size_t i = 0; i < layer[x].inputs.size(); ++i) {
        const PrepInput& in = layer[x].inputs[i];
        // All four columns start as NULL and only those of the input's own source are filled.
        // decode_input later requires wallet_index for a wallet input and the three prior columns
        // for a prior one.
        Value wallet_index = sql::Null{}, prior_layer = sql::Null{}, prior_tx = sql::Null{}, prior_out = sql::Null{};
        std::string_view source;
        Dribs value;
        if (const auto* w = std::get_if<WalletInput>(&in)) {
          source = kSourceWallet;
          PM_TRY_SQL(wi, u64_value(w->wallet_index));
          wallet_index = *wi;
          value = w->value;
        } else {
          const auto& p = std::get<PriorInput>(in);
          source = kSourcePrior;
          PM_TRY_SQL(pl, u64_value(p.prior_layer));
          PM_TRY_SQL(pt, u64_value(p.prior_transaction));
          PM_TRY_SQL(po, u64_value(p.prior_output));
          prior_layer = *pl;
          prior_tx = *pt;
          prior_out = *po;
          value = p.value;
        }
        PM_TRY_SQL(r, run_named(conn, input,
                                {{":migration_id", mid},
                                 {":layer", lv},
                                 {":tx_index", xv},
                                 {":ordinal", Value(static_cast<std::int64_t>(i))},
                                 {":source", source},
                                 {":wallet_index", wallet_index},
                                 {":prior_layer", prior_layer},
                                 {":prior_transaction", prior_tx},
                                 {":prior_output", prior_out},
                                 {":value", amount_value(value)}}));
      }
      for (std::size_t j = 0; j < layer[x].outputs.size(); ++j) {
        const PrepOutput& o = layer[x].outputs[j];
        PM_TRY_SQL(r, run_named(conn, output,
                                {{":migration_id", mid},
                                 {":layer", lv},
                                 {":tx_index", xv},
                                 {":ordinal", Value(static_cast<std::int64_t>(j))},
                                 {":role", to_text(o.role)},
                                 {":value", amount_value(o.value)}}));
      }
    }
  }
  return Unit{};
}

// The wallet notes that fund transfers directly.
PmResult<Unit> write_direct_funding(sql::Connection& conn, const MigrationTables& t, std::int64_t mid, const PoolMigrationPlan& plan) {
  // Direct funding belongs to no preparation transaction, so its rows carry only the migration and
  // the position. An empty list writes nothing and reads back empty.
  const std::string funding =
      with_table("INSERT INTO ", t.prep_direct_funding,
                 " (migration_id, ordinal, wallet_index, value) VALUES (:migration_id, :ordinal, :wallet_index, :value)");
  for (std::size_t i = 0; i < plan.direct_funding.size(); ++i) {
    PM_TRY_SQL(wi, u64_value(plan.direct_funding[i].wallet_index));
    PM_TRY_SQL(r, run_named(conn, funding,
                            {{":migration_id", mid},
                             {":ordinal", Value(static_cast<std::int64_t>(i))},
                             {":wallet_index", *wi},
                             {":value", amount_value(plan.direct_funding[i].value)}}));
  }
  return Unit{};
}

// The migration's transactions with their dependencies and spent nullifiers.
PmResult<Unit> write_transactions(sql::Connection& conn, const MigrationTables& t, std::int64_t mid, const PoolMigrationPlan& plan) {
  const std::string tx_insert = with_table(
      "INSERT INTO ", t.transactions,
      " (migration_id, transfer_id, kind, kind_layer, kind_index, kind_crossing, pcdt, scheduled_height, "
      "expiry_height, anchor_boundary, state, txid, mined_height, lock_owner, unsatisfiable_at, unsatisfiable_kind, "
      "broadcast_failure_at) VALUES (:migration_id, :transfer_id, :kind, :kind_layer, :kind_index, :kind_crossing, "
      ":pcdt, :scheduled_height, :expiry_height, :anchor_boundary, :state, :txid, :mined_height, :lock_owner, "
      ":unsatisfiable_at, :unsatisfiable_kind, :broadcast_failure_at)");
  // Dependencies and nullifiers hang on the pair of migration_id and transfer_id, not on a row id
  // of the transaction.
  const std::string dep_insert =
      with_table("INSERT INTO ", t.transaction_deps,
                 " (migration_id, transfer_id, ordinal, depends_on_transfer_id) VALUES (:migration_id, :transfer_id, "
                 ":ordinal, :depends_on_transfer_id)");
  const std::string nf_insert = with_table(
      "INSERT INTO ", t.spend_nullifiers,
      " (migration_id, transfer_id, ordinal, nullifier) VALUES (:migration_id, :transfer_id, :ordinal, :nullifier)");
  for (const MigrationTransaction& tx : plan.transactions) {
    std::string_view kind;
    // A preparation fills kind_layer and kind_index, a transfer only kind_crossing, and the rest
    // stay NULL. The reader rejects a row whose kind lacks its own columns.
    Value kind_layer = sql::Null{}, kind_index = sql::Null{}, kind_crossing = sql::Null{};
    if (const auto* p = std::get_if<PreparationKind>(&tx.kind)) {
      kind = kKindPreparation;
      PM_TRY_SQL(kl, u64_value(p->layer));
      PM_TRY_SQL(ki, u64_value(p->index));
      kind_layer = *kl;
      kind_index = *ki;
    } else {
      kind = kKindTransfer;
      PM_TRY_SQL(kc, u64_value(std::get<TransferKind>(tx.kind).crossing));
      kind_crossing = *kc;
    }
    // Only the mined state has a height to store; in the other states the column is NULL even if
    // the field in memory still holds a number.
    const Value mined = tx.state.kind == MigrationTxStateKind::Mined ? Value(std::int64_t{tx.state.mined_height})
                                                                     : Value(sql::Null{});
    // Height and kind are set together or both left NULL, as decode_unsatisfiable treats one
    // without the other as corruption.
    Value unsat_at = sql::Null{}, unsat_kind = sql::Null{};
    if (tx.unsatisfiable) {
      unsat_at = std::int64_t{tx.unsatisfiable->at};
      unsat_kind = std::string(to_text(tx.unsatisfiable->kind));
    }
    // The transaction row goes in before its dependencies and nullifiers, which reference it.
    PM_TRY_SQL(r, run_named(conn, tx_insert,
                            {{":migration_id", mid},
                             {":transfer_id", tx.transfer_id},
                             {":kind", kind},
                             {":kind_layer", kind_layer},
                             {":kind_index", kind_index},
                             {":kind_crossing", kind_crossing},
                             {":pcdt", sql::Blob(tx.pcdt)},
                             {":scheduled_height", tx.scheduled_height},
                             {":expiry_height", tx.expiry_height},
                             {":anchor_boundary", optional_u32(tx.anchor_boundary)},
                             {":state", to_text(tx.state.kind)},
                             {":txid", tx.txid},
                             {":mined_height", mined},
                             {":lock_owner", optional_blob32(tx.lock_owner)},
                             {":unsatisfiable_at", unsat_at},
                             {":unsatisfiable_kind", unsat_kind},
                             {":broadcast_failure_at", optional_u32(tx.broadcast_failure_at)}}));
    // Dependencies are stored by transfer_id, not by position in the plan, so they still hold when
    // reading returns the transactions sorted by transfer_id.
    for (std::size_t i = 0; i < tx.depends_on.size(); ++i) {
      PM_TRY_SQL(d, run_named(conn, dep_insert,
                              {{":migration_id", mid},
                               {":transfer_id", tx.transfer_id},
                               {":ordinal", Value(static_cast<std::int64_t>(i))},
                               {":depends_on_transfer_id", tx.depends_on[i]}}));
    }
    for (std::size_t i = 0; i < tx.spend_nullifiers.size(); ++i) {
      PM_TRY_SQL(n, run_named(conn, nf_insert,
                              {{":migration_id", mid},
                               {":transfer_id", tx.transfer_id},
                               {":ordinal", Value(static_cast<std::int64_t>(i))},
                               {":nullifier", tx.spend_nullifiers[i]}}));
    }
  }
  return Unit{};
}

// Expects no child rows for this migration: write_migration_plan has deleted the old ones or has
// just created the id. The first failure stops the sequence and leaves earlier inserts in place
// for the caller's transaction to undo.
PmResult<Unit> write_children(sql::Connection& conn, const MigrationTables& t, std::int64_t mid,
                              const PoolMigrationPlan& plan) {
  BRELM_TRY_VOID(write_crossing_values(conn, t, mid, plan));
  BRELM_TRY_VOID(write_preparation_grid(conn, t, mid, plan));
  BRELM_TRY_VOID(write_direct_funding(conn, t, mid, plan));
  BRELM_TRY_VOID(write_transactions(conn, t, mid, plan));
  return Unit{};
}

// Holds only what the INSERT and the UPDATE share. Each adds its own: the UPDATE :id, the INSERT
// :account_id, :uuid and :committed_height. A new plan-level column needs its parameter here and
// its name in both statements.
std::vector<sql::NamedParam> row_params(const PoolMigrationPlan& plan) {
  const NoteSplit& s = plan.note_split;
  return {{":status", to_text(plan.status)},
          {":fee_buffer", amount_value(s.fee_buffer)},
          {":change", s.change ? amount_value(*s.change) : Value(sql::Null{})},
          {":prep_fees", amount_value(s.prep_fees)},
          {":total_input", amount_value(s.total_input)},
          {":total_migratable", amount_value(s.total_migratable)},
          {":anchor_bucket_interval", plan.anchor_bucket_interval},
          {":replan_threshold", plan.replan_threshold}};
}

}  // namespace

PmResult<std::size_t> release_note_locks_by_owner(sql::Connection& conn, const MigrationTables& tables,
                                                  const std::vector<Bytes32>& owners) {
  // The migration moves notes out of Tesmara, so its reservations live in that pool's note table.
  BRELM_ASSERT(tables.received_notes == "tesmara_received_notes", "pool-migration reservations are Tesmara notes");
  // The table name is passed as a literal, so the assertion above is what ties it to the
  // configured table.
  PM_TRY_SQL(n, release_note_locks_for_owners(conn, "tesmara_received_notes", std::span<const LockOwner>(owners)));
  return static_cast<std::size_t>(*n);
}

// With replace set, migration_id names the row to overwrite and account_id is not used, so the
// stored account stays. Without it, account_id is stored and migration_id is ignored in favour of
// the new row's id. The grid and existence checks come before anything is changed, then
// reservations are released, then the stored rows are written.
PmResult<Unit> write_migration_plan(sql::Connection& conn, const MigrationTables& tables, std::int64_t account_id,
                                    bool replace, std::int64_t migration_id, const PoolMigrationPlan& plan) {
  BRELM_TRY_VOID(check_grid_storable(plan.grid));
  if (replace) {
    // An unknown id would otherwise release reservations and insert children of no migration.
    BRELM_TRY(exists, migration_exists(conn, tables, migration_id));
    if (!exists) return platform::err(PoolMigrationStoreError::corrupt("read_migration_row: no such migration"));
  }
  // Tests the status about to be written, so a plan that becomes finished gives its reservations
  // back in the same run of writes. A rewrite of an already finished plan passes here again.
  if (is_finished(plan.status)) BRELM_TRY_VOID(release_reservations(conn, tables, plan));

  std::int64_t mid = migration_id;
  if (replace) {
    // Dependencies and nullifiers first: they reference the transaction rows.
    for (std::string_view child : {tables.transaction_deps, tables.spend_nullifiers, tables.transactions,
                                   tables.prep_inputs, tables.prep_outputs, tables.prep_direct_funding,
                                   tables.crossing_values}) {
      // Child rows are removed and written anew rather than matched up, so lists that shrank leave
      // no stale ordinals. A migration without rows in a table is fine, as the count deleted is
      // not checked.
      auto st = conn.prepare_cached(with_table("DELETE FROM ", child, " WHERE migration_id = ?"));
      if (!st) return platform::err(std::move(st).error());
      if (auto b = (*st)->bind_positional({Value(migration_id)}); !b) return platform::err(std::move(b).error());
      PM_TRY_SQL(n, (*st)->execute());
    }
    // The uuid, account and committed_height are not among the updated columns: a replaced
    // migration keeps its identity and the tip it was created at.
    auto params = row_params(plan);
    params.emplace_back(":id", migration_id);
    PM_TRY_SQL(changed, run_named(conn,
                                  with_table("UPDATE ", tables.migrations,
                                             " SET status = :status, note_split_fee_buffer = :fee_buffer, "
                                             "note_split_change = :change, note_split_prep_fees = :prep_fees, "
                                             "note_split_total_input = :total_input, note_split_total_migratable = "
                                             ":total_migratable, anchor_bucket_interval = :anchor_bucket_interval, "
                                             "replan_threshold = :replan_threshold WHERE id = :id"),
                                  params));
    // A count other than 1 means the row checked above is gone, and children must not be written
    // for it.
    if (*changed != 1) return platform::err(PoolMigrationStoreError::corrupt("read_migration_row: no such migration"));
  } else {
    const auto uuid = random_uuid_v4();
    // If no chain tip is known the optional is empty and committed_height is stored as NULL; a
    // failed lookup stops the insert.
    PM_TRY_SQL(tip, wallet::chain_tip_height(conn));
    auto params = row_params(plan);
    params.emplace_back(":account_id", account_id);
    params.emplace_back(":uuid", uuid);
    params.emplace_back(":committed_height", optional_u32(*tip));
    PM_TRY_SQL(inserted,
               run_named(conn,
                         with_table("INSERT INTO ", tables.migrations,
                                    " (account_id, status, note_split_fee_buffer, note_split_change, "
                                    "note_split_prep_fees, note_split_total_input, note_split_total_migratable, "
                                    "anchor_bucket_interval, replan_threshold, uuid, committed_height) VALUES "
                                    "(:account_id, :status, :fee_buffer, :change, :prep_fees, :total_input, "
                                    ":total_migratable, :anchor_bucket_interval, :replan_threshold, :uuid, "
                                    ":committed_height)"),
                         params));
    // Must be read before write_children runs, because its inserts into tables with row ids
    // replace the connection's last id.
    mid = conn.last_insert_rowid();
  }
  return write_children(conn, tables, mid, plan);
}

// ---- reading -------------------------------------------------------------------------------------------

namespace {

// The migration's columns as stored, converted in type but not yet judged. Status stays text and
// amounts stay plain integers until read_migration decodes them in its own order.
struct MigrationRow {
  std::string status;
  std::uint64_t fee_buffer = 0;
  // Empty when the split has no change, which is kept apart from a change of zero.
  std::optional<std::uint64_t> change;
  std::uint64_t prep_fees = 0;
  std::uint64_t total_input = 0;
  std::uint64_t total_migratable = 0;
  std::uint32_t anchor_bucket_interval = 0;
  // Valid from 0 to 100, enforced by read_migration.
  std::uint8_t replan_threshold = 0;
};

// The column numbers in the callback follow the SELECT list, so a column added in the middle
// shifts the later ones.
PmResult<MigrationRow> read_migration_row(sql::Connection& conn, const MigrationTables& t, std::int64_t id) {
  std::optional<MigrationRow> found;
  BRELM_TRY_VOID(each_row(
      conn,
      with_table("SELECT id, status, note_split_fee_buffer, note_split_change, note_split_prep_fees, "
                 "note_split_total_input, note_split_total_migratable, anchor_bucket_interval, replan_threshold FROM ",
                 t.migrations, " WHERE id = ?"),
      {Value(id)}, [&](const sql::Row& r) -> PmResult<Unit> {
        if (found) return Unit{};  // the primary key makes this unreachable
        PM_TRY_SQL(row_id, r.get<std::int64_t>(0));
        PM_TRY_SQL(status, r.get<std::string>(1));
        PM_TRY_SQL(fee, r.get<std::uint64_t>(2));
        PM_TRY_SQL(change, r.get<std::optional<std::uint64_t>>(3));
        PM_TRY_SQL(prep, r.get<std::uint64_t>(4));
        PM_TRY_SQL(input, r.get<std::uint64_t>(5));
        PM_TRY_SQL(migratable, r.get<std::uint64_t>(6));
        PM_TRY_SQL(interval, r.get<std::uint32_t>(7));
        PM_TRY_SQL(threshold, r.get<std::uint8_t>(8));
        found = MigrationRow{*status, *fee, *change, *prep, *input, *migratable, *interval, *threshold};
        return Unit{};
      }));
  // A missing id is reported as corruption, the same error write_migration_plan gives for an
  // unknown id.
  if (!found) return platform::err(PoolMigrationStoreError::corrupt("read_migration_row: no such migration"));
  return std::move(*found);
}

// Converts all columns and checks the amount before it looks at the source, so a bad amount is
// reported ahead of an unknown source. Columns that belong to the other source are ignored, not
// checked for NULL.
PmResult<PrepInput> decode_input(const sql::Row& r) {
  PM_TRY_SQL(source, r.get<std::string>(0));
  PM_TRY_SQL(wallet_index, r.get<std::optional<std::uint64_t>>(1));
  PM_TRY_SQL(prior_layer, r.get<std::optional<std::uint64_t>>(2));
  PM_TRY_SQL(prior_tx, r.get<std::optional<std::uint64_t>>(3));
  PM_TRY_SQL(prior_out, r.get<std::optional<std::uint64_t>>(4));
  PM_TRY_SQL(raw_value, r.get<std::uint64_t>(5));
  BRELM_TRY(value, stored_amount(*raw_value));
  if (*source == kSourceWallet) {
    if (!*wallet_index) return platform::err(PoolMigrationStoreError::corrupt("prep_input.wallet_index"));
    return PrepInput(WalletInput{**wallet_index, value});
  }
  if (*source == kSourcePrior) {
    if (!*prior_layer) return platform::err(PoolMigrationStoreError::corrupt("prep_input.prior_layer"));
    if (!*prior_tx) return platform::err(PoolMigrationStoreError::corrupt("prep_input.prior_transaction"));
    if (!*prior_out) return platform::err(PoolMigrationStoreError::corrupt("prep_input.prior_output"));
    return PrepInput(PriorInput{**prior_layer, **prior_tx, **prior_out, value});
  }
  return platform::err(PoolMigrationStoreError::corrupt("prep_input.source"));
}

// The two columns follow the SELECT in read_preparation_grid. The amount is checked before the
// role text is decoded.
PmResult<PrepOutput> decode_output(const sql::Row& r) {
  PM_TRY_SQL(role_text, r.get<std::string>(0));
  PM_TRY_SQL(raw_value, r.get<std::uint64_t>(1));
  BRELM_TRY(value, stored_amount(*raw_value));
  BRELM_TRY(role, prep_output_role_from_text(*role_text));
  return PrepOutput{role, value};
}

// One transaction row with converted column types but no checks between columns.
// read_migration_transactions gathers these first and turns them into MigrationTransaction
// afterwards.
struct TxRow {
  std::uint32_t transfer_id = 0;
  std::string kind;
  std::optional<std::uint64_t> kind_layer, kind_index, kind_crossing;
  sql::Blob pcdt;
  std::uint32_t scheduled_height = 0;
  std::uint32_t expiry_height = 0;
  std::optional<std::uint32_t> anchor_boundary;
  std::string state;
  // Nullable here, although a row without a txid is rejected as corrupt when it is turned into a
  // transaction.
  std::optional<Bytes32> txid;
  std::optional<std::uint32_t> mined_height;
  std::optional<Bytes32> lock_owner;
  std::optional<std::uint32_t> unsatisfiable_at;
  std::optional<std::string> unsatisfiable_kind;
  std::optional<std::uint32_t> broadcast_failure_at;
};

// Column numbers match the SELECT in read_migration_transactions, 0 for transfer_id up to 15 for
// broadcast_failure_at; change the two together.
PmResult<TxRow> fetch_tx_row(const sql::Row& r) {
  TxRow t;
  PM_TRY_SQL(transfer_id, r.get<std::uint32_t>(0));
  PM_TRY_SQL(kind, r.get<std::string>(1));
  PM_TRY_SQL(kind_layer, r.get<std::optional<std::uint64_t>>(2));
  PM_TRY_SQL(kind_index, r.get<std::optional<std::uint64_t>>(3));
  PM_TRY_SQL(kind_crossing, r.get<std::optional<std::uint64_t>>(4));
  PM_TRY_SQL(pcdt, r.get<sql::Blob>(5));
  PM_TRY_SQL(scheduled, r.get<std::uint32_t>(6));
  PM_TRY_SQL(expiry, r.get<std::uint32_t>(7));
  PM_TRY_SQL(anchor, r.get<std::optional<std::uint32_t>>(8));
  PM_TRY_SQL(state, r.get<std::string>(9));
  PM_TRY_SQL(txid, optional_bytes32(r, 10));
  PM_TRY_SQL(mined, r.get<std::optional<std::uint32_t>>(11));
  PM_TRY_SQL(owner, optional_bytes32(r, 12));
  PM_TRY_SQL(unsat_at, r.get<std::optional<std::uint32_t>>(13));
  PM_TRY_SQL(unsat_kind, r.get<std::optional<std::string>>(14));
  PM_TRY_SQL(failure_at, r.get<std::optional<std::uint32_t>>(15));
  // Copying starts once all sixteen columns have converted, so the error reported is that of the
  // first bad column in SELECT order.
  t.transfer_id = *transfer_id;
  t.kind = std::move(*kind);
  t.kind_layer = *kind_layer;
  t.kind_index = *kind_index;
  t.kind_crossing = *kind_crossing;
  t.pcdt = std::move(*pcdt);
  t.scheduled_height = *scheduled;
  t.expiry_height = *expiry;
  t.anchor_boundary = *anchor;
  t.state = std::move(*state);
  t.txid = *txid;
  t.mined_height = *mined;
  t.lock_owner = *owner;
  t.unsatisfiable_at = *unsat_at;
  t.unsatisfiable_kind = std::move(*unsat_kind);
  t.broadcast_failure_at = *failure_at;
  return t;
}

// Both columns NULL means no marker, both set means a marker, and one alone is corruption. The
// kind text is decoded before the height is tested, so an unknown kind with no height fails on the
// kind.
PmResult<std::optional<Unsatisfiable>> decode_unsatisfiable(const TxRow& t) {
  if (!t.unsatisfiable_kind) {
    if (!t.unsatisfiable_at) return std::optional<Unsatisfiable>{};
    return platform::err(PoolMigrationStoreError::corrupt("unsatisfiable_at / unsatisfiable_kind disagree"));
  }
  BRELM_TRY(kind, unsatisfiable_kind_from_text(*t.unsatisfiable_kind));
  if (!t.unsatisfiable_at)
    return platform::err(PoolMigrationStoreError::corrupt("unsatisfiable_at / unsatisfiable_kind disagree"));
  return std::optional<Unsatisfiable>(Unsatisfiable{*t.unsatisfiable_at, kind});
}

}  // namespace

PmResult<GridAndFunding> read_preparation_grid(sql::Connection& conn, const MigrationTables& t, std::int64_t id) {
  // Grid coordinates are collected first, which lets the check below judge them in order before
  // the inputs and outputs at each position are read.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> coords;
  {
    // UNION drops duplicates and covers both tables, so a transaction with 3 inputs and 2 outputs
    // appears once, and one with only inputs or only outputs is still found. The gap check relies
    // on the ordering by layer and tx_index. Both uses of :id take the one bound value.
    auto st = conn.prepare_cached(with_table("SELECT layer, tx_index FROM ", t.prep_inputs,
                                             with_table(" WHERE migration_id = :id UNION SELECT layer, tx_index FROM ",
                                                        t.prep_outputs, " WHERE migration_id = :id ORDER BY layer, tx_index")));
    if (!st) return platform::err(std::move(st).error());
    if (auto b = (*st)->bind_named({{":id", id}}); !b) return platform::err(std::move(b).error());
    for (;;) {
      PM_TRY_SQL(more, (*st)->step());
      if (!*more) break;
      PM_TRY_SQL(layer, (*st)->row().get<std::uint64_t>(0));
      PM_TRY_SQL(tx_index, (*st)->row().get<std::uint64_t>(1));
      coords.emplace_back(*layer, *tx_index);
    }
  }

  GridAndFunding out;
  auto& layers = out.grid.layers;
  const std::string inputs_sql =
      with_table("SELECT source, wallet_index, prior_layer, prior_transaction, prior_output, value FROM ", t.prep_inputs,
                 " WHERE migration_id = ? AND layer = ? AND tx_index = ? ORDER BY ordinal");
  const std::string outputs_sql = with_table("SELECT role, value FROM ", t.prep_outputs,
                                             " WHERE migration_id = ? AND layer = ? AND tx_index = ? ORDER BY ordinal");
  for (const auto& [layer, tx_index] : coords) {
    // Coordinates must either open the next layer at index 0 or follow the last transaction of the
    // current layer. (0,0), (0,1), (1,0) pass; after (0,0), both (0,2) and (2,0) fail.
    const bool opens_layer = layer == layers.size() && tx_index == 0;
    // The empty test comes first because layers.size() - 1 would wrap around on zero layers.
    const bool extends_last = !layers.empty() && layer == layers.size() - 1 && tx_index == layers.back().size();
    if (!opens_layer && !extends_last)
      return platform::err(PoolMigrationStoreError::corrupt("preparation grid: non-contiguous coordinates"));
    // Coordinates passed the check above, so they are below the layer count and fit SQLite's integer.
    const Value lv(static_cast<std::int64_t>(layer));
    const Value xv(static_cast<std::int64_t>(tx_index));
    PreparationTransaction tx;
    BRELM_TRY_VOID(each_row(conn, inputs_sql, {Value(id), lv, xv}, [&](const sql::Row& r) -> PmResult<Unit> {
      BRELM_TRY(in, decode_input(r));
      tx.inputs.push_back(std::move(in));
      return Unit{};
    }));
    BRELM_TRY_VOID(each_row(conn, outputs_sql, {Value(id), lv, xv}, [&](const sql::Row& r) -> PmResult<Unit> {
      BRELM_TRY(o, decode_output(r));
      tx.outputs.push_back(o);
      return Unit{};
    }));
    // A new layer must exist before the push below, which writes to the last layer.
    if (opens_layer) layers.emplace_back();
    layers.back().push_back(std::move(tx));
  }

  // No funding rows leave an empty list, which is valid.
  BRELM_TRY_VOID(each_row(conn,
                          with_table("SELECT wallet_index, value FROM ", t.prep_direct_funding,
                                     " WHERE migration_id = ? ORDER BY ordinal"),
                          {Value(id)}, [&](const sql::Row& r) -> PmResult<Unit> {
                            PM_TRY_SQL(wallet_index, r.get<std::uint64_t>(0));
                            PM_TRY_SQL(raw_value, r.get<std::uint64_t>(1));
                            BRELM_TRY(value, stored_amount(*raw_value));
                            out.direct_funding.push_back(DirectFunding{*wallet_index, value});
                            return Unit{};
                          }));
  return out;
}

// Runs in two passes: all rows are fetched, then dependencies and nullifiers are queried for each
// one, so no walk over the transactions table is open during the other queries. The result is
// sorted by transfer_id, whatever order the plan was written in.
PmResult<std::vector<MigrationTransaction>> read_migration_transactions(sql::Connection& conn,
                                                                        const MigrationTables& t, std::int64_t id) {
  std::vector<TxRow> rows;
  BRELM_TRY_VOID(each_row(conn,
                          with_table("SELECT transfer_id, kind, kind_layer, kind_index, kind_crossing, pcdt, "
                                     "scheduled_height, expiry_height, anchor_boundary, state, txid, mined_height, "
                                     "lock_owner, unsatisfiable_at, unsatisfiable_kind, broadcast_failure_at FROM ",
                                     t.transactions, " WHERE migration_id = ? ORDER BY transfer_id"),
                          {Value(id)}, [&](const sql::Row& r) -> PmResult<Unit> {
                            BRELM_TRY(row, fetch_tx_row(r));
                            rows.push_back(std::move(row));
                            return Unit{};
                          }));

  const std::string deps_sql = with_table("SELECT depends_on_transfer_id FROM ", t.transaction_deps,
                                          " WHERE migration_id = ? AND transfer_id = ? ORDER BY ordinal");
  const std::string nfs_sql = with_table("SELECT nullifier FROM ", t.spend_nullifiers,
                                         " WHERE migration_id = ? AND transfer_id = ? ORDER BY ordinal");
  std::vector<MigrationTransaction> out;
  out.reserve(rows.size());
  for (TxRow& row : rows) {
    MigrationTransaction tx;
    tx.transfer_id = row.transfer_id;
    // A kind is accepted only with its own columns filled. An unknown kind and a known one with a
    // missing column both give the same error.
    if (row.kind == kKindPreparation && row.kind_layer && row.kind_index) {
      tx.kind = PreparationKind{*row.kind_layer, *row.kind_index};
    } else if (row.kind == kKindTransfer && row.kind_crossing) {
      tx.kind = TransferKind{*row.kind_crossing};
    } else {
      return platform::err(PoolMigrationStoreError::corrupt("kind"));
    }
    if (!row.txid) return platform::err(PoolMigrationStoreError::corrupt("txid"));
    // The state is judged from its text together with mined_height, as the two columns describe
    // one value.
    const auto state = migration_tx_state_from_columns(row.state, row.mined_height);
    if (!state) return platform::err(PoolMigrationStoreError::corrupt("state"));
    tx.state = *state;
    BRELM_TRY_VOID(each_row(conn, deps_sql, {Value(id), Value(std::int64_t{row.transfer_id})},
                            [&](const sql::Row& r) -> PmResult<Unit> {
                              PM_TRY_SQL(dep, r.get<std::uint32_t>(0));
                              tx.depends_on.push_back(*dep);
                              return Unit{};
                            }));
    BRELM_TRY_VOID(each_row(conn, nfs_sql, {Value(id), Value(std::int64_t{row.transfer_id})},
                            [&](const sql::Row& r) -> PmResult<Unit> {
                              // A nullifier must be exactly 32 bytes; unlike txid and lock_owner,
                              // it is not read as an optional.
                              PM_TRY_SQL(nf, r.get_array<32>(0));
                              tx.spend_nullifiers.push_back(*nf);
                              return Unit{};
                            }));
    BRELM_TRY(unsatisfiable, decode_unsatisfiable(row));
    tx.unsatisfiable = unsatisfiable;
    // The row gives up its pcdt bytes here to avoid a copy; nothing reads row.pcdt afterwards.
    tx.pcdt = std::move(row.pcdt);
    tx.anchor_boundary = row.anchor_boundary;
    tx.broadcast_failure_at = row.broadcast_failure_at;
    tx.txid = *row.txid;
    tx.scheduled_height = row.scheduled_height;
    tx.expiry_height = row.expiry_height;
    tx.lock_owner = row.lock_owner;
    out.push_back(std::move(tx));
  }
  return out;
}

// Rebuilds the plan part by part, and the first failure ends it, so a caller gets a whole plan or
// an error. The parts come from several queries; if others may write in between, only a
// transaction held by the caller makes them one snapshot.
PmResult<PoolMigrationPlan> read_migration(sql::Connection& conn, const MigrationTables& tables,
                                           std::int64_t migration_id) {
  BRELM_TRY(row, read_migration_row(conn, tables, migration_id));
  if (row.anchor_bucket_interval == 0) return platform::err(PoolMigrationStoreError::corrupt("anchor_bucket_interval"));
  // 100 is still allowed and 101 is corrupt. The upper bound is enforced here, as the 8-bit column
  // conversion can hold values up to 255.
  if (row.replan_threshold > 100) return platform::err(PoolMigrationStoreError::corrupt("replan_threshold"));

  std::vector<Dribs> denominations;
  BRELM_TRY_VOID(each_row(conn,
                          with_table("SELECT value FROM ", tables.crossing_values,
                                     " WHERE migration_id = ? ORDER BY ordinal"),
                          {Value(migration_id)}, [&](const sql::Row& r) -> PmResult<Unit> {
                            PM_TRY_SQL(raw, r.get<std::uint64_t>(0));
                            BRELM_TRY(d, stored_amount(*raw));
                            denominations.push_back(d);
                            return Unit{};
                          }));
  BRELM_TRY(fee_buffer, stored_amount(row.fee_buffer));
  // NULL stays an empty optional; only a stored change goes through the amount check.
  std::optional<Dribs> change;
  if (row.change) {
    BRELM_TRY(c, stored_amount(*row.change));
    change = c;
  }
  BRELM_TRY(prep_fees, stored_amount(row.prep_fees));
  BRELM_TRY(total_input, stored_amount(row.total_input));
  BRELM_TRY(total_migratable, stored_amount(row.total_migratable));
  // A split that rebuild refuses ends the read here, before the grid and the transactions are
  // queried.
  BRELM_TRY(split, NoteSplit::rebuild(std::move(denominations), fee_buffer, change, prep_fees, total_input,
                                      total_migratable));

  BRELM_TRY(grid, read_preparation_grid(conn, tables, migration_id));
  BRELM_TRY(transactions, read_migration_transactions(conn, tables, migration_id));
  // The status is judged last, after every other part was found sound.
  BRELM_TRY(status, migration_status_from_text(row.status));

  // Filled only after the steps above have succeeded, by moving the large parts instead of copying
  // them.
  PoolMigrationPlan plan;
  plan.note_split = std::move(split);
  plan.grid = std::move(grid.grid);
  plan.direct_funding = std::move(grid.direct_funding);
  plan.transactions = std::move(transactions);
  plan.anchor_bucket_interval = row.anchor_bucket_interval;
  plan.status = status;
  plan.replan_threshold = row.replan_threshold;
  return plan;
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
