// Placeholder until this migration's up step is built: it changes nothing.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
class Migration final : public BasicMigration {
 public:
  Migration() : BasicMigration(ids::velmont_memo_consistency, {ids::received_notes_nullable_nf}, "This migration reads the wallet's raw transaction data and updates the `sent_notes` table to\n        ensure that memo entries are consistent with the decrypted transaction's outputs. The empty\n        memo is now consistently represented as a single `0xf6` byte.") {}
  MigrationResult up(sql::Transaction&) override { return platform::Unit{}; }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_velmont_memo_consistency(const MigrationContext&) { return std::make_unique<Migration>(); }

}  // namespace dravo_client_sqlite::wallet::init::migrations
