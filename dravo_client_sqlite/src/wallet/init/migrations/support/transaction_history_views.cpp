/*
 * Assembles the CREATE VIEW texts for transaction history, outputs and pending pool migrations,
 * and executes none of them. The text of `v_transactions` is joined from fragments that form one
 * WITH chain: notes are summed by pool, sent notes are counted, and both feed the pool-crossing
 * test before the final SELECT groups everything by account and transaction. A version differs
 * only in which fragments or columns it picks. The combined history view reads `v_transactions`
 * and `v_migration_transactions`, so both must exist when it is queried, and the former must be a
 * version with `drp318_kind`.
 */
#include "wallet/init/migrations/support/transaction_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::history_views {

namespace {

// One row per received output and one per spend of a received output; the note's own id keeps two
// notes of equal value in one transaction apart under UNION.
constexpr const char* kNotes =
    "notes AS (\n"
    "    SELECT v_received_outputs.account_id AS account_id,\n"
    "           v_received_outputs.transaction_id AS transaction_id,\n"
    "           v_received_outputs.pool AS pool,\n"
    "           v_received_outputs.id_within_pool_table AS id_within_pool_table,\n"
    "           v_received_outputs.value AS value,\n"
    "           v_received_outputs.value AS received_value,\n"
    "           0 AS spent_value,\n"
    "           0 AS spent_note_count,\n"
    "           CASE WHEN v_received_outputs.is_change THEN 1 ELSE 0 END AS change_note_count,\n"
    "           CASE WHEN v_received_outputs.is_change THEN 0 ELSE 1 END AS received_count,\n"
    "           CASE WHEN (v_received_outputs.memo IS NULL OR v_received_outputs.memo = X'F6') THEN 0 ELSE 1 END\n"
    "               AS memo_present,\n"
    "           CASE WHEN v_received_outputs.pool = 0 THEN 1 ELSE 0 END AS does_not_match_shielding\n"
    "    FROM v_received_outputs\n"
    "    UNION\n"
    "    SELECT v_received_outputs.account_id AS account_id,\n"
    "           v_received_output_spends.transaction_id AS transaction_id,\n"
    "           v_received_outputs.pool AS pool,\n"
    "           v_received_outputs.id_within_pool_table AS id_within_pool_table,\n"
    "           -v_received_outputs.value AS value,\n"
    "           0 AS received_value,\n"
    "           v_received_outputs.value AS spent_value,\n"
    "           1 AS spent_note_count,\n"
    "           0 AS change_note_count,\n"
    "           0 AS received_count,\n"
    "           0 AS memo_present,\n"
    "           CASE WHEN v_received_outputs.pool != 0 THEN 1 ELSE 0 END AS does_not_match_shielding\n"
    "    FROM v_received_outputs\n"
    "    JOIN v_received_output_spends\n"
    "         ON v_received_output_spends.pool = v_received_outputs.pool\n"
    "        AND v_received_output_spends.received_output_id = v_received_outputs.id_within_pool_table\n"
    "),\n";

// Gives one row per account, transaction and pool, with change counted as received. The crossing
// test needs this split: spending 100 in pool 2 and receiving 90 in pool 3 gives one row with a
// spend and one with `spent_note_count` 0 and `received_value` 90, and that second row marks the
// destination pool.
constexpr const char* kNotesByPool =
    "notes_by_pool AS (\n"
    "    SELECT notes.account_id AS account_id,\n"
    "           notes.transaction_id AS transaction_id,\n"
    "           notes.pool AS pool,\n"
    "           SUM(notes.spent_note_count) AS spent_note_count,\n"
    "           SUM(notes.received_count + notes.change_note_count) AS received_note_count,\n"
    "           SUM(notes.received_value) AS received_value\n"
    "    FROM notes\n"
    "    GROUP BY notes.account_id, notes.transaction_id, notes.pool\n"
    "),\n";

// Before the sending-account fix the grouping named `account_id` unqualified, which SQLite resolves to
// the joined output's account, so a sending account got one row per receiving account of its outputs.
constexpr const char* kSentNoteCountsByRecipient =
    "sent_note_counts AS (\n"
    "    SELECT sent_notes.from_account_id AS account_id,\n"
    "           sent_notes.transaction_id AS transaction_id,\n"
    "           COUNT(DISTINCT sent_notes.id) AS sent_notes,\n"
    "           SUM(\n"
    "               CASE WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6'\n"
    "                          OR v_received_outputs.transaction_id IS NOT NULL)\n"
    "                   THEN 0 ELSE 1 END\n"
    "           ) AS memo_count\n"
    "    FROM sent_notes\n"
    "    LEFT JOIN v_received_outputs ON sent_notes.id = v_received_outputs.sent_note_id\n"
    "    WHERE COALESCE(v_received_outputs.is_change, 0) = 0\n"
    "    GROUP BY account_id, sent_notes.transaction_id\n"
    "),\n";

// Groups by the sender's qualified column, so there is one row per sending account and
// transaction. If account 1 sends one note to account 2 and one to account 3, this gives a single
// row with `sent_notes` 2. Two rows would match the same notes in the final join and double the
// sums taken over them. Change is left out, and an output with no received row counts as not
// change through COALESCE. Memos of outputs the wallet also received are skipped here because
// `memo_present` already counts them on the receiving side.
constexpr const char* kSentNoteCountsBySender =
    "sent_note_counts AS (\n"
    "    SELECT sent_notes.from_account_id AS account_id,\n"
    "           sent_notes.transaction_id AS transaction_id,\n"
    "           COUNT(DISTINCT sent_notes.id) AS sent_notes,\n"
    "           SUM(\n"
    "               CASE WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6'\n"
    "                          OR v_received_outputs.transaction_id IS NOT NULL)\n"
    "                   THEN 0 ELSE 1 END\n"
    "           ) AS memo_count\n"
    "    FROM sent_notes\n"
    "    LEFT JOIN v_received_outputs ON sent_notes.id = v_received_outputs.sent_note_id\n"
    "    WHERE COALESCE(v_received_outputs.is_change, 0) = 0\n"
    "    GROUP BY sent_notes.from_account_id, sent_notes.transaction_id\n"
    "),\n";

// A wallet-internal move between shielded pools: no transparent part, something spent, something
// received in a pool the account spent nothing from, and no output to anyone else.
constexpr const char* kPoolCrossings =
    "pool_crossings AS (\n"
    "    SELECT notes_by_pool.account_id AS account_id,\n"
    "           notes_by_pool.transaction_id AS transaction_id,\n"
    "           CASE WHEN\n"
    "               SUM(CASE WHEN notes_by_pool.pool = 0\n"
    "                        THEN notes_by_pool.spent_note_count + notes_by_pool.received_note_count\n"
    "                        ELSE 0 END) = 0\n"
    "               AND SUM(notes_by_pool.spent_note_count) > 0\n"
    "               AND SUM(CASE WHEN notes_by_pool.spent_note_count = 0 AND notes_by_pool.received_note_count > 0\n"
    "                            THEN 1 ELSE 0 END) > 0\n"
    "               AND MAX(COALESCE(sent_note_counts.sent_notes, 0)) = 0\n"
    "           THEN SUM(CASE WHEN notes_by_pool.spent_note_count = 0 THEN notes_by_pool.received_value ELSE 0 END)\n"
    "           ELSE NULL END AS crossing_value\n"
    "    FROM notes_by_pool\n"
    "    LEFT JOIN sent_note_counts\n"
    "           ON sent_note_counts.account_id = notes_by_pool.account_id\n"
    "          AND sent_note_counts.transaction_id = notes_by_pool.transaction_id\n"
    "    GROUP BY notes_by_pool.account_id, notes_by_pool.transaction_id\n"
    "),\n";

// Last member of the WITH chain, hence no trailing comma. An aggregate without GROUP BY returns
// exactly one row, with a NULL height when `blocks` is empty, so joining it without a condition
// neither drops nor multiplies rows.
constexpr const char* kBlocksMaxHeight =
    "blocks_max_height AS (\n"
    "    SELECT MAX(blocks.height) AS max_height FROM blocks\n"
    ")\n";

// Spends carry a negative `value`, so spending 100 and getting 60 back as change gives a balance
// delta of -40. Values from the sent-note counts are per group already and go through MAX, since
// SUM would add them once per note. The lower bound 1 in `expired_unmined` keeps an expiry height
// of 0 from counting as expired, and with no blocks the result is NULL for heights from 1 on.
// `is_shielding` holds for a pool 0 spend received in another pool with nothing sent to others.
// The text ends without a comma so that a further column can be appended.
constexpr const char* kColumnsToPoolCrossing =
    "SELECT accounts.uuid AS account_uuid,\n"
    "       transactions.mined_height AS mined_height,\n"
    "       transactions.txid AS txid,\n"
    "       transactions.tx_index AS tx_index,\n"
    "       transactions.expiry_height AS expiry_height,\n"
    "       transactions.raw AS raw,\n"
    "       SUM(notes.value) AS account_balance_delta,\n"
    "       SUM(notes.spent_value) AS total_spent,\n"
    "       SUM(notes.received_value) AS total_received,\n"
    "       transactions.fee AS fee_paid,\n"
    "       SUM(notes.change_note_count) > 0 AS has_change,\n"
    "       MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,\n"
    "       SUM(notes.received_count) AS received_note_count,\n"
    "       SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,\n"
    "       blocks.time AS block_time,\n"
    "       (\n"
    "           transactions.mined_height IS NULL\n"
    "           AND transactions.expiry_height BETWEEN 1 AND blocks_max_height.max_height\n"
    "       ) AS expired_unmined,\n"
    "       SUM(notes.spent_note_count) AS spent_note_count,\n"
    "       (\n"
    "           SUM(notes.does_not_match_shielding) = 0\n"
    "           AND SUM(notes.spent_note_count) > 0\n"
    "           AND (SUM(notes.received_count) + SUM(notes.change_note_count)) > 0\n"
    "           AND MAX(COALESCE(sent_note_counts.sent_notes, 0)) = 0\n"
    "       ) AS is_shielding,\n"
    "       pool_crossings.crossing_value AS pool_crossing_value,\n"
    "       transactions.trust_status AS trust_status";

// `notes` drives the joins, so an account gets a row only for transactions in which it received or
// spent a note. The sums hold only while each joined table adds at most one row per account and
// transaction, so a new join here must keep to that. The outer joins keep unmined transactions,
// whose block time is then NULL, and transactions with no sent notes.
constexpr const char* kFrom =
    "\nFROM notes\n"
    "JOIN accounts ON accounts.id = notes.account_id\n"
    "JOIN transactions ON transactions.id_tx = notes.transaction_id\n"
    "LEFT JOIN blocks_max_height\n"
    "LEFT JOIN blocks ON blocks.height = transactions.mined_height\n"
    "LEFT JOIN sent_note_counts\n"
    "       ON sent_note_counts.account_id = notes.account_id\n"
    "      AND sent_note_counts.transaction_id = notes.transaction_id\n"
    "LEFT JOIN pool_crossings\n"
    "       ON pool_crossings.account_id = notes.account_id\n"
    "      AND pool_crossings.transaction_id = notes.transaction_id\n"
    "GROUP BY notes.account_id, notes.transaction_id";

}  // namespace

