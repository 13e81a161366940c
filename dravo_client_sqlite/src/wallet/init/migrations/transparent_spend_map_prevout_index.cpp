// Storing a received transparent output looks up the stored transactions that spend it by outpoint. The
// spend map is keyed by the spending transaction, and every coinbase the wallet stores adds its null
// prevout to it, so without an index each output stored read the whole map: a wallet paid by every block
// scanned ever more slowly.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kPrevoutIndexTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_spend_map_prevout_index";

class TransparentSpendMapPrevoutIndexMigration final : public BasicMigration {
 public:
  TransparentSpendMapPrevoutIndexMigration()
      : BasicMigration(ids::transparent_spend_map_prevout_index, {ids::broadcast_by_wallet},
                       "Indexes the transparent spend map by the outpoint spent.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kPrevoutIndexTarget, "Indexing transparent_spend_map by prevout");
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "CREATE INDEX idx_transparent_spend_map_prevout ON transparent_spend_map (prevout_txid, prevout_output_index);"));
    return platform::Unit{};
  }

  // The index is only ever made here, so dropping it undoes the step.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP INDEX idx_transparent_spend_map_prevout;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_spend_map_prevout_index(const MigrationContext&) {
  return std::make_unique<TransparentSpendMapPrevoutIndexMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
