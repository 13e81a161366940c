/*
 * Builds the SQL text of two transaction views by putting a note table name into fixed templates.
 * Nothing is executed here; the caller runs the returned string. Both texts are plain CREATE VIEW
 * statements, so an existing view of the same name has to be dropped first. The table name goes in
 * unquoted and must be a plain SQL identifier.
 */
#include "wallet/init/migrations/support/early_tx_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::early {

namespace {
// Replaces every "{notes}" of the template with the table name.
std::string with_notes_table(std::string_view text, std::string_view notes_table) {
  static constexpr std::string_view kMark = "{notes}";
  std::string out;
  // Only a capacity guess to save reallocations; the result is right for any number of markers.
  out.reserve(text.size() + 16 * notes_table.size());
  for (std::size_t i = 0; i < text.size();) {
    // Near the end substr returns a shorter piece, which simply fails to match. After a match the
    // index skips the marker, and the inserted name is not scanned again.
    if (text.substr(i, kMark.size()) == kMark) {
      out += notes_table;
      i += kMark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The first branch lists received notes, taking from_account from a matching sent note if there is
// one; the second lists transparent outputs as pool 0. The third lists sent notes but drops those
// received back as change, which the first branch already shows; a sent note with no received row
// has a NULL is_change and stays. The joins fix the pool at 2, so sent notes of other pools never
// match a received one. A non-change note between the wallet's accounts can appear twice, as UNION
// merges only rows equal in every column.
constexpr std::string_view kTxOutputs = R"(CREATE VIEW v_tx_outputs AS
SELECT {notes}.tx                 AS id_tx,
       2                          AS output_pool,
       {notes}.output_index       AS output_index,
       sent_notes.from_account    AS from_account,
       {notes}.account            AS to_account,
       NULL                       AS to_address,
       {notes}.value              AS value,
       {notes}.is_change          AS is_change,
       {notes}.memo               AS memo
FROM   {notes}
       LEFT JOIN sent_notes
              ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
                 ({notes}.tx, 2, {notes}.output_index)
UNION
SELECT transactions.id_tx         AS id_tx,
       0                          AS output_pool,
       utxos.prevout_idx          AS output_index,
       NULL                       AS from_account,
       utxos.received_by_account  AS to_account,
       utxos.address              AS to_address,
       utxos.value_drib           AS value,
       false                      AS is_change,
       NULL                       AS memo
FROM   utxos
       JOIN transactions
            ON transactions.txid = utxos.prevout_txid
UNION
SELECT sent_notes.tx              AS id_tx,
       sent_notes.output_pool     AS output_pool,
       sent_notes.output_index    AS output_index,
       sent_notes.from_account    AS from_account,
       {notes}.account            AS to_account,
       sent_notes.to_address      AS to_address,
       sent_notes.value           AS value,
       false                      AS is_change,
       sent_notes.memo            AS memo
FROM   sent_notes
       LEFT JOIN {notes}
              ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
                 ({notes}.tx, 2, {notes}.output_index)
WHERE  {notes}.is_change IS NULL
   OR  {notes}.is_change = 0;)";

// The notes part enters a received note as a positive value under its own transaction and a spent
// one as a negative value under the spending transaction. Spending a note of 100 to send 30 with
// fee 10 and change 60 gives rows -100 and 60: a delta of -40, has_change 1, no received notes.
// Sent counts repeat on each joined row, so MAX picks the value where SUM would multiply it. An
// unmined transaction expiring at 1000 counts as expired once the highest block is 1000, not at
// 999; with no blocks the flag is NULL.
constexpr std::string_view kTransactions = R"(CREATE VIEW v_transactions AS
WITH
notes AS (
    SELECT {notes}.account        AS account_id,
           {notes}.tx             AS id_tx,
           2                      AS pool,
           {notes}.value          AS value,
           CASE
               WHEN {notes}.is_change THEN 1
               ELSE 0
           END AS is_change,
           CASE
               WHEN {notes}.is_change THEN 0
               ELSE 1
           END AS received_count,
           CASE
               WHEN {notes}.memo IS NULL THEN 0
               ELSE 1
           END AS memo_present
    FROM   {notes}
    UNION
    SELECT utxos.received_by_account AS account_id,
           transactions.id_tx     AS id_tx,
           0                      AS pool,
           utxos.value_drib       AS value,
           0                      AS is_change,
           1                      AS received_count,
           0                      AS memo_present
    FROM   utxos
           JOIN transactions
                ON transactions.txid = utxos.prevout_txid
    UNION
    SELECT {notes}.account        AS account_id,
           {notes}.spent          AS id_tx,
           2                      AS pool,
           -{notes}.value         AS value,
           0                      AS is_change,
           0                      AS received_count,
           0                      AS memo_present
    FROM   {notes}
    WHERE  {notes}.spent IS NOT NULL
),
sent_note_counts AS (
    SELECT sent_notes.from_account AS account_id,
           sent_notes.tx          AS id_tx,
           COUNT(DISTINCT sent_notes.id_note) AS sent_notes,
           SUM(
               CASE
                   WHEN sent_notes.memo IS NULL THEN 0
                   ELSE 1
               END
           ) AS memo_count
    FROM   sent_notes
           LEFT JOIN {notes}
                  ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
                     ({notes}.tx, 2, {notes}.output_index)
    WHERE  {notes}.is_change IS NULL
       OR  {notes}.is_change = 0
    GROUP BY account_id, id_tx
),
blocks_max_height AS (
    SELECT MAX(blocks.height) AS max_height FROM blocks
)
SELECT notes.account_id           AS account_id,
       transactions.id_tx         AS id_tx,
       transactions.block         AS mined_height,
       transactions.tx_index      AS tx_index,
       transactions.txid          AS txid,
       transactions.expiry_height AS expiry_height,
       transactions.raw           AS raw,
       SUM(notes.value)           AS account_balance_delta,
       transactions.fee           AS fee_paid,
       SUM(notes.is_change) > 0   AS has_change,
       MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,
       SUM(notes.received_count)  AS received_note_count,
       SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,
       blocks.time                AS block_time,
       (
           blocks.height IS NULL
           AND transactions.expiry_height <= blocks_max_height.max_height
       ) AS expired_unmined
FROM   transactions
       JOIN notes ON notes.id_tx = transactions.id_tx
       JOIN blocks_max_height
       LEFT JOIN blocks ON blocks.height = transactions.block
       LEFT JOIN sent_note_counts
              ON sent_note_counts.account_id = notes.account_id
             AND sent_note_counts.id_tx = notes.id_tx
GROUP BY notes.account_id, transactions.id_tx;)";
}  // namespace

std::string create_v_tx_outputs(std::string_view notes_table) { return with_notes_table(kTxOutputs, notes_table); }

std::string create_v_transactions(std::string_view notes_table) { return with_notes_table(kTransactions, notes_table); }

}  // namespace dravo_client_sqlite::wallet::init::migrations::early