// The fragments must stay in this order: each relies on the separators of its neighbours, and
// `pool_crossings` reads the two members before it.
std::string create_v_transactions(TransactionsVersion version) {
  std::string s = "CREATE VIEW v_transactions AS\nWITH\n";
  s += kNotes;
  s += kNotesByPool;
  // Only SendingAccountTotals groups by sender. The two earlier versions keep the other text,
  // because their migrations must go on producing the view they always did.
  s += version == TransactionsVersion::SendingAccountTotals ? kSentNoteCountsBySender : kSentNoteCountsByRecipient;
  s += kPoolCrossings;
  s += kBlocksMaxHeight;
  s += kColumnsToPoolCrossing;
  // This tests for inequality while the grouping above tests for equality, so a value added to the
  // enum would get this column together with the older grouping unless both tests are revisited.
  if (version != TransactionsVersion::PoolCrossing) s += ",\n       transactions.drp318_kind AS drp318_kind";
  s += kFrom;
  return s;
}

// An output that the wallet both sent and received appears in both halves of the union, and the
// final grouping by transaction, pool and output index folds the two into one row. MAX skips NULL,
// so each side fills in what the other lacks: the received row gives `to_account_uuid` and the key
// scope, while the sent row gives the address that was paid to. An output seen from one side only
// still gets its row.
std::string create_v_tx_outputs(TxOutputsVersion version) {
  // The outer join to `addresses` keeps received outputs that have no address row, with a NULL
  // address. In the sent half, the join to `v_received_outputs` supplies no column, and any
  // repeats it causes disappear in the grouping. `is_sent_row` exists only so that COALESCE can
  // prefer the sent address; a plain MAX would pick whichever text sorts higher.
  std::string s =
      "CREATE VIEW v_tx_outputs AS\n"
      "WITH unioned AS (\n"
      "    SELECT transactions.id_tx AS transaction_id,\n"
      "           transactions.txid AS txid,\n"
      "           transactions.mined_height AS mined_height,\n"
      "           IFNULL(transactions.trust_status, 0) AS trust_status,\n"
      "           ro.pool AS output_pool,\n"
      "           ro.output_index AS output_index,\n"
      "           from_account.uuid AS from_account_uuid,\n"
      "           to_account.uuid AS to_account_uuid,\n"
      "           CASE WHEN ro.pool = 0 THEN a.cached_transparent_receiver_address ELSE a.address END AS to_address,\n"
      "           0 AS is_sent_row,\n"
      "           a.diversifier_index_be AS diversifier_index_be,\n"
      "           ro.value AS value,\n"
      "           ro.is_change AS is_change,\n"
      "           ro.memo AS memo,\n"
      "           a.key_scope AS recipient_key_scope\n"
      "    FROM v_received_outputs ro\n"
      "    JOIN transactions ON transactions.id_tx = ro.transaction_id\n"
      "    LEFT JOIN addresses a ON a.id = ro.address_id\n"
      "    LEFT JOIN sent_notes ON sent_notes.id = ro.sent_note_id\n"
      "    LEFT JOIN accounts from_account ON from_account.id = sent_notes.from_account_id\n"
      "    LEFT JOIN accounts to_account ON to_account.id = ro.account_id\n"
      "    UNION ALL\n"
      "    SELECT transactions.id_tx AS transaction_id,\n"
      "           transactions.txid AS txid,\n"
      "           transactions.mined_height AS mined_height,\n"
      "           IFNULL(transactions.trust_status, 0) AS trust_status,\n"
      "           sent_notes.output_pool AS output_pool,\n"
      "           sent_notes.output_index AS output_index,\n"
      "           from_account.uuid AS from_account_uuid,\n"
      "           NULL AS to_account_uuid,\n"
      "           sent_notes.to_address AS to_address,\n"
      "           1 AS is_sent_row,\n"
      "           NULL AS diversifier_index_be,\n"
      "           sent_notes.value AS value,\n"
      "           0 AS is_change,\n"
      "           sent_notes.memo AS memo,\n"
      "           NULL AS recipient_key_scope\n"
      "    FROM sent_notes\n"
      "    JOIN transactions ON transactions.id_tx = sent_notes.transaction_id\n"
      "    LEFT JOIN v_received_outputs ro ON ro.sent_note_id = sent_notes.id\n"
      "    LEFT JOIN accounts from_account ON from_account.id = sent_notes.from_account_id\n"
      ")\n"
      "SELECT transaction_id,\n"
      "       MAX(txid) AS txid,\n"
      "       MAX(mined_height) AS tx_mined_height,\n"
      "       MIN(trust_status) AS tx_trust_status,\n"
      "       output_pool,\n"
      "       output_index,\n"
      "       MAX(from_account_uuid) AS from_account_uuid,\n"
      "       MAX(to_account_uuid) AS to_account_uuid,\n"
      "       COALESCE(\n"
      "           MAX(CASE WHEN is_sent_row = 1 THEN to_address END),\n"
      "           MAX(CASE WHEN is_sent_row = 0 THEN to_address END)\n"
      "       ) AS to_address,\n";
  // The union carries the index in both versions, and only this outer column is conditional. It
  // sits between `to_address` and `value`, which fixes its position for readers that go by column
  // number.
  if (version == TxOutputsVersion::DiversifierIndex) s += "       MAX(diversifier_index_be) AS diversifier_index_be,\n";
  // The sent half always says 0 for `is_change`, so MAX lets a received row marked as change win.
  s += "       MAX(value) AS value,\n"
       "       MAX(is_change) AS is_change,\n"
       "       MAX(memo) AS memo,\n"
       "       MAX(recipient_key_scope) AS recipient_key_scope\n"
       "FROM unioned\n"
       "GROUP BY transaction_id, output_pool, output_index";
  return s;
}

