// v_transactions exposes the stored DRP 318 classification as its last column.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kVTransactionsDrp318KindTarget =
    "dravo_client_sqlite::wallet::init::migrations::drp318_kind_view";

// Only the view changes here, never the stored rows, so both directions can rebuild it from its
// definition.
class VTransactionsDrp318KindMigration final : public BasicMigration {
 public:
  VTransactionsDrp318KindMigration()
      : BasicMigration(ids::drp318_kind_view, {ids::drp318_kind_column},
                       "Exposes each transaction's DRP 318 classification through v_transactions.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kVTransactionsDrp318KindTarget, "Re-creating v_transactions with drp318_kind");
    // SQLite has no CREATE OR REPLACE VIEW, so the old view is dropped first. It also does not
    // check a view's columns on creation: without the drp318_kind_column dependency, a missing
    // column would show up only when the view is queried.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_transactions;\n" +
        history_views::create_v_transactions(history_views::TransactionsVersion::Drp318Kind) + ";"));
    return platform::Unit{};
  }

  // The previous version of the view, without the classification.
  MigrationResult down(sql::Transaction& tx) override {
    // This has to run before the column itself is removed, because SQLite refuses to drop a column
    // that a view still uses.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_transactions;\n" +
        history_views::create_v_transactions(history_views::TransactionsVersion::PoolCrossing) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_drp318_kind_view(const MigrationContext&) {
  return std::make_unique<VTransactionsDrp318KindMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
