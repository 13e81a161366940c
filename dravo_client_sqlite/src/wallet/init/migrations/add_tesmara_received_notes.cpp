// Storage of received Tesmara notes and their spends, with the note views spanning both shielded pools.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the tables for Tesmara notes and their spends, then puts both shielded pools behind two
// shared views and rebuilds the transaction and output views on top of those. Data flows upwards:
// the pool tables feed v_received_notes and v_received_note_spends, which v_transactions combines
// with the transparent utxos. Pool numbers keep the sources apart throughout: 0 for transparent, 2
// for Velmont and 3 for Tesmara. The work is three SQL batches run in order, and no existing rows
// are changed.
constexpr std::string_view kTesmaraReceivedNotesTarget =
    "dravo_client_sqlite::wallet::init::migrations::add_tesmara_received_notes";

// A note is identified by its transaction and action index, so the same action cannot be stored
// twice. The nf column is unique but may be NULL, and SQLite lets any number of rows hold NULL
// there. Spends sit in their own table so that one note can be linked to more than one
// transaction, though each pair is stored once. With foreign keys enforced, deleting a note
// removes its spend links, while a transaction that a link still names cannot be deleted.
constexpr std::string_view kTesmaraReceivedNotesTables = R"(
CREATE TABLE tesmara_received_notes (
    id INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL,
    action_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL,
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rho BLOB NOT NULL,
    rseed BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    commitment_tree_position INTEGER,
    recipient_key_scope INTEGER,
    FOREIGN KEY (tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT tx_output UNIQUE (tx, action_index)
);
CREATE INDEX tesmara_received_notes_account ON tesmara_received_notes (account_id ASC);
CREATE INDEX tesmara_received_notes_tx ON tesmara_received_notes (tx ASC);
CREATE TABLE tesmara_received_note_spends (
    tesmara_received_note_id INTEGER NOT NULL,
    transaction_id INTEGER NOT NULL,
    FOREIGN KEY (tesmara_received_note_id) REFERENCES tesmara_received_notes(id) ON DELETE CASCADE,
    FOREIGN KEY (transaction_id) REFERENCES transactions(id_tx),
    UNIQUE (tesmara_received_note_id, transaction_id)
);
)";

// An id is unique only within its pool's table: Velmont note 7 and Tesmara note 7 are different
// notes, so every join on id_within_pool_table must also compare pool. The sent note is matched on
// transaction, pool and output index together, and sent_note_id stays NULL when the wallet has no
// record of sending that output. Tesmara's action_index is exposed as output_index so that both
// pools share one column layout.
constexpr std::string_view kNoteViews = R"(
CREATE VIEW v_received_notes AS
SELECT
    velmont_received_notes.id AS id_within_pool_table,
    velmont_received_notes.tx,
    2 AS pool,
    velmont_received_notes.output_index AS output_index,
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
    tesmara_received_notes.tx,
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
   (tesmara_received_notes.tx, 3, tesmara_received_notes.action_index);

CREATE VIEW v_received_note_spends AS
SELECT
    2 AS pool,
    velmont_received_note_id AS received_note_id,
    transaction_id
FROM velmont_received_note_spends
UNION
SELECT
    3 AS pool,
    tesmara_received_note_id AS received_note_id,
    transaction_id
FROM tesmara_received_note_spends;
)";

// Received values count as positive and spent ones as negative: spending a note of 10 with 3 back
// as change sums to -7. UNION removes identical rows, so id and pool are selected to keep two
// equal notes of one transaction apart. A memo that is NULL or the single byte F6 counts as
// absent, and memos on sent outputs the wallet also received are left to the receiving side. An
// expiry height of 0 never counts as expired, because the range starts at 1. Results are per
// account, so a transaction touching two accounts gives two rows.
constexpr std::string_view kTransactionViews = R"(
DROP VIEW v_transactions;
CREATE VIEW v_transactions AS
WITH
notes AS (
    SELECT v_received_notes.id_within_pool_table AS id,
           v_received_notes.account_id AS account_id,
           transactions.block AS block,
           transactions.txid AS txid,
           v_received_notes.pool AS pool,
           v_received_notes.value AS value,
           CASE WHEN v_received_notes.is_change THEN 1 ELSE 0 END AS is_change,
           CASE WHEN v_received_notes.is_change THEN 0 ELSE 1 END AS received_count,
           CASE
             WHEN (v_received_notes.memo IS NULL OR v_received_notes.memo = X'F6') THEN 0
             ELSE 1
           END AS memo_present
    FROM v_received_notes
    JOIN transactions ON transactions.id_tx = v_received_notes.tx
    UNION
    SELECT utxos.id AS id,
           utxos.received_by_account_id AS account_id,
           utxos.height AS block,
           utxos.prevout_txid AS txid,
           0 AS pool,
           utxos.value_drib AS value,
           0 AS is_change,
           1 AS received_count,
           0 AS memo_present
    FROM utxos
    UNION
    SELECT v_received_notes.id_within_pool_table AS id,
           v_received_notes.account_id AS account_id,
           transactions.block AS block,
           transactions.txid AS txid,
           v_received_notes.pool AS pool,
           -v_received_notes.value AS value,
           0 AS is_change,
           0 AS received_count,
           0 AS memo_present
    FROM v_received_notes
    JOIN v_received_note_spends
         ON v_received_note_spends.pool = v_received_notes.pool
        AND v_received_note_spends.received_note_id = v_received_notes.id_within_pool_table
    JOIN transactions ON transactions.id_tx = v_received_note_spends.transaction_id
    UNION
    SELECT utxos.id AS id,
           utxos.received_by_account_id AS account_id,
           transactions.block AS block,
           transactions.txid AS txid,
           0 AS pool,
           -utxos.value_drib AS value,
           0 AS is_change,
           0 AS received_count,
           0 AS memo_present
    FROM utxos
    JOIN transparent_received_output_spends
         ON transparent_received_output_spends.transparent_received_output_id = utxos.id
    JOIN transactions ON transactions.id_tx = transparent_received_output_spends.transaction_id
),
sent_note_counts AS (
    SELECT sent_notes.from_account_id AS account_id,
           transactions.txid AS txid,
           COUNT(DISTINCT sent_notes.id) AS sent_notes,
           SUM(
             CASE
               WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6' OR v_received_notes.tx IS NOT NULL) THEN 0
               ELSE 1
             END
           ) AS memo_count
    FROM sent_notes
    JOIN transactions ON transactions.id_tx = sent_notes.tx
    LEFT JOIN v_received_notes ON sent_notes.id = v_received_notes.sent_note_id
    WHERE COALESCE(v_received_notes.is_change, 0) = 0
    GROUP BY account_id, txid
),
blocks_max_height AS (
    SELECT MAX(blocks.height) AS max_height FROM blocks
)
SELECT notes.account_id AS account_id,
       notes.block AS mined_height,
       notes.txid AS txid,
       transactions.tx_index AS tx_index,
       transactions.expiry_height AS expiry_height,
       transactions.raw AS raw,
       SUM(notes.value) AS account_balance_delta,
       transactions.fee AS fee_paid,
       SUM(notes.is_change) > 0 AS has_change,
       MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,
       SUM(notes.received_count) AS received_note_count,
       SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,
       blocks.time AS block_time,
       (
         blocks.height IS NULL
         AND transactions.expiry_height BETWEEN 1 AND blocks_max_height.max_height
       ) AS expired_unmined
