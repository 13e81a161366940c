// v_tx_outputs emits diversifier_index_be again, which the previous version left out.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Rebuilds v_tx_outputs from the SQL that create_v_tx_outputs generates for the DiversifierIndex
// version. It depends on transparent_receiver_outputs_address, which builds the same view in its
// TransparentReceiver version; run in the other order, that version would be the one left in
// place.
constexpr std::string_view kTxOutputsDiversifierIndexTarget =
    "dravo_client_sqlite::wallet::init::migrations::tx_outputs_diversifier_index";

class TxOutputsDiversifierIndexMigration final : public BasicMigration {
 public:
  TxOutputsDiversifierIndexMigration()
      : BasicMigration(ids::tx_outputs_diversifier_index, {ids::transparent_receiver_outputs_address},
                       "Emits the documented diversifier_index_be column from v_tx_outputs.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kTxOutputsDiversifierIndexTarget, "Re-creating v_tx_outputs with diversifier_index_be");
    // SQLite cannot replace a view in place, hence the drop first. The generated text gets its
    // closing semicolon here, and an error from either statement returns before success is
    // reported.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_tx_outputs;\n" +
        history_views::create_v_tx_outputs(history_views::TxOutputsVersion::DiversifierIndex) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_tx_outputs_diversifier_index(const MigrationContext&) {
  return std::make_unique<TxOutputsDiversifierIndexMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
