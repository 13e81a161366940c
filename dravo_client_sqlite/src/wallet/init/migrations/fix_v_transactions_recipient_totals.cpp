// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Takes its place in the migration order after both v_transactions_drp318_kind and
// pool_migration_views, and its up step reports success without using the transaction, so the view
// stays as those two left it.
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::fix_v_transactions_recipient_totals, {ids::v_transactions_drp318_kind, ids::pool_migration_views}, "Stops v_transactions from multiplying a sending account's totals by its recipient count.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_fix_v_transactions_recipient_totals(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
