// The stored plan and progress of a Tesmara -> Harvenel pool migration. Created only where absent: a
// wallet that ran a build which created these tables outside the chain keeps them as they are.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the tables that hold one pool migration per account: a head row, its crossing values,
// the inputs, outputs and direct funding of its preparation, and its transactions with their
// dependencies. The other tables hang off the head row by migration_id, so the head row is written
// first and its deletion clears the rest. Everything is created in one batch, and running it again
// on a database that has these tables changes nothing.
constexpr std::string_view kPoolMigrationTablesTarget =
    "dravo_client_sqlite::wallet::init::migrations::pool_migration_tables";

class PoolMigrationTablesMigration final : public BasicMigration {
 public:
  // The tables refer to accounts(id), and harvenel_note_tables is the only direct prerequisite
  // named.
  PoolMigrationTablesMigration()
      : BasicMigration(ids::pool_migration_tables, {ids::harvenel_note_tables},
                       "Adds tables for storage of an in-progress Tesmara -> Harvenel pool migration.") {}

  // Deletion runs down a chain of cascades: removing account 5 removes its head row, then the rows
  // under that migration, then the dependency rows, which hang off the transactions and not off
  // the head row. SQLite does this only on connections where foreign key enforcement is switched
  // on.
  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kPoolMigrationTablesTarget, "Creating the pool-migration tables");
    // The unique index on account_id allows one migration per account, so a new plan can be stored
    // only once the old row is gone. In the transactions table tx_id is a number within the
    // migration, so 3 may occur under migration 1 and again under migration 2, while txid is a
    // separate text column that may be NULL. The index on state and scheduled_height lets a query
    // pick one state and walk it by height.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migrations (\n"
        "    id INTEGER PRIMARY KEY,\n"
        "    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
        "    status TEXT NOT NULL,\n"
        "    note_split_fee_buffer INTEGER NOT NULL,\n"
        "    note_split_change INTEGER,\n"
        "    note_split_prep_fees INTEGER NOT NULL,\n"
        "    note_split_total_input INTEGER NOT NULL,\n"
        "    note_split_total_migratable INTEGER NOT NULL,\n"
        "    anchor_bucket_interval INTEGER NOT NULL DEFAULT 144\n"
        ");\n"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_tesmara_harvenel_migrations_account\n"
        "    ON tesmara_harvenel_migrations (account_id);\n"
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migration_crossing_values (\n"
        "    migration_id INTEGER NOT NULL REFERENCES tesmara_harvenel_migrations(id) ON DELETE CASCADE,\n"
        "    ordinal INTEGER NOT NULL,\n"
        "    value INTEGER NOT NULL,\n"
        "    PRIMARY KEY (migration_id, ordinal)\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migration_prep_inputs (\n"
        "    migration_id INTEGER NOT NULL REFERENCES tesmara_harvenel_migrations(id) ON DELETE CASCADE,\n"
        "    layer INTEGER NOT NULL,\n"
        "    tx_index INTEGER NOT NULL,\n"
        "    ordinal INTEGER NOT NULL,\n"
        "    source TEXT NOT NULL,\n"
        "    wallet_index INTEGER,\n"
        "    prior_layer INTEGER,\n"
        "    prior_transaction INTEGER,\n"
        "    prior_output INTEGER,\n"
        "    value INTEGER NOT NULL,\n"
        "    PRIMARY KEY (migration_id, layer, tx_index, ordinal)\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migration_prep_outputs (\n"
        "    migration_id INTEGER NOT NULL REFERENCES tesmara_harvenel_migrations(id) ON DELETE CASCADE,\n"
        "    layer INTEGER NOT NULL,\n"
        "    tx_index INTEGER NOT NULL,\n"
        "    ordinal INTEGER NOT NULL,\n"
        "    role TEXT NOT NULL,\n"
        "    value INTEGER NOT NULL,\n"
        "    PRIMARY KEY (migration_id, layer, tx_index, ordinal)\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migration_prep_direct_funding (\n"
        "    migration_id INTEGER NOT NULL REFERENCES tesmara_harvenel_migrations(id) ON DELETE CASCADE,\n"
        "    ordinal INTEGER NOT NULL,\n"
        "    wallet_index INTEGER NOT NULL,\n"
        "    value INTEGER NOT NULL,\n"
        "    PRIMARY KEY (migration_id, ordinal)\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migration_transactions (\n"
        "    migration_id INTEGER NOT NULL REFERENCES tesmara_harvenel_migrations(id) ON DELETE CASCADE,\n"
        "    tx_id INTEGER NOT NULL,\n"
        "    kind TEXT NOT NULL,\n"
        "    kind_layer INTEGER,\n"
        "    kind_index INTEGER,\n"
        "    kind_crossing INTEGER,\n"
        "    pcdt BLOB NOT NULL,\n"
        "    scheduled_height INTEGER NOT NULL,\n"
        "    expiry_height INTEGER NOT NULL,\n"
        "    anchor_boundary INTEGER,\n"
        "    state TEXT NOT NULL,\n"
        "    txid TEXT,\n"
        "    mined_height INTEGER,\n"
        "    lock_owner BLOB,\n"
        "    PRIMARY KEY (migration_id, tx_id)\n"
        ");\n"
        "CREATE INDEX IF NOT EXISTS idx_tesmara_harvenel_migration_tx_due\n"
        "    ON tesmara_harvenel_migration_transactions (state, scheduled_height);\n"
        "CREATE TABLE IF NOT EXISTS tesmara_harvenel_migration_transaction_deps (\n"
        "    migration_id INTEGER NOT NULL,\n"
        "    tx_id INTEGER NOT NULL,\n"
        "    ordinal INTEGER NOT NULL,\n"
        "    depends_on_tx_id INTEGER NOT NULL,\n"
        "    PRIMARY KEY (migration_id, tx_id, ordinal),\n"
        "    FOREIGN KEY (migration_id, tx_id)\n"
        "        REFERENCES tesmara_harvenel_migration_transactions(migration_id, tx_id) ON DELETE CASCADE\n"
        ");"));
    // The status, source, role, kind and state columns are plain text without a CHECK, so the
    // database accepts any string in them and code that adds a new value needs no schema change.
    // depends_on_tx_id has no foreign key either: only the dependent transaction is checked to
    // exist.
    return platform::Unit{};
  }
};
}  // namespace

// Needs nothing from the context, since the tables do not vary with the network.
std::unique_ptr<SchemaMigration> make_pool_migration_tables(const MigrationContext&) {
  return std::make_unique<PoolMigrationTablesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
