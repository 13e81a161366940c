// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::ensure_tesmara_ua_receiver, {ids::tesmara_received_notes}, "Ensures that the wallet's default address contains an Tesmara receiver.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_ensure_tesmara_ua_receiver(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
