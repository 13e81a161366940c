// Pool-migration transfers are identified by `transfer_id`; a planned transaction records since when and
// why it cannot be carried out, and the nullifiers of its real spends are cached beside it, read once
// from the stored PCDT while the PCDT still shows them. Missing transaction ids are filled in here
// while `txid` is still hexadecimal text.
#include <cstdint>
#include <string>
#include <vector>

#include "dravo_pool_migration/pcdt_txid.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Moves the stored pool migrations to the new schema and then fills it from data already in the
// wallet. The migration's `up` alternates schema batches with two passes over the stored PCDTs,
// one caching nullifiers and one deriving missing transaction ids, all on the connection of one
// transaction. Order matters: both passes select `transfer_id`, so the rename comes first, and the
// nullifier table must exist before rows go into it. Each pass loads its rows into memory and then
// writes them one at a time. The first error is returned at once and skips whatever follows.
constexpr std::string_view kTesmaraHarvenelMigrationUnsatisfiabilityTarget =
    "dravo_client_sqlite::wallet::init::migrations::tesmara_harvenel_migration_unsatisfiability";

// One row carried from the read to the write. `state` is kept because it decides whether a PCDT
// without identifiable real spends is acceptable, and because the error message quotes it.
struct PlannedTx {
  std::int64_t migration_id = 0;
  std::uint32_t transfer_id = 0;
  sql::Blob pcdt;
  std::string state;
};

// The nullifiers of the Tesmara actions that spend a real note, in action order. A dummy spend carries
// its spending key or spends value 0; a spend whose value is gone (proven or redacted bytes) cannot be
// told from a dummy and is left out.
platform::Result<std::vector<pcdt::Bytes32>, MigrationError> stored_pcdt_spend_nullifiers(const sql::Blob& bytes) {
  // A PCDT that does not parse is an error even for a mined transaction, since the caller looks at
  // the state only after this function has succeeded.
  auto parsed = pcdt::parse(bytes);
  if (!parsed) {
    return platform::err(
        MigrationError::corrupted_data("stored pool-migration PCDT does not parse: " + parsed.error().to_string()));
  }
  std::vector<pcdt::Bytes32> out;
  for (const auto& action : parsed->tesmara.actions) {
    const auto& spend = action.spend;
    // The presence of `value` is tested before it is dereferenced, so the order of these
    // conditions matters. With three spends of value 0, value 5 and no value, only the second
    // contributes a nullifier. A real spend whose nullifier field is absent is skipped as well.
    if (spend.dummy_sk || !spend.value || *spend.value == 0 || !spend.nullifier) continue;
    out.push_back(*spend.nullifier);
  }
  // An empty list is a normal result here; whether it is acceptable depends on the transaction's
  // state, which only the caller knows.
  return out;
}

// Loads every planned transaction, extracts its nullifiers and inserts one row for each. Because
// the SELECT is finished before the first INSERT, no cursor is open while the pass writes.
MigrationResult cache_spend_nullifiers(sql::Connection& conn) {
  std::vector<PlannedTx> rows;
  BRELM_TRY_VOID(
      conn.query_each("SELECT migration_id, transfer_id, pcdt, state FROM tesmara_harvenel_migration_transactions", {},
                      [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                        PlannedTx t;
                        BRELM_TRY(migration_id, r.get<std::int64_t>(0));
                        BRELM_TRY(transfer_id, r.get<std::uint32_t>(1));
                        BRELM_TRY(pcdt_bytes, r.get<sql::Blob>(2));
                        BRELM_TRY(state, r.get<std::string>(3));
                        t.migration_id = migration_id;
                        t.transfer_id = transfer_id;
                        t.pcdt = std::move(pcdt_bytes);
                        t.state = std::move(state);
                        rows.push_back(std::move(t));
                        return platform::Unit{};
                      }));
  platform::log::debug(kTesmaraHarvenelMigrationUnsatisfiabilityTarget, "Caching real-spend nullifiers",
                       {{"transactions", rows.size()}});
  for (const auto& t : rows) {
    BRELM_TRY(nullifiers, stored_pcdt_spend_nullifiers(t.pcdt));
    // Without a cached nullifier there is no record of which notes the transaction spends. That is
    // tolerated for a mined transaction, which gets no cache rows; in any other state a single
    // such row fails the whole pass.
    if (nullifiers.empty()) {
      if (t.state == "mined") continue;
      return platform::err(MigrationError::corrupted_data(
          "pool-migration transaction (migration " + std::to_string(t.migration_id) + ", transfer " +
          std::to_string(t.transfer_id) + ", state '" + t.state +
          "') stores a PCDT whose real spends are no longer identifiable (proven bytes, or deeper corruption); this "
          "state was persisted before the nullifier cache existed, and the migration cannot be resumed: the "
          "remaining balance must be re-planned"));
    }
    // The ordinal numbers the nullifiers that were kept, not the actions. If action 0 is a dummy
    // and actions 1 and 2 are real, the stored ordinals are 0 and 1, so an ordinal cannot be used
    // to index the PCDT's actions.
    for (std::size_t i = 0; i < nullifiers.size(); ++i) {
      BRELM_TRY_VOID(conn.execute(
          "INSERT INTO tesmara_harvenel_migration_spend_nullifiers (migration_id, transfer_id, ordinal, nullifier) "
          "VALUES (:migration_id, :transfer_id, :ordinal, :nullifier)",
          {{":migration_id", t.migration_id},
           {":transfer_id", t.transfer_id},
           {":ordinal", static_cast<std::int64_t>(i)},
           {":nullifier", nullifiers[i]}}));
    }
    platform::log::trace(
        kTesmaraHarvenelMigrationUnsatisfiabilityTarget, "Cached spend nullifiers",
        {{"migration_id", t.migration_id}, {"transfer_id", t.transfer_id}, {"count", nullifiers.size()}});
  }
  return platform::Unit{};
}

