// Tables for the notes the wallet receives in the Harvenel pool and for their spends.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Creates the storage for received Harvenel notes and a link table that ties each note to the
// transactions spending it. The factory builds the migration, and its up() runs the whole schema
// as one batch in the caller's transaction.
constexpr std::string_view kHarvenelNoteTablesTarget =
    "dravo_client_sqlite::wallet::init::migrations::harvenel_note_tables";

// An action yields at most one note per transaction, by UNIQUE (transaction_id, action_index). The
// nf column is unique too, but SQLite lets many rows hold NULL there. The spend table's key is the
// pair, so note 7 may be linked to transactions 12 and 15, while a repeat of (7, 12) is refused.
// With foreign keys enforced, deleting a transaction, account or address deletes its notes, and
// their spend links go with them. Inserts must supply note_version and is_change, which have no
// default.
constexpr std::string_view kHarvenelNoteTablesTables = R"(
CREATE TABLE harvenel_received_notes (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    action_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rho BLOB NOT NULL,
    rseed BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    commitment_tree_position INTEGER,
    recipient_key_scope INTEGER,
    address_id INTEGER REFERENCES addresses(id) ON DELETE CASCADE,
    witness_stabilized INTEGER NOT NULL DEFAULT 0,
    note_version INTEGER NOT NULL,
    UNIQUE (transaction_id, action_index)
);
CREATE INDEX idx_harvenel_received_notes_account ON harvenel_received_notes (account_id ASC);
CREATE INDEX idx_harvenel_received_notes_address ON harvenel_received_notes (address_id ASC);
CREATE INDEX idx_harvenel_received_notes_tx ON harvenel_received_notes (transaction_id ASC);
CREATE INDEX idx_harvenel_received_notes_witness_stabilized ON harvenel_received_notes (witness_stabilized);

CREATE TABLE harvenel_received_note_spends (
    harvenel_received_note_id INTEGER NOT NULL REFERENCES harvenel_received_notes(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    UNIQUE (harvenel_received_note_id, transaction_id)
);
CREATE INDEX idx_harvenel_received_note_spends_note_id
    ON harvenel_received_note_spends (harvenel_received_note_id ASC);
CREATE INDEX idx_harvenel_received_note_spends_transaction_id
    ON harvenel_received_note_spends (transaction_id ASC);
)";

class HarvenelNoteTablesMigration final : public BasicMigration {
 public:
  // The views, change flags and address uses for Harvenel name this migration as their dependency,
  // so renaming a column here affects their SQL as well.
  HarvenelNoteTablesMigration()
      : BasicMigration(ids::harvenel_note_tables, {ids::tesmara_note_version},
                       "Adds tables for storage of received Harvenel notes.") {}

  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kHarvenelNoteTablesTarget, "Creating the Harvenel received-note tables",
                                  kHarvenelNoteTablesTables);
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_harvenel_note_tables(const MigrationContext&) {
  return std::make_unique<HarvenelNoteTablesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
