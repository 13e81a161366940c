// Transparent outputs in v_tx_outputs show the transparent receiver they were paid to, and the address the wallet
// recorded when it created an output wins over the receiving row's address.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kVTxOutputsTransparentReceiverTarget =
    "dravo_client_sqlite::wallet::init::migrations::v_tx_outputs_transparent_receiver";

class VTxOutputsTransparentReceiverMigration final : public BasicMigration {
 public:
  VTxOutputsTransparentReceiverMigration()
      : BasicMigration(ids::v_tx_outputs_transparent_receiver,
                       {ids::v_received_outputs_key_scope, ids::harvenel_received_output_views},
                       "Reports transparent outputs in v_tx_outputs at their transparent receiver address.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kVTxOutputsTransparentReceiverTarget, "Re-creating v_tx_outputs");
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_tx_outputs;\n" +
        history_views::create_v_tx_outputs(history_views::TxOutputsVersion::TransparentReceiver) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_v_tx_outputs_transparent_receiver(const MigrationContext&) {
  return std::make_unique<VTxOutputsTransparentReceiverMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
