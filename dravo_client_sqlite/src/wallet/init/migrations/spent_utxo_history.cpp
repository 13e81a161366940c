// Transparent outputs spent by a stored transaction count against the spending account's balance.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transparent_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Swaps v_transactions for a text that takes spent transparent outputs into account. The text
// comes from a shared builder that is steered by option flags, and only the view definition
// changes.
constexpr std::string_view kVTransactionsShieldingBalanceTarget =
    "dravo_client_sqlite::wallet::init::migrations::spent_utxo_history";

class VTransactionsShieldingBalanceMigration final : public BasicMigration {
 public:
  VTransactionsShieldingBalanceMigration()
      : BasicMigration(ids::spent_utxo_history, {ids::legacy_boolean_literals},
                       "Updates v_transactions to include spent UTXOs.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kVTransactionsShieldingBalanceTarget, "Replacing v_transactions");
    // The drop and the create share one batch, since the name must be free before it is used
    // again. Here spent_utxos is on and note_ids is off, and an edit to the builder for this
    // combination also changes what this migration creates.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_transactions;\n" +
        support::transparent_history_transactions_view({.spent_utxos = true, .note_ids = false}) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_spent_utxo_history(const MigrationContext&) {
  return std::make_unique<VTransactionsShieldingBalanceMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
