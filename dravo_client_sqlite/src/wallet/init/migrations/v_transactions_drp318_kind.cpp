// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::v_transactions_drp318_kind, {ids::drp318_kind_column}, "Exposes each transaction's DRP 318 classification through v_transactions.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_v_transactions_drp318_kind(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
