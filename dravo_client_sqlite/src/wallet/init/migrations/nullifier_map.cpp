// Nullifiers seen on chain whose notes the wallet has not yet proved foreign, keyed by the locator of
// the transaction that revealed them.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates two linked tables, one that maps a block position to a transaction id and one that files
// nullifiers under such a position. A nullifier row needs its locator row to exist first, and
// removing the locator removes its nullifiers as well. The step can be undone by dropping both
// tables.
constexpr std::string_view kNullifierMapTarget = "dravo_client_sqlite::wallet::init::migrations::nullifier_map";

class NullifierMapMigration final : public BasicMigration {
 public:
  NullifierMapMigration()
      : BasicMigration(ids::nullifier_map, {ids::velmont_received_notes_rename},
                       "Adds a lookup table for nullifiers we've observed on-chain that we haven't confirmed are not "
                       "ours.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kNullifierMapTarget, "Creating tables for nullifier map");
    // Uniqueness covers pool and nullifier together, so the same bytes may appear once in each
    // pool but not twice in one. The last index covers the child side of the foreign key: without
    // it, each locator deleted would make SQLite scan the whole nullifier_map to find the rows to
    // cascade to.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "CREATE TABLE tx_locator_map (\n"
        "    block_height INTEGER NOT NULL,\n"
        "    tx_index INTEGER NOT NULL,\n"
        "    txid BLOB NOT NULL UNIQUE,\n"
        "    PRIMARY KEY (block_height, tx_index)\n"
        ");\n"
        "CREATE TABLE nullifier_map (\n"
        "    spend_pool INTEGER NOT NULL,\n"
        "    nf BLOB NOT NULL,\n"
        "    block_height INTEGER NOT NULL,\n"
        "    tx_index INTEGER NOT NULL,\n"
        "    CONSTRAINT tx_locator\n"
        "        FOREIGN KEY (block_height, tx_index)\n"
        "        REFERENCES tx_locator_map(block_height, tx_index)\n"
        "        ON DELETE CASCADE\n"
        "        ON UPDATE RESTRICT,\n"
        "    CONSTRAINT nf_uniq UNIQUE (spend_pool, nf)\n"
        ");\n"
        "CREATE INDEX nf_map_locator_idx ON nullifier_map(block_height, tx_index);"));
    return platform::Unit{};
  }

  // The referencing table goes first, so no foreign key is left pointing at a dropped table. The
  // recorded nullifiers are lost.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP TABLE nullifier_map;\nDROP TABLE tx_locator_map;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_nullifier_map(const MigrationContext&) {
  return std::make_unique<NullifierMapMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
