// Tesmara notes record their plaintext version; every note stored so far has version 2.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Adds the version column to the received Tesmara notes with one fixed SQL batch, handed to the
// shared phase runner.
constexpr std::string_view kTesmaraNoteVersionTarget =
    "dravo_client_sqlite::wallet::init::migrations::tesmara_note_version";

class TesmaraNoteVersionMigration final : public BasicMigration {
 public:
  TesmaraNoteVersionMigration()
      : BasicMigration(ids::tesmara_note_version, {ids::witness_stabilized},
                       "Adds a note_version column to the tesmara_received_notes table.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // The default does two jobs: SQLite requires one to add a NOT NULL column, and it gives
    // existing rows their version. An insert that leaves out `note_version` also stores 2, so
    // notes of another version must name the column.
    return fixed_batch::run_phase(
        tx, kTesmaraNoteVersionTarget, "Adding tesmara_received_notes.note_version",
        "ALTER TABLE tesmara_received_notes ADD COLUMN note_version INTEGER NOT NULL DEFAULT 2;");
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_tesmara_note_version(const MigrationContext&) {
  return std::make_unique<TesmaraNoteVersionMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
