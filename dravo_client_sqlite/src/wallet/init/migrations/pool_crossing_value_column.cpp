// v_transactions reports the value an account moved between its own shielded pools.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Drops v_transactions and creates it again from the shared view builder, asking for the
// PoolCrossing version of its text. Only the view definition changes; no stored row is touched.
constexpr std::string_view kPoolCrossingValueTarget =
    "dravo_client_sqlite::wallet::init::migrations::pool_crossing_value_column";

class PoolCrossingValueMigration final : public BasicMigration {
 public:
  PoolCrossingValueMigration()
      : BasicMigration(ids::pool_crossing_value_column,
                       {ids::account_deletion_cascades, ids::harvenel_received_output_views},
                       "Adds the `pool_crossing_value` classification column to v_transactions.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kPoolCrossingValueTarget, "Re-creating v_transactions with pool_crossing_value");
    // Drop and create go in one batch because the name must be free before the new view can take
    // it. There is no IF EXISTS, so v_transactions has to be present when this runs, and an SQL
    // error ends the step.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_transactions;\n" +
        history_views::create_v_transactions(history_views::TransactionsVersion::PoolCrossing) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_pool_crossing_value_column(const MigrationContext&) {
  return std::make_unique<PoolCrossingValueMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
