// Transparent outputs in v_tx_outputs show the transparent receiver they were paid to, and the address the wallet
// recorded when it created an output wins over the receiving row's address.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kTransparentReceiverOutputsAddressTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_receiver_outputs_address";

class TransparentReceiverOutputsAddressMigration final : public BasicMigration {
 public:
  TransparentReceiverOutputsAddressMigration()
      : BasicMigration(ids::transparent_receiver_outputs_address,
                       {ids::tx_outputs_key_scope, ids::harvenel_received_output_views},
                       "Reports transparent outputs in v_tx_outputs at their transparent receiver address.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kTransparentReceiverOutputsAddressTarget, "Re-creating v_tx_outputs");
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_tx_outputs;\n" +
        history_views::create_v_tx_outputs(history_views::TxOutputsVersion::TransparentReceiver) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_receiver_outputs_address(const MigrationContext&) {
  return std::make_unique<TransparentReceiverOutputsAddressMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
