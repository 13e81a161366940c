// Transparent outputs become received outputs stored like shielded notes: their funding transactions get
// rows of their own, spends move to a spend table, and the views span every pool.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Moves transparent outputs from utxos into transparent_received_outputs, where each one refers to
// its funding transaction by id_tx. The script rebuilds transactions first and adds the funding
// txids it lacks, because the new outputs need a row to refer to. Spends are copied next, the
// views are replaced, and utxos is dropped last, when nothing needs to read it. v_received_outputs
// and v_received_output_spends merge the pools, numbered 0 for transparent, 2 for velmont and 3
// for tesmara, and v_transactions and v_tx_outputs are built on top of them. up() runs all of it
// as one batch.
constexpr std::string_view kTransparentOutputsAsNotesTarget = "dravo_client_sqlite::wallet::init::migrations::transparent_outputs_as_notes";

// Existing transactions are copied with their id_tx before the funding rows go in, so the new rows
// get unused ids and references to old ones stay valid. Two utxos of one txid at height 100 give
// one row with block and mined_height 100; a height absent from blocks leaves both NULL. Output
// ids are kept because the spends are copied unchanged and refer to them. The LEFT OUTER JOIN to
// transactions turns an unmatched output into a NOT NULL failure, where an inner join would
// silently drop it. The spends copy uses SELECT *, so it depends on the old column order.
constexpr std::string_view kTransparentOutputsAsNotesBatch = R"(
PRAGMA legacy_alter_table = ON;

CREATE TABLE transactions_new (
    id_tx INTEGER PRIMARY KEY,
    txid BLOB NOT NULL UNIQUE,
    created TEXT,
    block INTEGER,
    mined_height INTEGER,
    tx_index INTEGER,
    expiry_height INTEGER,
    raw BLOB,
    fee INTEGER,
    FOREIGN KEY (block) REFERENCES blocks(height),
    CONSTRAINT height_consistency CHECK (block IS NULL OR mined_height = block)
);

INSERT INTO transactions_new (id_tx, txid, created, block, mined_height, tx_index, expiry_height, raw, fee)
SELECT id_tx, txid, created, block, block, tx_index, expiry_height, raw, fee
FROM transactions;

-- One row per funding transaction: several outputs of one transaction share its txid.
INSERT INTO transactions_new (txid, block, mined_height)
SELECT utxos.prevout_txid, MAX(blocks.height), MAX(blocks.height)
FROM utxos
LEFT OUTER JOIN blocks ON blocks.height = utxos.height
WHERE utxos.prevout_txid NOT IN (SELECT txid FROM transactions)
GROUP BY utxos.prevout_txid;

DROP TABLE transactions;
ALTER TABLE transactions_new RENAME TO transactions;

CREATE TABLE transparent_received_outputs (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL,
    address TEXT NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    max_observed_unspent_height INTEGER,
    FOREIGN KEY (transaction_id) REFERENCES transactions(id_tx),
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT transparent_output_unique UNIQUE (transaction_id, output_index)
);
CREATE INDEX idx_transparent_received_outputs_account_id
ON transparent_received_outputs (account_id);

INSERT INTO transparent_received_outputs (
    id, transaction_id, output_index, account_id, address, script, value_drib, max_observed_unspent_height
)
SELECT u.id, t.id_tx, u.prevout_idx, u.received_by_account_id, u.address, u.script, u.value_drib, NULL
FROM utxos u
LEFT OUTER JOIN transactions t ON t.txid = u.prevout_txid;

CREATE TABLE transparent_received_output_spends_new (
    transparent_received_output_id INTEGER NOT NULL,
    transaction_id INTEGER NOT NULL,
    FOREIGN KEY (transparent_received_output_id)
        REFERENCES transparent_received_outputs(id)
        ON DELETE CASCADE,
    FOREIGN KEY (transaction_id)
        -- transactions are never deleted
        REFERENCES transactions(id_tx),
    UNIQUE (transparent_received_output_id, transaction_id)
);
INSERT INTO transparent_received_output_spends_new
SELECT * FROM transparent_received_output_spends;

DROP VIEW v_tx_outputs;
DROP VIEW v_transactions;
DROP VIEW v_received_notes;
DROP VIEW v_received_note_spends;
DROP TABLE transparent_received_output_spends;
ALTER TABLE transparent_received_output_spends_new RENAME TO transparent_received_output_spends;

CREATE VIEW v_received_outputs AS
    SELECT
        velmont_received_notes.id AS id_within_pool_table,
        velmont_received_notes.tx AS transaction_id,
        2 AS pool,
        velmont_received_notes.output_index,
        velmont_received_notes.account_id,
        velmont_received_notes.value,
        velmont_received_notes.is_change,
        velmont_received_notes.memo,
        sent_notes.id AS sent_note_id
    FROM velmont_received_notes
    LEFT JOIN sent_notes
    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
       (velmont_received_notes.tx, 2, velmont_received_notes.output_index)
