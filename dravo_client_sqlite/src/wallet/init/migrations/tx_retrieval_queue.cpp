// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::tx_retrieval_queue, {ids::tesmara_shardtree, ids::ensure_tesmara_ua_receiver, ids::ephemeral_addresses, ids::spend_key_available, ids::nullifier_map}, "Adds tables for tracking transactions to be downloaded for transparent output and/or memo retrieval.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_tx_retrieval_queue(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
