// The first schema of the wallet database: accounts with their Velmont viewing key, scanned blocks,
// transactions, received Velmont notes with their witnesses, and sent notes.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the base tables of the wallet database by running one SQL batch on the connection of the
// transaction it is handed. The batch also stamps user_version, and the foreign keys tie blocks,
// transactions, notes and witnesses together by row id or height. The factory at the end hands the
// migration out behind the SchemaMigration interface, and nothing here commits, so that stays with
// the caller.
constexpr std::string_view kInitialSetupTarget = "dravo_client_sqlite::wallet::init::migrations::initial_schema";

// Tables that already exist are left as they are, so a database made by an older tool still opens.
constexpr std::string_view kSchema = R"(PRAGMA user_version = 8;
CREATE TABLE IF NOT EXISTS accounts (
    account INTEGER PRIMARY KEY,
    extfvk TEXT NOT NULL,
    address TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS blocks (
    height INTEGER PRIMARY KEY,
    hash BLOB NOT NULL,
    time INTEGER NOT NULL,
    velmont_tree BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS transactions (
    id_tx INTEGER PRIMARY KEY,
    txid BLOB NOT NULL UNIQUE,
    created TEXT,
    block INTEGER,
    tx_index INTEGER,
    expiry_height INTEGER,
    raw BLOB,
    FOREIGN KEY (block) REFERENCES blocks(height)
);
CREATE TABLE IF NOT EXISTS received_notes (
    id_note INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    account INTEGER NOT NULL,
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rcm BLOB NOT NULL,
    nf BLOB NOT NULL UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    spent INTEGER,
    FOREIGN KEY (tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (account) REFERENCES accounts(account),
    FOREIGN KEY (spent) REFERENCES transactions(id_tx),
    CONSTRAINT tx_output UNIQUE (tx, output_index)
);
CREATE TABLE IF NOT EXISTS velmont_witnesses (
    id_witness INTEGER PRIMARY KEY,
    note INTEGER NOT NULL,
    block INTEGER NOT NULL,
    witness BLOB NOT NULL,
    FOREIGN KEY (note) REFERENCES received_notes(id_note),
    FOREIGN KEY (block) REFERENCES blocks(height),
    CONSTRAINT witness_height UNIQUE (note, block)
);
CREATE TABLE IF NOT EXISTS sent_notes (
    id_note INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    from_account INTEGER NOT NULL,
    address TEXT NOT NULL,
    value INTEGER NOT NULL,
    memo BLOB,
    FOREIGN KEY (tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (from_account) REFERENCES accounts(account),
    CONSTRAINT tx_output UNIQUE (tx, output_index)
);)";

class InitialSetupMigration final : public BasicMigration {
 public:
  // The empty set of dependencies makes this a root of the migration graph: it can run on a
  // database where no other migration has been applied.
  InitialSetupMigration() : BasicMigration(ids::initial_schema, {}, "Initialize the wallet database.") {}
  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kInitialSetupTarget, "Creating the initial wallet schema");
    // IF NOT EXISTS looks only at the table name, so a table that is already there keeps its own
    // columns and constraints even where they differ from the text above. An SQL failure is
    // wrapped as a MigrationError and returned.
    if (auto r = tx.conn().execute_batch(kSchema); !r) return platform::err(MigrationError(std::move(r).error()));
    return platform::Unit{};
  }
};
}  // namespace

// The context is not needed, because the schema is the same for every network.
std::unique_ptr<SchemaMigration> make_initial_schema(const MigrationContext&) {
  return std::make_unique<InitialSetupMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
