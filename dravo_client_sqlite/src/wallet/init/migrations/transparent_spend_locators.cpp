// Transparent outpoints seen spent on chain, keyed to the locator of the spending transaction, so a
// received output can later be marked spent without the spending transaction being the wallet's own.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates a table from a spent transparent outpoint to the block_height and tx_index of the
// transaction that spent it, and leaves it empty. Table and index are made in one batch, and a
// failed batch returns its error before the success value is reached. The locators point into
// tx_locator_map, which must hold a locator before a spend can be recorded against it.
constexpr std::string_view kTransparentSpendLocatorsTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_spend_locators";

class TransparentSpendLocatorsMigration final : public BasicMigration {
 public:
  TransparentSpendLocatorsMigration()
      : BasicMigration(ids::transparent_spend_locators, {ids::nullifier_map, ids::tx_retrieval_queue},
                       "Adds a lookup table from transparent outpoints spent on-chain to the transaction locators of "
                       "the transactions that spent them.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kTransparentSpendLocatorsTarget, "Creating the transparent spend locator map");
    // An outpoint has at most one row, so a second spend of it conflicts unless the insert handles
    // that. With foreign keys enforced, deleting a tx_locator_map row deletes the rows pointing to
    // it; the index on (block_height, tx_index) lets SQLite find them without a full scan.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "CREATE TABLE transparent_spend_locator_map (\n"
        "    prevout_txid BLOB NOT NULL,\n"
        "    prevout_output_index INTEGER NOT NULL,\n"
        "    block_height INTEGER NOT NULL,\n"
        "    tx_index INTEGER NOT NULL,\n"
        "    CONSTRAINT tx_locator\n"
        "        FOREIGN KEY (block_height, tx_index)\n"
        "        REFERENCES tx_locator_map(block_height, tx_index)\n"
        "        ON DELETE CASCADE\n"
        "        ON UPDATE RESTRICT,\n"
        "    CONSTRAINT prevout_uniq UNIQUE (prevout_txid, prevout_output_index)\n"
        ");\n"
        "CREATE INDEX transparent_spend_locator_idx ON transparent_spend_locator_map (block_height, tx_index);"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_spend_locators(const MigrationContext&) {
  return std::make_unique<TransparentSpendLocatorsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