FROM notes
LEFT JOIN transactions ON notes.txid = transactions.txid
JOIN blocks_max_height
LEFT JOIN blocks ON blocks.height = notes.block
LEFT JOIN sent_note_counts
     ON sent_note_counts.account_id = notes.account_id
    AND sent_note_counts.txid = notes.txid
GROUP BY notes.account_id, notes.txid;

DROP VIEW v_tx_outputs;
CREATE VIEW v_tx_outputs AS
SELECT transactions.txid AS txid,
       v_received_notes.pool AS output_pool,
       v_received_notes.output_index AS output_index,
       sent_notes.from_account_id AS from_account_id,
       v_received_notes.account_id AS to_account_id,
       NULL AS to_address,
       v_received_notes.value AS value,
       v_received_notes.is_change AS is_change,
       v_received_notes.memo AS memo
FROM v_received_notes
JOIN transactions ON transactions.id_tx = v_received_notes.tx
LEFT JOIN sent_notes ON sent_notes.id = v_received_notes.sent_note_id
UNION
SELECT utxos.prevout_txid AS txid,
       0 AS output_pool,
       utxos.prevout_idx AS output_index,
       NULL AS from_account_id,
       utxos.received_by_account_id AS to_account_id,
       utxos.address AS to_address,
       utxos.value_drib AS value,
       0 AS is_change,
       NULL AS memo
FROM utxos
UNION
SELECT transactions.txid AS txid,
       sent_notes.output_pool AS output_pool,
       sent_notes.output_index AS output_index,
       sent_notes.from_account_id AS from_account_id,
       v_received_notes.account_id AS to_account_id,
       sent_notes.to_address AS to_address,
       sent_notes.value AS value,
       0 AS is_change,
       sent_notes.memo AS memo
FROM sent_notes
JOIN transactions ON transactions.id_tx = sent_notes.tx
LEFT JOIN v_received_notes ON sent_notes.id = v_received_notes.sent_note_id
WHERE COALESCE(v_received_notes.is_change, 0) = 0;
)";

// Holds no state of its own; all it does is run the three batches above. Only up is overridden, so
// going down is left to BasicMigration.
class TesmaraReceivedNotesMigration final : public BasicMigration {
 public:
  TesmaraReceivedNotesMigration()
      : BasicMigration(ids::add_tesmara_received_notes, {ids::full_account_ids},
                       "Add support for storage of Tesmara received notes.") {}

  // Each batch runs only if the one before it succeeded, and a failure is returned at once.
  // Nothing is undone here, so what earlier batches created stays in the caller's transaction.
  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kTesmaraReceivedNotesTarget, "Creating the Tesmara received-note tables");
    BRELM_TRY_VOID(conn.execute_batch(kTesmaraReceivedNotesTables));
    platform::log::debug(kTesmaraReceivedNotesTarget, "Creating the shielded note views");
    // These two views are created without a preceding drop, so the batch fails if either name is
    // already in use.
    BRELM_TRY_VOID(conn.execute_batch(kNoteViews));
    platform::log::debug(kTesmaraReceivedNotesTarget, "Replacing the transaction views");
    // This batch does the opposite and drops v_transactions and v_tx_outputs first without IF
    // EXISTS, so both must already exist.
    BRELM_TRY_VOID(conn.execute_batch(kTransactionViews));
    return platform::Unit{};
  }
};
}  // namespace

// The context goes unused because the SQL depends on neither the network nor a random source.
std::unique_ptr<SchemaMigration> make_add_tesmara_received_notes(const MigrationContext&) {
  return std::make_unique<TesmaraReceivedNotesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