// Rows come in two shapes chosen by `kind`. For a transfer, a crossing value of 1000 and a fee
// buffer of 50 give 1050 spent, 1000 received and a fee of 50, with one note on each side. Other
// kinds are summed from their prepared inputs and outputs: inputs of 500 and 600 against outputs
// of 1000 and 80 change give a fee of 20, `value_received` 1080 with the change included, and a
// `received_note_count` of 1 without it.
std::string create_v_migration_transactions() {
  // Inputs and outputs are summed in subqueries before the join, because joining them directly
  // would pair 2 inputs with 3 outputs into 6 rows and inflate both sums. The joins are outer ones
  // since a transfer uses the crossing value and other kinds the prepared sums; an amount without
  // a match becomes NULL and the row stays. `SUM(role = 'change')` counts matches, as SQLite
  // comparisons yield 0 or 1. NOT EXISTS drops a row once its txid is in `transactions`, while a
  // NULL txid matches nothing there and keeps its row.
  return "CREATE VIEW v_migration_transactions AS\n"
         "SELECT accounts.uuid AS account_uuid,\n"
         "       m.uuid AS migration_uuid,\n"
         "       mt.txid AS txid,\n"
         "       mt.kind AS kind,\n"
         "       mt.state AS state,\n"
         "       mt.scheduled_height AS scheduled_height,\n"
         "       mt.expiry_height AS expiry_height,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN cv.value + m.note_split_fee_buffer ELSE pin.value_in END\n"
         "           AS value_spent,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN cv.value ELSE pout.value_out END AS value_received,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN m.note_split_fee_buffer ELSE pin.value_in - pout.value_out END\n"
         "           AS fee,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN cv.value ELSE NULL END AS pool_crossing_value,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN 1 ELSE pin.input_count END AS spent_note_count,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN 1 ELSE pout.output_count - pout.change_count END\n"
         "           AS received_note_count,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN 0 ELSE pout.change_count > 0 END AS has_change,\n"
         "       CASE WHEN mt.kind = 'transfer' THEN 3 ELSE 2 END AS drp318_kind\n"
         "FROM tesmara_harvenel_migration_transactions mt\n"
         "JOIN tesmara_harvenel_migrations m ON m.id = mt.migration_id\n"
         "JOIN accounts ON accounts.id = m.account_id\n"
         "LEFT JOIN tesmara_harvenel_migration_crossing_values cv\n"
         "       ON cv.migration_id = mt.migration_id AND cv.ordinal = mt.kind_crossing\n"
         "LEFT JOIN (\n"
         "    SELECT migration_id, layer, tx_index, SUM(value) AS value_in, COUNT(*) AS input_count\n"
         "    FROM tesmara_harvenel_migration_prep_inputs\n"
         "    GROUP BY migration_id, layer, tx_index\n"
         ") pin ON pin.migration_id = mt.migration_id AND pin.layer = mt.kind_layer AND pin.tx_index = mt.kind_index\n"
         "LEFT JOIN (\n"
         "    SELECT migration_id, layer, tx_index, SUM(value) AS value_out, COUNT(*) AS output_count,\n"
         "           SUM(role = 'change') AS change_count\n"
         "    FROM tesmara_harvenel_migration_prep_outputs\n"
         "    GROUP BY migration_id, layer, tx_index\n"
         ") pout ON pout.migration_id = mt.migration_id AND pout.layer = mt.kind_layer AND pout.tx_index = "
         "mt.kind_index\n"
         "WHERE m.status NOT IN ('complete', 'failed', 'superseded', 'cancelled')\n"
         "AND mt.state IN ('awaiting_signature', 'signed', 'proved')\n"
         "AND NOT EXISTS (SELECT 1 FROM transactions tt WHERE tt.txid = mt.txid)";
}

