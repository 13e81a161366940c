// Transactions can be marked as explicitly trusted; `v_transactions` reports the mark.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Adds the trust column and rebuilds `v_transactions` to expose it, as one batch given to the
// shared phase runner. In the view, `notes` yields a positive row for each received output and a
// negative one for each spend, and the outer query sums them per account and transaction. An
// account that spends 100 and gets 30 back as change has a balance delta of -70, with 100 spent,
// 30 received and one change note. Sent-note counts are joined in already aggregated, so they are
// taken with MAX; summing them would count them once per note row.
constexpr std::string_view kAddTrustFlagTarget =
    "dravo_client_sqlite::wallet::init::migrations::transaction_trust_status";

// NULL means no explicit mark.
constexpr std::string_view kAddTrustFlagBatch = R"(
ALTER TABLE transactions ADD COLUMN trust_status INTEGER;
DROP VIEW v_transactions;
CREATE VIEW v_transactions AS
WITH
notes AS (
    SELECT ro.account_id AS account_id,
           transactions.mined_height AS mined_height,
           transactions.txid AS txid,
           ro.pool AS pool,
           ro.id_within_pool_table AS id_within_pool_table,
           ro.value AS value,
           ro.value AS received_value,
           0 AS spent_value,
           0 AS spent_note_count,
           CASE WHEN ro.is_change THEN 1 ELSE 0 END AS change_note_count,
           CASE WHEN ro.is_change THEN 0 ELSE 1 END AS received_count,
           CASE WHEN (ro.memo IS NULL OR ro.memo = X'F6') THEN 0 ELSE 1 END AS memo_present,
           CASE WHEN ro.pool = 0 THEN 1 ELSE 0 END AS does_not_match_shielding
    FROM v_received_outputs ro
    JOIN transactions ON transactions.id_tx = ro.transaction_id
    UNION
    SELECT ro.account_id AS account_id,
           transactions.mined_height AS mined_height,
           transactions.txid AS txid,
           ro.pool AS pool,
           ro.id_within_pool_table AS id_within_pool_table,
           -ro.value AS value,
           0 AS received_value,
           ro.value AS spent_value,
           1 AS spent_note_count,
           0 AS change_note_count,
           0 AS received_count,
           0 AS memo_present,
           CASE WHEN ro.pool = 0 THEN 0 ELSE 1 END AS does_not_match_shielding
    FROM v_received_outputs ro
    JOIN v_received_output_spends ros
         ON ros.pool = ro.pool AND ros.received_output_id = ro.id_within_pool_table
    JOIN transactions ON transactions.id_tx = ros.transaction_id
),
sent_note_counts AS (
    SELECT sent_notes.from_account_id AS account_id,
           transactions.txid AS txid,
           COUNT(DISTINCT sent_notes.id) AS sent_notes,
           SUM(
               CASE WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6' OR ro.transaction_id IS NOT NULL)
                   THEN 0 ELSE 1 END
           ) AS memo_count
    FROM sent_notes
    JOIN transactions ON transactions.id_tx = sent_notes.tx
    LEFT JOIN v_received_outputs ro ON sent_notes.id = ro.sent_note_id
    WHERE COALESCE(ro.is_change, 0) = 0
    GROUP BY account_id, txid
),
blocks_max_height AS (
    SELECT MAX(blocks.height) AS max_height FROM blocks
)
SELECT accounts.uuid AS account_uuid,
       notes.mined_height AS mined_height,
       notes.txid AS txid,
       transactions.tx_index AS tx_index,
       transactions.expiry_height AS expiry_height,
       transactions.raw AS raw,
       SUM(notes.value) AS account_balance_delta,
       SUM(notes.spent_value) AS total_spent,
       SUM(notes.received_value) AS total_received,
       transactions.fee AS fee_paid,
       SUM(notes.change_note_count) > 0 AS has_change,
       MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,
       SUM(notes.received_count) AS received_note_count,
       SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,
       blocks.time AS block_time,
       (
           transactions.mined_height IS NULL
           AND transactions.expiry_height BETWEEN 1 AND blocks_max_height.max_height
       ) AS expired_unmined,
       SUM(notes.spent_note_count) AS spent_note_count,
       (
           SUM(notes.does_not_match_shielding) = 0
           AND SUM(notes.spent_note_count) > 0
           AND (SUM(notes.received_count) + SUM(notes.change_note_count)) > 0
           AND MAX(COALESCE(sent_note_counts.sent_notes, 0)) = 0
       ) AS is_shielding,
       transactions.trust_status AS trust_status
FROM notes
LEFT JOIN accounts ON accounts.id = notes.account_id
LEFT JOIN transactions ON transactions.txid = notes.txid
LEFT JOIN blocks_max_height
LEFT JOIN blocks ON blocks.height = notes.mined_height
LEFT JOIN sent_note_counts
     ON sent_note_counts.account_id = notes.account_id AND sent_note_counts.txid = notes.txid
GROUP BY notes.account_id, notes.txid;
)";

// Carries the view change as a single step without state. The rows of `transactions` are not
// updated by it: a nullable column without a default reads as NULL for each of them.
class AddTrustFlagMigration final : public BasicMigration {
 public:
  AddTrustFlagMigration()
      : BasicMigration(ids::transaction_trust_status, {ids::expired_unmined_fix, ids::add_min_observed_height},
                       "Adds support for marking transactions as explicitly trusted.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // The batch drops and recreates the view because SQLite cannot alter one in place; every other
    // column has to be repeated in the new text. The `UNION` in `notes` removes duplicate rows, so
    // `pool` and `id_within_pool_table` must stay selected: without them, two outputs of 5 in one
    // transaction would collapse into one and the sums would come out short. `expired_unmined`
    // needs an expiry height from 1 up to the highest stored block, so with blocks up to 100 an
    // unmined transaction expiring at 100 counts as expired, one expiring at 101 does not, and an
    // expiry height of 0 does not either.
    return fixed_batch::run_phase(tx, kAddTrustFlagTarget, "Adding transactions.trust_status", kAddTrustFlagBatch);
  }
};

}  // namespace

// The context is unused, as the batch is the same for every network.
std::unique_ptr<SchemaMigration> make_transaction_trust_status(const MigrationContext&) {
  return std::make_unique<AddTrustFlagMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
