// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Registers a migration under its identifier, with two others as prerequisites. Its up step
// ignores the transaction and reports success, and the factory ignores its context because the
// class keeps no state of its own.
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::separate_enhancement_requests, {ids::note_locking, ids::tx_retrieval_queue}, "Separates transaction enhancement from status observation and removes redundant status requests.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_separate_enhancement_requests(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
