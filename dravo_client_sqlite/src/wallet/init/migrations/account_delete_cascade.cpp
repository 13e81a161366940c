// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Its up() returns success without touching the transaction, so the schema after it is the schema
// before it.
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::account_delete_cascade, {ids::tx_retrieval_queue_expiry, ids::dravod_import_key_material, ids::v_received_output_spends_account, ids::v_tx_outputs_return_addrs, ids::add_trust_flag}, "Adds `ON DELETE CASCADE` to foreign keys to support account deletion.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

// The context parameter is unnamed because construction takes nothing from it. The caller owns the
// returned object.
std::unique_ptr<SchemaMigration> make_account_delete_cascade(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
