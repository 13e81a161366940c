// The table of transparent outputs received by the wallet.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the utxos table on the way up and drops it on the way down, each as one fixed SQL batch
// on the caller's transaction, with an SQL failure handed back as a MigrationError.
constexpr std::string_view kReceiveTransparentUtxosTarget = "dravo_client_sqlite::wallet::init::migrations::receive_transparent_utxos";

// The constraint covers the pair (prevout_txid, prevout_idx): outputs 0 and 1 of one transaction
// are two rows, while a second row for output 0 is refused. spent_in_tx may be null, and otherwise
// refers to a row of transactions. IF NOT EXISTS leaves a table that is already there as it
// stands, whatever its columns.
constexpr std::string_view kReceiveTransparentUtxosCreate = R"(CREATE TABLE IF NOT EXISTS utxos (
    id_utxo INTEGER PRIMARY KEY,
    address TEXT NOT NULL,
    prevout_txid BLOB NOT NULL,
    prevout_idx INTEGER NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    height INTEGER NOT NULL,
    spent_in_tx INTEGER,
    FOREIGN KEY (spent_in_tx) REFERENCES transactions(id_tx),
    CONSTRAINT tx_outpoint UNIQUE (prevout_txid, prevout_idx)
);)";

class ReceiveTransparentUtxosMigration final : public BasicMigration {
 public:
  ReceiveTransparentUtxosMigration()
      : BasicMigration(ids::receive_transparent_utxos, {ids::initial_schema},
                       "Add support for receiving transparent UTXOs.") {}
  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kReceiveTransparentUtxosTarget, "Creating the utxos table");
    if (auto r = tx.conn().execute_batch(kReceiveTransparentUtxosCreate); !r)
      return platform::err(MigrationError(std::move(r).error()));
    return platform::Unit{};
  }
  // All stored outputs go with the table. Without IF EXISTS, a missing table is an error here.
  MigrationResult down(sql::Transaction& tx) override {
    if (auto r = tx.conn().execute_batch("DROP TABLE utxos;"); !r) return platform::err(MigrationError(std::move(r).error()));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_receive_transparent_utxos(const MigrationContext&) {
  return std::make_unique<ReceiveTransparentUtxosMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
