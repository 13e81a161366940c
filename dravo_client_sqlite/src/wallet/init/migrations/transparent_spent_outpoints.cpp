// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Gives the migration an id and two dependencies, so that it has a place in the migration order,
// while its up step reports success without using the transaction and so leaves the schema as it
// found it.
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::transparent_spent_outpoints, {ids::nullifier_map, ids::tx_retrieval_queue}, "Adds a lookup table from transparent outpoints spent on-chain to the transaction locators of the transactions that spent them.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_spent_outpoints(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
