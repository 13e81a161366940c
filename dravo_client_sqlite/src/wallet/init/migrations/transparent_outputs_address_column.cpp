// Rebuilds the received transparent outputs with a fixed column set, the address reference included.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Rebuilds transparent_received_outputs by the SQLite sequence of create, copy, drop and rename,
// with the id values carried over so that rows elsewhere holding an output id still point at the
// same output. The factory hands out the migration, and its up() passes the single SQL script to
// fixed_batch::run_phase with a log target and message. The copy has to come before the drop, and
// legacy_alter_table stays on around the rename so that SQLite does not rewrite or re-check views
// that name the table.
constexpr std::string_view kTransparentOutputsAddressColumnTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_outputs_address_column";

// The copy is positional: the old table already carries `address_id` as its ninth column.
constexpr std::string_view kTransparentOutputsAddressColumnRebuild = R"(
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

class TransparentOutputsAddressColumnMigration final : public BasicMigration {
 public:
  TransparentOutputsAddressColumnMigration()
      : BasicMigration(
            ids::transparent_outputs_address_column,
            {ids::mark_internal_change_notes, ids::total_spent_received, ids::ensure_default_address_range},
            "Fixes the `transparent_received_outputs` table schema to not depend on feature flags") {}

  // The INSERT fails if the old table does not have exactly nine columns, or if a row holds NULL
  // in address_id. With foreign key enforcement on, DROP TABLE would first delete the rows, and a
  // table referring to them with ON DELETE CASCADE would lose its rows too.
  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kTransparentOutputsAddressColumnTarget, "Rebuilding transparent_received_outputs",
                                  kTransparentOutputsAddressColumnRebuild);
  }
  // Nothing to undo: the table keeps the same columns.
  MigrationResult down(sql::Transaction&) override { return platform::Unit{}; }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_outputs_address_column(const MigrationContext&) {
  return std::make_unique<TransparentOutputsAddressColumnMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
