// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Registers the migration's id and places it after v_transactions_transparent_history. Its up step
// ignores the transaction and reports success, so v_tx_outputs keeps the definition it already
// had, and the factory needs nothing from the context.
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::v_tx_outputs_use_legacy_false, {ids::v_transactions_transparent_history}, "Updates v_tx_outputs to remove use of `true` and `false` constants for legacy SQLite version support.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_v_tx_outputs_use_legacy_false(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
