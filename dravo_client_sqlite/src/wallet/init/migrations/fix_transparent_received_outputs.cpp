// Rebuilds the received transparent outputs with a fixed column set, the address reference included.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Rebuilds the table by creating a replacement, copying the rows, dropping the old table and
// renaming the new one, all as one SQL batch handed to the shared phase runner. Row ids are
// copied, so references to an output by id still find it. The legacy rename setting keeps SQLite
// from rewriting or checking views that mention the table while it is briefly absent, and the
// batch switches it off again at the end.
constexpr std::string_view kFixTransparentReceivedOutputsTarget =
    "dravo_client_sqlite::wallet::init::migrations::fix_transparent_received_outputs";

// The copy is positional: the old table already carries `address_id` as its ninth column.
constexpr std::string_view kFixTransparentReceivedOutputsRebuild = R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE transparent_received_outputs_new (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL,
    address TEXT NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    max_observed_unspent_height INTEGER,
    address_id INTEGER NOT NULL REFERENCES addresses(id),
    FOREIGN KEY (transaction_id) REFERENCES transactions(id_tx),
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT transparent_output_unique UNIQUE (transaction_id, output_index)
);
INSERT INTO transparent_received_outputs_new SELECT * FROM transparent_received_outputs;
DROP TABLE transparent_received_outputs;
ALTER TABLE transparent_received_outputs_new RENAME TO transparent_received_outputs;
PRAGMA legacy_alter_table = OFF;
)";

// Because the copy goes by column position, the dependencies matter: they must have left the old
// table with the same nine columns in the same order. A missing or extra column makes the INSERT
// fail, and swapped ones could put values under the wrong names.
class FixTransparentReceivedOutputsMigration final : public BasicMigration {
 public:
  FixTransparentReceivedOutputsMigration()
      : BasicMigration(
            ids::fix_transparent_received_outputs,
            {ids::fix_bad_change_flagging, ids::v_transactions_additional_totals, ids::ensure_default_address_range},
            "Fixes the `transparent_received_outputs` table schema to not depend on feature flags") {}

  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kFixTransparentReceivedOutputsTarget, "Rebuilding transparent_received_outputs",
                                  kFixTransparentReceivedOutputsRebuild);
  }
  // Nothing to undo: the table keeps the same columns.
  MigrationResult down(sql::Transaction&) override { return platform::Unit{}; }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_fix_transparent_received_outputs(const MigrationContext&) {
  return std::make_unique<FixTransparentReceivedOutputsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
