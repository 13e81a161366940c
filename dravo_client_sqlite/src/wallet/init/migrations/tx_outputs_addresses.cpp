// `v_tx_outputs` reports a received output at the address row it was received at, with that row's
// diversifier index.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Replaces v_tx_outputs with a view that merges what the wallet knows of an output as receiver and
// as sender into one row. The drop and the create travel in one batch through
// fixed_batch::run_phase, whose result is returned from up. The drop has no IF EXISTS, so the view
// must already be there when this migration runs.
constexpr std::string_view kTxOutputsAddressesTarget =
    "dravo_client_sqlite::wallet::init::migrations::tx_outputs_addresses";

// An output sent between the wallet's own accounts appears in both halves of the union, and
// grouping by txid, pool and index folds the two into one. MAX skips NULL, so a to_account_uuid of
// X from the received half and NULL from the sent half gives X, and is_change of 1 and 0 gives 1.
// The left joins keep received outputs that have no address row or no sent note; the latter show a
// NULL from_account_uuid. The sent half joins on sent_notes.tx, the column name at this step of
// the schema.
constexpr std::string_view kTxOutputsAddressesView = R"(
DROP VIEW v_tx_outputs;
CREATE VIEW v_tx_outputs AS
WITH unioned AS (
    SELECT transactions.txid AS txid,
           ro.pool AS output_pool,
           ro.output_index AS output_index,
           from_account.uuid AS from_account_uuid,
           to_account.uuid AS to_account_uuid,
           a.address AS to_address,
           a.diversifier_index_be AS diversifier_index_be,
           ro.value AS value,
           ro.is_change AS is_change,
           ro.memo AS memo
    FROM v_received_outputs ro
    JOIN transactions ON transactions.id_tx = ro.transaction_id
    LEFT JOIN addresses a ON a.id = ro.address_id
    LEFT JOIN sent_notes ON sent_notes.id = ro.sent_note_id
    LEFT JOIN accounts from_account ON from_account.id = sent_notes.from_account_id
    LEFT JOIN accounts to_account ON to_account.id = ro.account_id
    UNION ALL
    SELECT transactions.txid AS txid,
           sent_notes.output_pool AS output_pool,
           sent_notes.output_index AS output_index,
           from_account.uuid AS from_account_uuid,
           NULL AS to_account_uuid,
           sent_notes.to_address AS to_address,
           NULL AS diversifier_index_be,
           sent_notes.value AS value,
           0 AS is_change,
           sent_notes.memo AS memo
    FROM sent_notes
    JOIN transactions ON transactions.id_tx = sent_notes.tx
    LEFT JOIN accounts from_account ON from_account.id = sent_notes.from_account_id
)
SELECT txid,
       output_pool,
       output_index,
       MAX(from_account_uuid) AS from_account_uuid,
       MAX(to_account_uuid) AS to_account_uuid,
       MAX(to_address) AS to_address,
       MAX(diversifier_index_be) AS diversifier_index_be,
       MAX(value) AS value,
       MAX(is_change) AS is_change,
       MAX(memo) AS memo
FROM unioned
GROUP BY txid, output_pool, output_index;
)";

class TxOutputsAddressesMigration final : public BasicMigration {
 public:
  TxOutputsAddressesMigration()
      : BasicMigration(ids::tx_outputs_addresses, {ids::expired_unmined_fix},
                       "Updates v_tx_outputs to include addresses & diversifier indices.") {}

  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kTxOutputsAddressesTarget, "Replacing v_tx_outputs",
                                  kTxOutputsAddressesView);
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_tx_outputs_addresses(const MigrationContext&) {
  return std::make_unique<TxOutputsAddressesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
