// Address rows may hold an imported transparent script as well as an imported public key, so a
// standalone P2SH receiver can be stored.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Rebuilds the addresses table with a column for imported scripts and a check that ties it to the
// public key column. The batch creates addresses_new, copies the rows, drops the old table,
// renames the new one and then creates the indexes, and up passes it to fixed_batch::run_phase in
// one piece. The copy does not name the script column, so it is NULL in old rows. Those rows must
// meet the new checks as well, or the migration fails.
constexpr std::string_view kStandaloneP2shAddressesTarget =
    "dravo_client_sqlite::wallet::init::migrations::standalone_p2sh_addresses";

// -1 is the foreign key scope. A foreign row with a cached receiver carries exactly one of the two
// imported columns.
constexpr std::string_view kStandaloneP2shAddressesRebuild = R"(
CREATE TABLE addresses_new (
    id INTEGER NOT NULL PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    key_scope INTEGER NOT NULL,
    diversifier_index_be BLOB,
    address TEXT NOT NULL,
    transparent_child_index INTEGER,
    cached_transparent_receiver_address TEXT,
    exposed_at_height INTEGER,
    receiver_flags INTEGER NOT NULL,
    transparent_receiver_next_check_time INTEGER,
    imported_transparent_receiver_pubkey BLOB,
    imported_transparent_receiver_script BLOB,
    UNIQUE (account_id, key_scope, diversifier_index_be),
    UNIQUE (imported_transparent_receiver_pubkey),
    UNIQUE (imported_transparent_receiver_script),
    CONSTRAINT ck_addr_foreign_or_diversified CHECK ((diversifier_index_be IS NULL) == (key_scope = -1)),
    CONSTRAINT ck_addr_transparent_index_consistency CHECK (
        (transparent_child_index IS NULL OR diversifier_index_be < X'0000000F00000000000000')
        AND (
            (
                cached_transparent_receiver_address IS NULL
                AND transparent_child_index IS NULL
                AND imported_transparent_receiver_pubkey IS NULL
                AND imported_transparent_receiver_script IS NULL
            )
            OR (
                cached_transparent_receiver_address IS NOT NULL
                AND (transparent_child_index IS NULL) == (
                    key_scope = -1
                    AND (imported_transparent_receiver_pubkey IS NULL) != (imported_transparent_receiver_script IS NULL)
                )
            )
        )
    )
);
INSERT INTO addresses_new (
    id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,
    cached_transparent_receiver_address, exposed_at_height, receiver_flags,
    transparent_receiver_next_check_time, imported_transparent_receiver_pubkey
)
SELECT id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,
       cached_transparent_receiver_address, exposed_at_height, receiver_flags,
       transparent_receiver_next_check_time, imported_transparent_receiver_pubkey
FROM addresses;
PRAGMA legacy_alter_table = ON;
DROP TABLE addresses;
ALTER TABLE addresses_new RENAME TO addresses;
PRAGMA legacy_alter_table = OFF;
CREATE INDEX idx_addresses_accounts ON addresses (account_id ASC);
CREATE INDEX idx_addresses_indices ON addresses (diversifier_index_be ASC);
CREATE INDEX idx_addresses_pubkeys ON addresses (imported_transparent_receiver_pubkey ASC);
CREATE INDEX idx_addresses_t_indices ON addresses (transparent_child_index ASC);
)";

// For a row with key_scope -1, a cached receiver and no child index, a script alone makes the
// inner test 0 != 1 reversed in order, that is 1 != 0, so both sides of the outer comparison are 1
// and the row passes. With both imported columns set, or neither, the inner test is 0 and the row
// is refused. In other scopes the right side is 0, so a cached receiver requires a child index.
class StandaloneP2shAddressesMigration final : public BasicMigration {
 public:
  StandaloneP2shAddressesMigration()
      : BasicMigration(ids::standalone_p2sh_addresses, {ids::account_deletion_cascades},
                       "Relaxes the addresses table constraint to allow standalone P2SH addresses.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // The order inside the batch matters. Legacy rename mode keeps SQLite from rewriting or
    // checking views and foreign keys elsewhere that name addresses while that table is gone. The
    // indexes come last because their names belong to the old table's indexes until it is dropped.
    return fixed_batch::run_phase(tx, kStandaloneP2shAddressesTarget,
                                  "Rebuilding addresses with imported transparent scripts",
                                  kStandaloneP2shAddressesRebuild);
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_standalone_p2sh_addresses(const MigrationContext&) {
  return std::make_unique<StandaloneP2shAddressesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
