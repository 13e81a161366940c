// Velmont notes move to their pool-named table, whose nullifier may be unknown when the note is stored.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/early_tx_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kReceivedNotesNullableNfTarget =
    "dravo_client_sqlite::wallet::init::migrations::velmont_received_notes_rename";

// The copy uses SELECT *, so values are matched by position, not by name: the column order here
// must equal that of received_notes. Copying id_note keeps the note ids that the witness rows
// point to. UNIQUE on nf still lets many notes have no nullifier, because SQLite treats NULLs as
// distinct from each other.
constexpr std::string_view kNotes = R"(CREATE TABLE velmont_received_notes (
    id_note INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    account INTEGER NOT NULL,
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rcm BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    spent INTEGER,
    FOREIGN KEY (tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (account) REFERENCES accounts(account),
    FOREIGN KEY (spent) REFERENCES transactions(id_tx),
    CONSTRAINT tx_output UNIQUE (tx, output_index)
);
INSERT INTO velmont_received_notes SELECT * FROM received_notes;)";

// The witness table is rebuilt because its foreign key must name velmont_received_notes, and
// SQLite has no ALTER TABLE form that changes a constraint. The rows again move by position, so
// these four columns must keep the old order.
constexpr std::string_view kWitnesses = R"(ALTER TABLE velmont_witnesses RENAME TO velmont_witnesses_old;
CREATE TABLE velmont_witnesses (
    id_witness INTEGER PRIMARY KEY,
    note INTEGER NOT NULL,
    block INTEGER NOT NULL,
    witness BLOB NOT NULL,
    FOREIGN KEY (note) REFERENCES velmont_received_notes(id_note),
    FOREIGN KEY (block) REFERENCES blocks(height),
    CONSTRAINT witness_height UNIQUE (note, block)
);
INSERT INTO velmont_witnesses SELECT * FROM velmont_witnesses_old;
DROP TABLE velmont_witnesses_old;)";

// There is no IF EXISTS, so a missing view fails the migration instead of being passed over.
constexpr std::string_view kReceivedNotesNullableNfDropViews = R"(DROP VIEW v_tx_outputs;
DROP VIEW v_transactions;)";

class ReceivedNotesNullableNfMigration final : public BasicMigration {
 public:
  ReceivedNotesNullableNfMigration()
      : BasicMigration(ids::velmont_received_notes_rename, {ids::double_entry_views},
                       "Rename `received_notes` to `velmont_received_notes` and make the `nf` column nullable.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kReceivedNotesNullableNfTarget, "Copying received notes into velmont_received_notes");
    BRELM_TRY_VOID(c.execute_batch(kNotes));
    platform::log::debug(kReceivedNotesNullableNfTarget, "Rebuilding velmont_witnesses");
    BRELM_TRY_VOID(c.execute_batch(kWitnesses));
    platform::log::debug(kReceivedNotesNullableNfTarget, "Replacing the transaction views");
    BRELM_TRY_VOID(c.execute_batch(kReceivedNotesNullableNfDropViews));
    BRELM_TRY_VOID(c.execute_batch(early::create_v_tx_outputs("velmont_received_notes")));
    BRELM_TRY_VOID(c.execute_batch(early::create_v_transactions("velmont_received_notes")));
    // The old table goes last: the copy in kNotes reads it, and the two views are by now rebuilt
    // on velmont_received_notes. The drop relies on foreign keys being off, which the runner sees
    // to before any migration; with enforcement on, SQLite would first delete the rows and check
    // references to them.
    BRELM_TRY_VOID(c.execute_batch("DROP TABLE received_notes;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_velmont_received_notes_rename(const MigrationContext&) {
  return std::make_unique<ReceivedNotesNullableNfMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
