// Accounts record whether the wallet holds their spending key.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Adds a has_spend_key column to accounts, or drops it again on the way down, with one SQL
// statement each way inside the caller's transaction.
constexpr std::string_view kSpendKeyAvailableTarget =
    "dravo_client_sqlite::wallet::init::migrations::account_spend_key_flag";

class SpendKeyAvailableMigration final : public BasicMigration {
 public:
  SpendKeyAvailableMigration()
      : BasicMigration(ids::account_spend_key_flag, {ids::full_account_ids},
                       "Track which accounts have associated spending keys.") {}

  // Every account stored so far was created from a key the wallet holds.
  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kSpendKeyAvailableTarget, "Adding accounts.has_spend_key");
    // SQLite adds a NOT NULL column only if it has a non-null default. That default marks existing
    // rows as 1, and also later inserts that leave the column out, so an account without a
    // spending key must write 0 explicitly.
    BRELM_TRY_VOID(tx.conn().execute_batch("ALTER TABLE accounts ADD COLUMN has_spend_key INTEGER NOT NULL DEFAULT 1"));
    return platform::Unit{};
  }

  MigrationResult down(sql::Transaction& tx) override {
    // The stored flags are lost here; running up again sets every account back to 1.
    BRELM_TRY_VOID(tx.conn().execute_batch("ALTER TABLE accounts DROP COLUMN has_spend_key"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_account_spend_key_flag(const MigrationContext&) {
  return std::make_unique<SpendKeyAvailableMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
