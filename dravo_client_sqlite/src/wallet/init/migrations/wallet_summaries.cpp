// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::wallet_summaries, {ids::v_velmont_shard_unscanned_ranges}, "Adds views and data required to produce accurate wallet summaries.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_wallet_summaries(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