// UNION ALL pairs columns by position and takes the names from the first SELECT, so both lists
// must keep the same order and length when either changes. The txid check inside
// `v_migration_transactions` is what prevents a transaction from being listed by both halves.
std::string create_v_transactions_with_pending_migrations() {
  // A pending migration moves value within one account, so its balance delta is just the negated
  // fee: 1050 spent and 1000 received give -50. `expired_unmined` needs no test of the mined
  // height, which is NULL for this half, and it is itself NULL while `blocks` is empty and the
  // expiry height is at least 1.
  return "CREATE VIEW v_transactions_with_pending_migrations AS\n"
         "SELECT account_uuid, mined_height, txid, tx_index, expiry_height, raw, account_balance_delta,\n"
         "       total_spent, total_received, fee_paid, has_change, sent_note_count, received_note_count,\n"
         "       memo_count, block_time, expired_unmined, spent_note_count, is_shielding, pool_crossing_value,\n"
         "       trust_status, drp318_kind\n"
         "FROM v_transactions\n"
         "UNION ALL\n"
         "SELECT v_migration_transactions.account_uuid AS account_uuid,\n"
         "       NULL AS mined_height,\n"
         "       v_migration_transactions.txid AS txid,\n"
         "       NULL AS tx_index,\n"
         "       v_migration_transactions.expiry_height AS expiry_height,\n"
         "       NULL AS raw,\n"
         "       -v_migration_transactions.fee AS account_balance_delta,\n"
         "       v_migration_transactions.value_spent AS total_spent,\n"
         "       v_migration_transactions.value_received AS total_received,\n"
         "       v_migration_transactions.fee AS fee_paid,\n"
         "       v_migration_transactions.has_change AS has_change,\n"
         "       0 AS sent_note_count,\n"
         "       v_migration_transactions.received_note_count AS received_note_count,\n"
         "       0 AS memo_count,\n"
         "       NULL AS block_time,\n"
         "       v_migration_transactions.expiry_height BETWEEN 1 AND (SELECT MAX(blocks.height) FROM blocks)\n"
         "           AS expired_unmined,\n"
         "       v_migration_transactions.spent_note_count AS spent_note_count,\n"
         "       0 AS is_shielding,\n"
         "       v_migration_transactions.pool_crossing_value AS pool_crossing_value,\n"
         "       NULL AS trust_status,\n"
         "       v_migration_transactions.drp318_kind AS drp318_kind\n"
         "FROM v_migration_transactions";
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::history_views
