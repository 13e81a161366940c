// History keyed by txid, so a transparent output whose transaction row is missing still shows; a sent note
// the wallet itself received is no memo, and an expiry height of 0 never expires.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transparent_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kVTransactionsTransparentHistoryTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_history_fix";

class VTransactionsTransparentHistoryMigration final : public BasicMigration {
 public:
  VTransactionsTransparentHistoryMigration()
      : BasicMigration(ids::transparent_history_fix, {ids::velmont_memo_consistency},
                       "Updates transaction history views to fix potential errors in transparent history.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kVTransactionsTransparentHistoryTarget, "Replacing the transaction history views");
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP VIEW v_transactions;\n" +
                                           support::transparent_history_transactions_view({}) + ";"));
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP VIEW v_tx_outputs;\n" +
                                           support::transparent_history_tx_outputs_view(false) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_history_fix(const MigrationContext&) {
  return std::make_unique<VTransactionsTransparentHistoryMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
