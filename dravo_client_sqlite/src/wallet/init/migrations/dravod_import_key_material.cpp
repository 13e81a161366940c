// Accounts gain the legacy node's address index as part of their derivation identity, and address rows
// can hold an imported transparent receiver's public key, standalone (foreign-scope) rows included.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// The legacy index is -1 and not NULL because a SQLite unique index treats NULLs as distinct: two
// accounts with the same seed fingerprint and account index would then both be accepted. With -1
// they collide, while the same pair with legacy indices -1 and 5 can coexist.
constexpr std::string_view kDravodImportKeyMaterialTarget =
    "dravo_client_sqlite::wallet::init::migrations::dravod_import_key_material";

// -1 is both "no legacy address index" and the foreign key scope.
constexpr std::string_view kDravodImportKeyMaterialBatch = R"(
ALTER TABLE accounts ADD COLUMN dravod_legacy_address_index INTEGER NOT NULL DEFAULT -1;
DROP INDEX hd_account;
CREATE UNIQUE INDEX hd_account ON accounts (hd_seed_fingerprint, hd_account_index, dravod_legacy_address_index);
CREATE TABLE addresses_new (
    id INTEGER NOT NULL PRIMARY KEY,
    account_id INTEGER NOT NULL,
    key_scope INTEGER NOT NULL,
    diversifier_index_be BLOB,
    address TEXT NOT NULL,
    transparent_child_index INTEGER,
    cached_transparent_receiver_address TEXT,
    exposed_at_height INTEGER,
    receiver_flags INTEGER NOT NULL,
    transparent_receiver_next_check_time INTEGER,
    imported_transparent_receiver_pubkey BLOB,
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT diversification UNIQUE (account_id, key_scope, diversifier_index_be),
    CONSTRAINT transparent_pubkey_unique UNIQUE (imported_transparent_receiver_pubkey),
    CONSTRAINT transparent_index_consistency CHECK (
        (transparent_child_index IS NULL OR diversifier_index_be < X'0000000F00000000000000')
        AND (
            (
                cached_transparent_receiver_address IS NULL
                AND transparent_child_index IS NULL
                AND imported_transparent_receiver_pubkey IS NULL
            )
            OR (
                cached_transparent_receiver_address IS NOT NULL
                AND (transparent_child_index IS NULL) == (imported_transparent_receiver_pubkey IS NOT NULL)
            )
        )
    ),
    CONSTRAINT foreign_or_diversified CHECK ((diversifier_index_be IS NULL) == (key_scope = -1))
);
INSERT INTO addresses_new (
    id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,
    cached_transparent_receiver_address, exposed_at_height, receiver_flags, transparent_receiver_next_check_time
)
SELECT id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,
       cached_transparent_receiver_address, exposed_at_height, receiver_flags, transparent_receiver_next_check_time
FROM addresses;
PRAGMA legacy_alter_table = ON;
DROP TABLE addresses;
ALTER TABLE addresses_new RENAME TO addresses;
CREATE INDEX idx_addresses_accounts ON addresses (account_id ASC);
CREATE INDEX idx_addresses_indices ON addresses (diversifier_index_be ASC);
CREATE INDEX idx_addresses_t_indices ON addresses (transparent_child_index ASC);
CREATE INDEX idx_addresses_pubkeys ON addresses (imported_transparent_receiver_pubkey ASC);
PRAGMA legacy_alter_table = OFF;
)";

// SQLite cannot add table constraints to an existing table, so addresses is rebuilt as
// addresses_new, filled and renamed. Copied rows get a NULL public key, so each must have a child
// index exactly when it has a cached transparent address, or the copy fails. A row with a cached
// address has either a child index or an imported key, never both. NULLs do not collide in the
// unique constraints, so an account can hold several foreign rows.
class DravodImportKeyMaterialMigration final : public BasicMigration {
 public:
  DravodImportKeyMaterialMigration()
      : BasicMigration(ids::dravod_import_key_material, {ids::transparent_outputs_address_column},
                       "Adds support for storing key material required for dravod wallet import.") {}

  // The order inside the batch matters. The old table's indexes vanish with it, which frees their
  // names for the new ones. The legacy rename mode keeps SQLite from checking and rewriting views
  // that mention addresses while that table is gone; the mode belongs to the connection, so the
  // batch switches it off at the end. Blobs compare byte by byte, so an index starting 0000000E
  // passes the child index limit and 0000000F followed by zeros does not.
  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kDravodImportKeyMaterialTarget,
                                  "Adding legacy address indices and imported transparent keys",
                                  kDravodImportKeyMaterialBatch);
  }
  MigrationResult down(sql::Transaction&) override { return platform::Unit{}; }
};

}  // namespace

// The batch is the same for every network, so the context is not used.
std::unique_ptr<SchemaMigration> make_dravod_import_key_material(const MigrationContext&) {
  return std::make_unique<DravodImportKeyMaterialMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
