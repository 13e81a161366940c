// Scheduled pool-migration transactions appear beside the wallet's own history until they are broadcast or known as
// wallet transactions.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Adds two views over stored transaction data and can take them away again. The up step sends both
// CREATE VIEW texts, produced by the shared history_views builders, as one batch, and the down
// step drops the same two names. Neither direction writes a table row.
constexpr std::string_view kScheduledMigrationViewsTarget =
    "dravo_client_sqlite::wallet::init::migrations::scheduled_migration_views";

class ScheduledMigrationViewsMigration final : public BasicMigration {
 public:
  ScheduledMigrationViewsMigration()
      : BasicMigration(ids::scheduled_migration_views,
                       {ids::tesmara_harvenel_migration_txid_blob, ids::drp318_kind_view},
                       "Adds views exposing scheduled pool-migration transactions.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kScheduledMigrationViewsTarget, "Creating the pool-migration transaction views");
    // The semicolons between the builders' texts are added here. The sending_account_totals
    // migration calls the second builder too, so an edit to it changes what both migrations
    // create.
    BRELM_TRY_VOID(tx.conn().execute_batch(history_views::create_v_migration_transactions() + ";\n" +
                                           history_views::create_v_transactions_with_pending_migrations() + ";"));
    return platform::Unit{};
  }

  MigrationResult down(sql::Transaction& tx) override {
    // Dropped in the reverse of the order of creation. There is no IF EXISTS, so an absent view
    // makes the batch fail.
    BRELM_TRY_VOID(
        tx.conn().execute_batch("DROP VIEW v_transactions_with_pending_migrations;\n"
                                "DROP VIEW v_migration_transactions;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_scheduled_migration_views(const MigrationContext&) {
  return std::make_unique<ScheduledMigrationViewsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
