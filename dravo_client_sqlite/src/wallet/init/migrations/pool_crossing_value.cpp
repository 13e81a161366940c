// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::pool_crossing_value, {ids::account_delete_cascade, ids::harvenel_received_output_views}, "Adds the `pool_crossing_value` classification column to v_transactions.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_pool_crossing_value(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
