// Each transaction gets a stored DRP 318 classification; every transaction known so far is of kind 0.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kDrp318KindColumnTarget =
    "dravo_client_sqlite::wallet::init::migrations::drp318_kind_column";

class Drp318KindColumnMigration final : public BasicMigration {
 public:
  Drp318KindColumnMigration()
      : BasicMigration(ids::drp318_kind_column, {ids::pool_crossing_value_column},
                       "Adds a column recording each transaction's DRP 318 classification.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kDrp318KindColumnTarget, "Adding drp318_kind to transactions");
    BRELM_TRY_VOID(
        tx.conn().execute_batch("ALTER TABLE transactions ADD COLUMN drp318_kind INTEGER NOT NULL DEFAULT 0;"));
    return platform::Unit{};
  }

  // The column is only ever added here, so dropping it undoes the step.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("ALTER TABLE transactions DROP COLUMN drp318_kind;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_drp318_kind_column(const MigrationContext&) {
  return std::make_unique<Drp318KindColumnMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
