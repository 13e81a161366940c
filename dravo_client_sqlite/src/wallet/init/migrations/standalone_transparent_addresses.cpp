// An imported standalone transparent address may be stored without its public key or script (watch
// only, key material unknown). The addresses table is rebuilt with the relaxed consistency check.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Rebuilds the addresses table under a check that lets an imported address stand without key
// material. One batch creates the new table, copies every column including the imported script,
// drops the old table, renames the new one and creates the indexes again. The copy tests each
// existing row against the new constraints, so a single row that breaks them fails the migration.
// The class only logs and runs that batch.
constexpr std::string_view kStandaloneTransparentAddressesTarget =
    "dravo_client_sqlite::wallet::init::migrations::standalone_transparent_addresses";

// With a cached receiver, the child index must be NULL exactly when key_scope is -1. Such a row
// may then have a public key, a script or neither, but not both; in other scopes both must be
// NULL. So scope -1 with an address alone passes, and scope 0 with child index 3 passes until a
// public key is added. Without a cached receiver, the child index and both imported columns must
// be NULL. SQLite treats NULLs as distinct in UNIQUE constraints, so many rows without a key or
// script can coexist.
constexpr const char* kStandaloneTransparentAddressesRebuild =
    "PRAGMA legacy_alter_table = ON;\n"
    "CREATE TABLE addresses_new (\n"
    "    id INTEGER NOT NULL PRIMARY KEY,\n"
    "    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    key_scope INTEGER NOT NULL,\n"
    "    diversifier_index_be BLOB,\n"
    "    address TEXT NOT NULL,\n"
    "    transparent_child_index INTEGER,\n"
    "    cached_transparent_receiver_address TEXT,\n"
    "    exposed_at_height INTEGER,\n"
    "    receiver_flags INTEGER NOT NULL,\n"
    "    transparent_receiver_next_check_time INTEGER,\n"
    "    imported_transparent_receiver_pubkey BLOB,\n"
    "    imported_transparent_receiver_script BLOB,\n"
    "    UNIQUE (account_id, key_scope, diversifier_index_be),\n"
    "    UNIQUE (imported_transparent_receiver_pubkey),\n"
    "    UNIQUE (imported_transparent_receiver_script),\n"
    "    CONSTRAINT ck_addr_foreign_or_diversified CHECK (\n"
    "        (diversifier_index_be IS NULL) == (key_scope = -1)\n"
    "    ),\n"
    "    CONSTRAINT ck_addr_transparent_index_consistency CHECK (\n"
    "        (transparent_child_index IS NULL OR diversifier_index_be < x'0000000F00000000000000')\n"
    "        AND (\n"
    "            (\n"
    "                cached_transparent_receiver_address IS NULL\n"
    "                AND transparent_child_index IS NULL\n"
    "                AND imported_transparent_receiver_pubkey IS NULL\n"
    "                AND imported_transparent_receiver_script IS NULL\n"
    "            )\n"
    "            OR (\n"
    "                cached_transparent_receiver_address IS NOT NULL\n"
    "                AND (transparent_child_index IS NULL) == (key_scope = -1)\n"
    "                AND NOT (\n"
    "                    imported_transparent_receiver_pubkey IS NOT NULL\n"
    "                    AND imported_transparent_receiver_script IS NOT NULL\n"
    "                )\n"
    "                AND (\n"
    "                    key_scope = -1\n"
    "                    OR (\n"
    "                        imported_transparent_receiver_pubkey IS NULL\n"
    "                        AND imported_transparent_receiver_script IS NULL\n"
    "                    )\n"
    "                )\n"
    "            )\n"
    "        )\n"
    "    )\n"
    ");\n"
    "INSERT INTO addresses_new (\n"
    "    id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,\n"
    "    cached_transparent_receiver_address, exposed_at_height, receiver_flags,\n"
    "    transparent_receiver_next_check_time, imported_transparent_receiver_pubkey,\n"
    "    imported_transparent_receiver_script\n"
    ")\n"
    "SELECT\n"
    "    id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,\n"
    "    cached_transparent_receiver_address, exposed_at_height, receiver_flags,\n"
    "    transparent_receiver_next_check_time, imported_transparent_receiver_pubkey,\n"
    "    imported_transparent_receiver_script\n"
    "FROM addresses;\n"
    "DROP TABLE addresses;\n"
    "ALTER TABLE addresses_new RENAME TO addresses;\n"
    "CREATE INDEX idx_addresses_accounts ON addresses (account_id ASC);\n"
    "CREATE INDEX idx_addresses_indices ON addresses (diversifier_index_be ASC);\n"
    "CREATE INDEX idx_addresses_pubkeys ON addresses (imported_transparent_receiver_pubkey ASC);\n"
    "CREATE INDEX idx_addresses_t_indices ON addresses (transparent_child_index ASC);\n"
    "CREATE UNIQUE INDEX idx_addresses_cached_transparent_receiver_address\n"
    "    ON addresses (cached_transparent_receiver_address ASC);\n"
    "PRAGMA legacy_alter_table = OFF;";

// The prerequisite is the migration that adds the receiver address index. Dropping the old table
// removes its indexes too, so the batch has to create that one again along with the others, and a
// duplicate cached receiver address would make its creation fail.
class StandaloneTransparentAddressesMigration final : public BasicMigration {
 public:
  StandaloneTransparentAddressesMigration()
      : BasicMigration(ids::standalone_transparent_addresses, {ids::add_transparent_receiver_address_index},
                       "Relaxes the addresses table constraint to allow standalone transparent addresses imported "
                       "without key material.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kStandaloneTransparentAddressesTarget,
                         "Rebuilding addresses with the relaxed transparent consistency check");
    // Legacy rename mode is on for the whole batch, so views and foreign keys elsewhere that name
    // addresses are left as written by the rename and go on to refer to the new table. Turning it
    // off again is the last statement, because the setting belongs to the connection and would
    // otherwise affect later renames.
    BRELM_TRY_VOID(tx.conn().execute_batch(kStandaloneTransparentAddressesRebuild));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_standalone_transparent_addresses(const MigrationContext&) {
  return std::make_unique<StandaloneTransparentAddressesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