UNION
    SELECT
        tesmara_received_notes.id AS id_within_pool_table,
        tesmara_received_notes.tx AS transaction_id,
        3 AS pool,
        tesmara_received_notes.action_index AS output_index,
        tesmara_received_notes.account_id,
        tesmara_received_notes.value,
        tesmara_received_notes.is_change,
        tesmara_received_notes.memo,
        sent_notes.id AS sent_note_id
    FROM tesmara_received_notes
    LEFT JOIN sent_notes
    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
       (tesmara_received_notes.tx, 3, tesmara_received_notes.action_index)
UNION
    SELECT
        u.id AS id_within_pool_table,
        u.transaction_id,
        0 AS pool,
        u.output_index,
        u.account_id,
        u.value_drib AS value,
        0 AS is_change,
        NULL AS memo,
        sent_notes.id AS sent_note_id
    FROM transparent_received_outputs u
    LEFT JOIN sent_notes
    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
       (u.transaction_id, 0, u.output_index);

CREATE VIEW v_received_output_spends AS
SELECT
    2 AS pool,
    velmont_received_note_id AS received_output_id,
    transaction_id
FROM velmont_received_note_spends
UNION
SELECT
    3 AS pool,
    tesmara_received_note_id AS received_output_id,
    transaction_id
FROM tesmara_received_note_spends
UNION
SELECT
    0 AS pool,
    transparent_received_output_id AS received_output_id,
    transaction_id
FROM transparent_received_output_spends;

CREATE VIEW v_transactions AS
WITH
notes AS (
    -- received outputs
    SELECT v_received_outputs.account_id AS account_id,
           transactions.mined_height AS mined_height,
           transactions.txid AS txid,
           v_received_outputs.pool AS pool,
           id_within_pool_table,
           v_received_outputs.value AS value,
           0 AS spent_note_count,
           CASE
               WHEN v_received_outputs.is_change THEN 1
               ELSE 0
           END AS change_note_count,
           CASE
               WHEN v_received_outputs.is_change THEN 0
               ELSE 1
           END AS received_count,
           CASE
             WHEN (v_received_outputs.memo IS NULL OR v_received_outputs.memo = X'F6')
               THEN 0
             ELSE 1
           END AS memo_present,
           -- a transparent output cannot be received by a shielding transaction
           CASE
               WHEN v_received_outputs.pool = 0 THEN 1
               ELSE 0
           END AS does_not_match_shielding
    FROM v_received_outputs
    JOIN transactions
         ON transactions.id_tx = v_received_outputs.transaction_id
    UNION
    -- spent outputs
    SELECT v_received_outputs.account_id AS account_id,
           transactions.mined_height AS mined_height,
           transactions.txid AS txid,
           v_received_outputs.pool AS pool,
           id_within_pool_table,
           -v_received_outputs.value AS value,
           1 AS spent_note_count,
           0 AS change_note_count,
           0 AS received_count,
           0 AS memo_present,
           -- a shielding transaction spends only transparent outputs
           CASE
               WHEN v_received_outputs.pool != 0 THEN 1
               ELSE 0
           END AS does_not_match_shielding
    FROM v_received_outputs
    JOIN v_received_output_spends
         ON v_received_output_spends.pool = v_received_outputs.pool
        AND v_received_output_spends.received_output_id = v_received_outputs.id_within_pool_table
    JOIN transactions
         ON transactions.id_tx = v_received_output_spends.transaction_id
),
sent_note_counts AS (
    SELECT sent_notes.from_account_id AS account_id,
           transactions.txid AS txid,
           COUNT(DISTINCT sent_notes.id) AS sent_notes,
           SUM(
             CASE
               WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6' OR v_received_outputs.transaction_id IS NOT NULL)
                 THEN 0
               ELSE 1
             END
           ) AS memo_count
    FROM sent_notes
    JOIN transactions
         ON transactions.id_tx = sent_notes.tx
    LEFT JOIN v_received_outputs
         ON sent_notes.id = v_received_outputs.sent_note_id
    WHERE COALESCE(v_received_outputs.is_change, 0) = 0
    GROUP BY account_id, txid
),
blocks_max_height AS (
    SELECT MAX(blocks.height) AS max_height FROM blocks
)
SELECT notes.account_id AS account_id,
       notes.mined_height AS mined_height,
       notes.txid AS txid,
       transactions.tx_index AS tx_index,
       transactions.expiry_height AS expiry_height,
       transactions.raw AS raw,
       SUM(notes.value) AS account_balance_delta,
       transactions.fee AS fee_paid,
       SUM(notes.change_note_count) > 0 AS has_change,
       MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,
       SUM(notes.received_count) AS received_note_count,
       SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,
       blocks.time AS block_time,
       (
            blocks.height IS NULL
            AND transactions.expiry_height BETWEEN 1 AND blocks_max_height.max_height
       ) AS expired_unmined,
       SUM(notes.spent_note_count) AS spent_note_count,
       (
            -- All of the wallet-spent and wallet-received notes are consistent with a
            -- shielding transaction.
            SUM(notes.does_not_match_shielding) = 0
            -- The transaction contains at least one wallet-spent output.
            AND SUM(notes.spent_note_count) > 0
            -- The transaction contains at least one wallet-received note.
            AND (SUM(notes.received_count) + SUM(notes.change_note_count)) > 0
            -- We do not know about any external outputs of the transaction.
            AND MAX(COALESCE(sent_note_counts.sent_notes, 0)) = 0
       ) AS is_shielding