// Frozen copy of the store's txid backfill as it stood while `txid` was hexadecimal text.
MigrationResult backfill_pool_migration_txids(sql::Connection& conn) {
  // Holds what the second pass needs: the two key columns that address the row, and the PCDT from
  // which its id is derived.
  struct Missing {
    std::int64_t migration_id;
    std::uint32_t transfer_id;
    sql::Blob pcdt;
  };
  std::vector<Missing> rows;
  // Only rows with a NULL `txid` are selected, so ids already stored stay as they are. The rows
  // are collected first because the UPDATE below changes the very column this WHERE clause filters
  // on.
  BRELM_TRY_VOID(conn.query_each(
      "SELECT migration_id, transfer_id, pcdt FROM tesmara_harvenel_migration_transactions WHERE txid IS NULL", {},
      [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
        BRELM_TRY(migration_id, r.get<std::int64_t>(0));
        BRELM_TRY(transfer_id, r.get<std::uint32_t>(1));
        BRELM_TRY(pcdt_bytes, r.get<sql::Blob>(2));
        rows.push_back({migration_id, transfer_id, std::move(pcdt_bytes)});
        return platform::Unit{};
      }));
  platform::log::debug(kTesmaraHarvenelMigrationUnsatisfiabilityTarget,
                       "Filling in missing pool-migration transaction ids", {{"transactions", rows.size()}});
  for (const auto& m : rows) {
    // The id comes from the stored PCDT alone, with no lookup elsewhere. A failure names the
    // migration and transfer and ends the pass, so no row is passed over with its id still
    // missing.
    auto id = dravo_pool_migration::pcdt_txid(m.pcdt);
    if (!id) {
      return platform::err(MigrationError::corrupted_data(
          "pool-migration transaction (migration " + std::to_string(m.migration_id) + ", transfer " +
          std::to_string(m.transfer_id) +
          ") stores a PCDT whose transaction id cannot be derived: " + dravo_pool_migration::to_string(id.error())));
    }
    // The id is written as hexadecimal text, in the byte order `id->bytes` has, to match the form
    // the column holds at this step. Both key columns are needed to single out a transfer.
    BRELM_TRY_VOID(
        conn.execute("UPDATE tesmara_harvenel_migration_transactions SET txid = :txid "
                     "WHERE migration_id = :migration_id AND transfer_id = :transfer_id",
                     {{":txid", platform::hex_encode(id->bytes)},
                      {":migration_id", m.migration_id},
                      {":transfer_id", m.transfer_id}}));
    platform::log::trace(kTesmaraHarvenelMigrationUnsatisfiabilityTarget, "Stored pool-migration transaction id",
                         {{"migration_id", m.migration_id}, {"transfer_id", m.transfer_id}});
  }
  return platform::Unit{};
}

