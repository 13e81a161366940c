// A stored transaction the wallet built is not always the wallet's to send: one extracted for a caller is
// handed back and sent by the caller. The mark says which the wallet sends (and sends again when the node
// loses it). Transactions stored before the mark existed were sent by the wallet, as they were treated then.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kBroadcastByWalletTarget =
    "dravo_client_sqlite::wallet::init::migrations::broadcast_by_wallet";

class BroadcastByWalletMigration final : public BasicMigration {
 public:
  BroadcastByWalletMigration()
      : BasicMigration(ids::broadcast_by_wallet, {ids::transactions_mined_height_index},
                       "Adds a column marking the created transactions the wallet broadcasts itself.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kBroadcastByWalletTarget, "Adding broadcast_by_wallet to transactions");
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "ALTER TABLE transactions ADD COLUMN broadcast_by_wallet INTEGER NOT NULL DEFAULT 0;"
        "UPDATE transactions SET broadcast_by_wallet = 1 WHERE created IS NOT NULL;"));
    return platform::Unit{};
  }

  // The column is only ever added here, so dropping it undoes the step.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("ALTER TABLE transactions DROP COLUMN broadcast_by_wallet;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_broadcast_by_wallet(const MigrationContext&) {
  return std::make_unique<BroadcastByWalletMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
