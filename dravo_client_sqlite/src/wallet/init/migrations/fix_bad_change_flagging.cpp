// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Holds a place in the migration order between fix_broken_commitment_trees, which it depends on,
// and fix_transparent_received_outputs, which depends on it; its up step reports success without
// using the transaction, so the schema and rows pass through as they were.
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::fix_bad_change_flagging, {ids::fix_broken_commitment_trees}, "Sets the `is_change` flag on output notes received by an internal key when input value was provided from the account corresponding to that key.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_fix_bad_change_flagging(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