// Ties the schema batches and the two data passes together. It keeps no state of its own, so
// everything passes through the connection and the database.
class TesmaraHarvenelMigrationUnsatisfiabilityMigration final : public BasicMigration {
 public:
  TesmaraHarvenelMigrationUnsatisfiabilityMigration()
      : BasicMigration(ids::tesmara_harvenel_migration_unsatisfiability,
                       {ids::tesmara_harvenel_migration_anchor_interval},
                       "Renames the pool-migration transfer ordinal from tx_id to transfer_id, adds the "
                       "unsatisfiable_at, unsatisfiable_kind, and broadcast_failure_at columns to "
                       "tesmara_harvenel_migration_transactions and the replan_threshold column to "
                       "tesmara_harvenel_migrations, and caches each transaction's real-spend nullifiers in the "
                       "tesmara_harvenel_migration_spend_nullifiers table.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kTesmaraHarvenelMigrationUnsatisfiabilityTarget, "Renaming the transfer ordinal columns");
    // The ordinal is renamed in the transaction table and in both columns of the dependency table,
    // so a join between them uses one name. The later SQL relies on the new name.
    BRELM_TRY_VOID(conn.execute_batch(
        "ALTER TABLE tesmara_harvenel_migration_transactions RENAME COLUMN tx_id TO transfer_id;\n"
        "ALTER TABLE tesmara_harvenel_migration_transaction_deps RENAME COLUMN tx_id TO transfer_id;\n"
        "ALTER TABLE tesmara_harvenel_migration_transaction_deps RENAME COLUMN depends_on_tx_id TO "
        "depends_on_transfer_id;"));
    platform::log::debug(kTesmaraHarvenelMigrationUnsatisfiabilityTarget,
                         "Creating tesmara_harvenel_migration_spend_nullifiers");
    // The foreign key names the parent's `transfer_id`, which exists only after the rename above.
    // The primary key allows each ordinal once per transfer, and with foreign keys enforced,
    // deleting a transaction deletes its cached nullifiers too.
    BRELM_TRY_VOID(conn.execute_batch(
        "CREATE TABLE tesmara_harvenel_migration_spend_nullifiers (\n"
        "    migration_id INTEGER NOT NULL,\n"
        "    transfer_id INTEGER NOT NULL,\n"
        "    ordinal INTEGER NOT NULL,\n"
        "    nullifier BLOB NOT NULL CHECK (length(nullifier) = 32),\n"
        "    PRIMARY KEY (migration_id, transfer_id, ordinal),\n"
        "    FOREIGN KEY (migration_id, transfer_id)\n"
        "        REFERENCES tesmara_harvenel_migration_transactions(migration_id, transfer_id) ON DELETE CASCADE\n"
        ");"));
    platform::log::debug(kTesmaraHarvenelMigrationUnsatisfiabilityTarget, "Adding the unsatisfiability columns");
    // These columns are nullable and have no default, so every existing transaction starts with
    // NULL in all three.
    BRELM_TRY_VOID(conn.execute_batch(
        "ALTER TABLE tesmara_harvenel_migration_transactions ADD COLUMN unsatisfiable_at INTEGER;\n"
        "ALTER TABLE tesmara_harvenel_migration_transactions ADD COLUMN unsatisfiable_kind TEXT;\n"
        "ALTER TABLE tesmara_harvenel_migration_transactions ADD COLUMN broadcast_failure_at INTEGER;"));
    // This runs before the id backfill, so a PCDT without usable spends is reported before any id
    // is written.
    BRELM_TRY_VOID(cache_spend_nullifiers(conn));
    BRELM_TRY_VOID(backfill_pool_migration_txids(conn));
    platform::log::debug(kTesmaraHarvenelMigrationUnsatisfiabilityTarget,
                         "Adding replan_threshold to tesmara_harvenel_migrations");
    // SQLite adds a NOT NULL column only with a non-null default; existing migrations therefore
    // all receive 20.
    BRELM_TRY_VOID(conn.execute_batch(
        "ALTER TABLE tesmara_harvenel_migrations ADD COLUMN replan_threshold INTEGER NOT NULL DEFAULT 20;"));
    return platform::Unit{};
  }
};
}  // namespace

// The context is ignored because the step needs neither network parameters nor randomness.
std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_unsatisfiability(const MigrationContext&) {
  return std::make_unique<TesmaraHarvenelMigrationUnsatisfiabilityMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
