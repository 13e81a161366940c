// Sent notes are counted per sending account, so an account that pays several recipients in one transaction no longer
// has its totals multiplied; the pending-migrations view is re-created over the new v_transactions.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kFixVTransactionsRecipientTotalsTarget =
    "dravo_client_sqlite::wallet::init::migrations::sending_account_totals";

class FixVTransactionsRecipientTotalsMigration final : public BasicMigration {
 public:
  FixVTransactionsRecipientTotalsMigration()
      : BasicMigration(ids::sending_account_totals,
                       {ids::drp318_kind_view, ids::scheduled_migration_views},
                       "Stops v_transactions from multiplying a sending account's totals by its recipient count.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kFixVTransactionsRecipientTotalsTarget,
                         "Re-creating v_transactions and v_transactions_with_pending_migrations");
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_transactions_with_pending_migrations;\n"
        "DROP VIEW v_transactions;\n" +
        history_views::create_v_transactions(history_views::TransactionsVersion::SendingAccountTotals) + ";\n" +
        history_views::create_v_transactions_with_pending_migrations() + ";"));
    return platform::Unit{};
  }

  // Only views change, and the previous texts would bring the fault back; reverting keeps them.
  MigrationResult down(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_sending_account_totals(const MigrationContext&) {
  return std::make_unique<FixVTransactionsRecipientTotalsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