FROM notes
LEFT JOIN transactions
     ON notes.txid = transactions.txid
JOIN blocks_max_height
LEFT JOIN blocks ON blocks.height = notes.mined_height
LEFT JOIN sent_note_counts
     ON sent_note_counts.account_id = notes.account_id
     AND sent_note_counts.txid = notes.txid
GROUP BY notes.account_id, notes.txid;

CREATE VIEW v_tx_outputs AS
SELECT transactions.txid AS txid,
       v_received_outputs.pool AS output_pool,
       v_received_outputs.output_index AS output_index,
       sent_notes.from_account_id AS from_account_id,
       v_received_outputs.account_id AS to_account_id,
       NULL AS to_address,
       v_received_outputs.value AS value,
       v_received_outputs.is_change AS is_change,
       v_received_outputs.memo AS memo
FROM v_received_outputs
JOIN transactions
     ON transactions.id_tx = v_received_outputs.transaction_id
LEFT JOIN sent_notes
     ON sent_notes.id = v_received_outputs.sent_note_id
UNION
SELECT transactions.txid AS txid,
       sent_notes.output_pool AS output_pool,
       sent_notes.output_index AS output_index,
       sent_notes.from_account_id AS from_account_id,
       v_received_outputs.account_id AS to_account_id,
       sent_notes.to_address AS to_address,
       sent_notes.value AS value,
       FALSE AS is_change,
       sent_notes.memo AS memo
FROM sent_notes
JOIN transactions
     ON transactions.id_tx = sent_notes.tx
LEFT JOIN v_received_outputs
     ON sent_notes.id = v_received_outputs.sent_note_id
-- only sent notes that no received output refers to
WHERE v_received_outputs.sent_note_id IS NULL;

DROP TABLE utxos;

PRAGMA legacy_alter_table = OFF;
)";

// In v_transactions, is_shielding needs no mismatching row, at least one spend, at least one
// received or change note, and no counted sent note. Spending transparent outputs of 30 and 20 and
// receiving shielded change of 45 gives no mismatch, a spent count of 2, a change count of 1 and a
// balance delta of -5, so it is 1. Receiving any pool 0 output, or spending from another pool,
// makes it 0. The notes halves are joined by UNION, which removes equal rows; id_within_pool_table
// keeps two notes of the same value in one transaction from collapsing into one.
class TransparentOutputsAsNotesMigration final : public BasicMigration {
 public:
  // The batch drops v_tx_outputs, v_transactions, v_received_notes and v_received_note_spends
  // without IF EXISTS, so a missing view stops it. It also builds views over
  // tesmara_received_notes and tesmara_received_note_spends, and SQLite accepts a CREATE VIEW
  // whose tables do not exist, so an absent table would show up only when the view is used. The
  // schema with the tesmara tables therefore has to be in place before up() runs, which is what
  // the declared dependency stands for.
  TransparentOutputsAsNotesMigration()
      : BasicMigration(ids::transparent_outputs_as_notes, {ids::add_tesmara_received_notes},
                       "Updates transparent UTXO handling to be similar to that for shielded notes, and adds "
                       "spent_note_count and is_shielding to v_transactions.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kTransparentOutputsAsNotesTarget, "Moving transparent outputs into transparent_received_outputs");
    BRELM_TRY_VOID(tx.conn().execute_batch(kTransparentOutputsAsNotesBatch));
    return platform::Unit{};
  }
};
}  // namespace

// The context parameter is unnamed because the script is a constant and needs no settings from it.
// The class sits in an unnamed namespace, so other source files can obtain it only through this
// factory, and the caller owns the result. In v_tx_outputs, which the migration leaves behind, a
// sent note the wallet also received appears once, through the received half with its
// from_account_id filled in; the second half takes just the sent notes without a received match,
// so their to_account_id is NULL.
std::unique_ptr<SchemaMigration> make_transparent_outputs_as_notes(const MigrationContext&) {
  return std::make_unique<TransparentOutputsAsNotesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
