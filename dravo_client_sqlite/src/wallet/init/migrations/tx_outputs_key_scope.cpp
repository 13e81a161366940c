// `v_tx_outputs` carries the transaction's row id, mined height and trust mark and the key scope of the
// receiving address, and groups outputs by transaction row rather than by txid.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Replaces v_tx_outputs with a version that exposes transaction_id, tx_mined_height,
// tx_trust_status and recipient_key_scope beside the output's own columns. One constant holds both
// the drop and the create, and up passes it to fixed_batch::run_phase and returns the result. The
// old view must exist, since the drop has no IF EXISTS.
constexpr std::string_view kTxOutputsKeyScopeTarget =
    "dravo_client_sqlite::wallet::init::migrations::tx_outputs_key_scope";

// Both halves of the union must list the same columns in the same order, because UNION ALL matches
// them by position and takes the names from the first. Rows of one group share a transactions row,
// so MAX and MIN over txid, mined height and trust status just pick the common value; a NULL trust
// status reads as 0. Address scope and diversifier index come from the received half only, and MAX
// skips the NULL of the sent half: a scope of 1 beside NULL gives 1. An output known only from
// sent_notes keeps NULL in both, with is_change 0.
constexpr std::string_view kTxOutputsKeyScopeView = R"(
DROP VIEW v_tx_outputs;
CREATE VIEW v_tx_outputs AS
WITH unioned AS (
    SELECT t.id_tx AS transaction_id,
           t.txid AS txid,
           t.mined_height AS mined_height,
           IFNULL(t.trust_status, 0) AS trust_status,
           ro.pool AS output_pool,
           ro.output_index AS output_index,
           from_account.uuid AS from_account_uuid,
           to_account.uuid AS to_account_uuid,
           a.address AS to_address,
           a.diversifier_index_be AS diversifier_index_be,
           ro.value AS value,
           ro.is_change AS is_change,
           ro.memo AS memo,
           a.key_scope AS recipient_key_scope
    FROM v_received_outputs ro
    JOIN transactions t ON t.id_tx = ro.transaction_id
    LEFT JOIN addresses a ON a.id = ro.address_id
    LEFT JOIN sent_notes ON sent_notes.id = ro.sent_note_id
    LEFT JOIN accounts from_account ON from_account.id = sent_notes.from_account_id
    LEFT JOIN accounts to_account ON to_account.id = ro.account_id
    UNION ALL
    SELECT t.id_tx AS transaction_id,
           t.txid AS txid,
           t.mined_height AS mined_height,
           IFNULL(t.trust_status, 0) AS trust_status,
           sent_notes.output_pool AS output_pool,
           sent_notes.output_index AS output_index,
           from_account.uuid AS from_account_uuid,
           NULL AS to_account_uuid,
           sent_notes.to_address AS to_address,
           NULL AS diversifier_index_be,
           sent_notes.value AS value,
           0 AS is_change,
           sent_notes.memo AS memo,
           NULL AS recipient_key_scope
    FROM sent_notes
    JOIN transactions t ON t.id_tx = sent_notes.transaction_id
    LEFT JOIN accounts from_account ON from_account.id = sent_notes.from_account_id
)
SELECT transaction_id,
       MAX(txid) AS txid,
       MAX(mined_height) AS tx_mined_height,
       MIN(trust_status) AS tx_trust_status,
       output_pool,
       output_index,
       MAX(from_account_uuid) AS from_account_uuid,
       MAX(to_account_uuid) AS to_account_uuid,
       MAX(to_address) AS to_address,
       MAX(diversifier_index_be) AS diversifier_index_be,
       MAX(value) AS value,
       MAX(is_change) AS is_change,
       MAX(memo) AS memo,
       MAX(recipient_key_scope) AS recipient_key_scope
FROM unioned
GROUP BY transaction_id, output_pool, output_index;
)";

class TxOutputsKeyScopeMigration final : public BasicMigration {
 public:
  TxOutputsKeyScopeMigration()
      : BasicMigration(ids::tx_outputs_key_scope, {ids::account_deletion_cascades},
                       "Adds missing key scope information to the received-output and transaction-output views.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // The batch drops and recreates only this view, so no stored row changes and the new columns
    // are computed whenever the view is read.
    return fixed_batch::run_phase(tx, kTxOutputsKeyScopeTarget, "Replacing v_tx_outputs",
                                  kTxOutputsKeyScopeView);
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_tx_outputs_key_scope(const MigrationContext&) {
  return std::make_unique<TxOutputsKeyScopeMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
