// Rebuilds every table that refers to an account, an address or a transaction so that deleting an
// account removes everything it owns, and re-creates the views over them with the new column names.
#include <array>
#include <string_view>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Log target shared by the per-table messages and the view phase, so one filter catches the whole
// migration.
constexpr std::string_view kAccountDeleteCascadeTarget =
    "dravo_client_sqlite::wallet::init::migrations::account_deletion_cascades";

// One table's rebuild. Both members view string literals, which live as long as the program, so
// the constexpr array owns nothing and cannot dangle. Text built at run time must not be put here
// unless something else keeps it alive.
struct Rebuild {
  // Used only for the debug message. The SQL is not assembled from it, so renaming a table means
  // changing both this name and the batch, and a difference between them would show up only as a
  // misleading log line.
  std::string_view table;
  // Each batch creates the table under a _new name, copies the rows, drops the old table, renames
  // the new one and then creates the indexes, since the old ones vanish with the dropped table and
  // their names are free only afterwards. legacy_alter_table is on for the rename: otherwise
  // SQLite checks the whole schema at that point, and a view that still names the dropped table or
  // an old column would make the rename fail. The setting belongs to the connection and not to the
  // table, so the last line of the batch switches it back.
  std::string_view sql;
};

// One batch per table; the copies are positional except for the retrieval queue, whose request expiry
// is not carried over.
constexpr std::array<Rebuild, 11> kAccountDeleteCascadeRebuilds{{
    {"addresses", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE addresses_new (
    id INTEGER NOT NULL PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    key_scope INTEGER NOT NULL,
    diversifier_index_be BLOB,
    address TEXT NOT NULL,
    transparent_child_index INTEGER,
    cached_transparent_receiver_address TEXT,
    exposed_at_height INTEGER,
    receiver_flags INTEGER NOT NULL,
    transparent_receiver_next_check_time INTEGER,
    imported_transparent_receiver_pubkey BLOB,
    UNIQUE (account_id, key_scope, diversifier_index_be),
    UNIQUE (imported_transparent_receiver_pubkey),
    CONSTRAINT ck_addr_transparent_index_consistency CHECK (
        (transparent_child_index IS NULL OR diversifier_index_be < X'0000000F00000000000000')
        AND (
            (
                cached_transparent_receiver_address IS NULL
                AND transparent_child_index IS NULL
                AND imported_transparent_receiver_pubkey IS NULL
            )
            OR (
                cached_transparent_receiver_address IS NOT NULL
                AND (transparent_child_index IS NULL) == (imported_transparent_receiver_pubkey IS NOT NULL)
            )
        )
    ),
    CONSTRAINT ck_addr_foreign_or_diversified CHECK ((diversifier_index_be IS NULL) == (key_scope = -1))
);
INSERT INTO addresses_new SELECT * FROM addresses;
DROP TABLE addresses;
ALTER TABLE addresses_new RENAME TO addresses;
CREATE INDEX idx_addresses_accounts ON addresses (account_id ASC);
CREATE INDEX idx_addresses_indices ON addresses (diversifier_index_be ASC);
CREATE INDEX idx_addresses_pubkeys ON addresses (imported_transparent_receiver_pubkey ASC);
CREATE INDEX idx_addresses_t_indices ON addresses (transparent_child_index ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"velmont_received_notes", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE velmont_received_notes_new (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rcm BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    commitment_tree_position INTEGER,
    recipient_key_scope INTEGER,
    address_id INTEGER REFERENCES addresses(id) ON DELETE CASCADE,
    UNIQUE (transaction_id, output_index)
);
INSERT INTO velmont_received_notes_new SELECT * FROM velmont_received_notes;
DROP TABLE velmont_received_notes;
ALTER TABLE velmont_received_notes_new RENAME TO velmont_received_notes;
CREATE INDEX idx_velmont_received_notes_account ON velmont_received_notes (account_id ASC);
CREATE INDEX idx_velmont_received_notes_address ON velmont_received_notes (address_id ASC);
CREATE INDEX idx_velmont_received_notes_tx ON velmont_received_notes (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"velmont_received_note_spends", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE velmont_received_note_spends_new (
    velmont_received_note_id INTEGER NOT NULL REFERENCES velmont_received_notes(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    UNIQUE (velmont_received_note_id, transaction_id)
);
INSERT INTO velmont_received_note_spends_new SELECT * FROM velmont_received_note_spends;
DROP TABLE velmont_received_note_spends;
ALTER TABLE velmont_received_note_spends_new RENAME TO velmont_received_note_spends;
CREATE INDEX idx_velmont_received_note_spends_note_id ON velmont_received_note_spends (velmont_received_note_id ASC);
CREATE INDEX idx_velmont_received_note_spends_transaction_id ON velmont_received_note_spends (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"tesmara_received_notes", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE tesmara_received_notes_new (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    action_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    diversifier BLOB NOT NULL,
    value INTEGER NOT NULL,
    rho BLOB NOT NULL,
    rseed BLOB NOT NULL,
    nf BLOB UNIQUE,
    is_change INTEGER NOT NULL,
    memo BLOB,
    commitment_tree_position INTEGER,
    recipient_key_scope INTEGER,
    address_id INTEGER REFERENCES addresses(id) ON DELETE CASCADE,
    UNIQUE (transaction_id, action_index)
);
INSERT INTO tesmara_received_notes_new SELECT * FROM tesmara_received_notes;
DROP TABLE tesmara_received_notes;
ALTER TABLE tesmara_received_notes_new RENAME TO tesmara_received_notes;
CREATE INDEX idx_tesmara_received_notes_account ON tesmara_received_notes (account_id ASC);
CREATE INDEX idx_tesmara_received_notes_address ON tesmara_received_notes (address_id ASC);
CREATE INDEX idx_tesmara_received_notes_tx ON tesmara_received_notes (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"tesmara_received_note_spends", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE tesmara_received_note_spends_new (
    tesmara_received_note_id INTEGER NOT NULL REFERENCES tesmara_received_notes(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    UNIQUE (tesmara_received_note_id, transaction_id)
);
INSERT INTO tesmara_received_note_spends_new SELECT * FROM tesmara_received_note_spends;
DROP TABLE tesmara_received_note_spends;
ALTER TABLE tesmara_received_note_spends_new RENAME TO tesmara_received_note_spends;
CREATE INDEX idx_tesmara_received_note_spends_note_id ON tesmara_received_note_spends (tesmara_received_note_id ASC);
CREATE INDEX idx_tesmara_received_note_spends_transaction_id ON tesmara_received_note_spends (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"transparent_received_outputs", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE transparent_received_outputs_new (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    address TEXT NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    max_observed_unspent_height INTEGER,
    address_id INTEGER NOT NULL REFERENCES addresses(id) ON DELETE CASCADE,
    UNIQUE (transaction_id, output_index)
);
INSERT INTO transparent_received_outputs_new SELECT * FROM transparent_received_outputs;
DROP TABLE transparent_received_outputs;
ALTER TABLE transparent_received_outputs_new RENAME TO transparent_received_outputs;
CREATE INDEX idx_transparent_received_outputs_account ON transparent_received_outputs (account_id ASC);
CREATE INDEX idx_transparent_received_outputs_address ON transparent_received_outputs (address_id ASC);
CREATE INDEX idx_transparent_received_outputs_tx ON transparent_received_outputs (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"transparent_received_output_spends", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE transparent_received_output_spends_new (
    transparent_received_output_id INTEGER NOT NULL
        REFERENCES transparent_received_outputs(id) ON DELETE CASCADE,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    UNIQUE (transparent_received_output_id, transaction_id)
);
INSERT INTO transparent_received_output_spends_new SELECT * FROM transparent_received_output_spends;
DROP TABLE transparent_received_output_spends;
ALTER TABLE transparent_received_output_spends_new RENAME TO transparent_received_output_spends;
CREATE INDEX idx_transparent_received_output_spends_output_id
    ON transparent_received_output_spends (transparent_received_output_id ASC);
CREATE INDEX idx_transparent_received_output_spends_transaction_id
    ON transparent_received_output_spends (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    // Not unique on the outpoint alone: several unmined transactions may try to spend one output.
    {"transparent_spend_map", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE transparent_spend_map_new (
    spending_transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    prevout_txid BLOB NOT NULL,
    prevout_output_index INTEGER NOT NULL,
    UNIQUE (spending_transaction_id, prevout_txid, prevout_output_index)
);
INSERT INTO transparent_spend_map_new SELECT * FROM transparent_spend_map;
DROP TABLE transparent_spend_map;
ALTER TABLE transparent_spend_map_new RENAME TO transparent_spend_map;
CREATE INDEX idx_transparent_spend_map_transaction_id ON transparent_spend_map (spending_transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    // A note sent to an account that is deleted keeps its row, without the recipient account.
    {"sent_notes", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE sent_notes_new (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    output_pool INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    from_account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    to_address TEXT,
    to_account_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,
    value INTEGER NOT NULL,
    memo BLOB,
    UNIQUE (transaction_id, output_pool, output_index)
);
INSERT INTO sent_notes_new SELECT * FROM sent_notes;
DROP TABLE sent_notes;
ALTER TABLE sent_notes_new RENAME TO sent_notes;
CREATE INDEX idx_sent_notes_from_account ON sent_notes (from_account_id ASC);
CREATE INDEX idx_sent_notes_to_account ON sent_notes (to_account_id ASC);
CREATE INDEX idx_sent_notes_transaction_id ON sent_notes (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"tx_retrieval_queue", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE tx_retrieval_queue_new (
    txid BLOB NOT NULL UNIQUE,
    query_type INTEGER NOT NULL,
    dependent_transaction_id INTEGER REFERENCES transactions(id_tx) ON DELETE CASCADE
);
INSERT INTO tx_retrieval_queue_new (txid, query_type, dependent_transaction_id)
SELECT txid, query_type, dependent_transaction_id FROM tx_retrieval_queue;
DROP TABLE tx_retrieval_queue;
ALTER TABLE tx_retrieval_queue_new RENAME TO tx_retrieval_queue;
CREATE INDEX idx_tx_retrieval_queue_dependent_tx ON tx_retrieval_queue (dependent_transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
    {"transparent_spend_search_queue", R"(
PRAGMA legacy_alter_table = ON;
CREATE TABLE transparent_spend_search_queue_new (
    address TEXT NOT NULL,
    transaction_id INTEGER NOT NULL REFERENCES transactions(id_tx) ON DELETE CASCADE,
    output_index INTEGER NOT NULL,
    UNIQUE (transaction_id, output_index)
);
INSERT INTO transparent_spend_search_queue_new SELECT * FROM transparent_spend_search_queue;
DROP TABLE transparent_spend_search_queue;
ALTER TABLE transparent_spend_search_queue_new RENAME TO transparent_spend_search_queue;
CREATE INDEX idx_tssq_transaction_id ON transparent_spend_search_queue (transaction_id ASC);
PRAGMA legacy_alter_table = OFF;
)"},
}};

// Created in dependency order: v_transactions reads the two views before it. Its sums work on
// signed rows: an account that spends a note of 100, gets 30 back as change and pays 60 with a fee
// of 10 has rows of -100 and +30, so its delta is -70, with 100 spent, 30 received and one sent
// note. The notes part uses UNION, which drops equal rows, so id_within_pool_table must stay in
// it: without it two received notes of 5 in one transaction could fold into one. Pool codes must
// match those stored in sent_notes.output_pool, or the joins find nothing.
constexpr std::string_view kAccountDeleteCascadeViews = R"(
DROP VIEW v_received_outputs;
CREATE VIEW v_received_outputs AS
SELECT rn.id AS id_within_pool_table,
       rn.transaction_id AS transaction_id,
       2 AS pool,
       rn.output_index AS output_index,
       rn.account_id AS account_id,
       rn.value AS value,
       rn.is_change AS is_change,
       rn.memo AS memo,
       sent_notes.id AS sent_note_id,
       rn.address_id AS address_id
FROM velmont_received_notes rn
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (rn.transaction_id, 2, rn.output_index)
UNION
SELECT rn.id AS id_within_pool_table,
       rn.transaction_id AS transaction_id,
       3 AS pool,
       rn.action_index AS output_index,
       rn.account_id AS account_id,
       rn.value AS value,
       rn.is_change AS is_change,
       rn.memo AS memo,
       sent_notes.id AS sent_note_id,
       rn.address_id AS address_id
FROM tesmara_received_notes rn
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (rn.transaction_id, 3, rn.action_index)
UNION
SELECT u.id AS id_within_pool_table,
       u.transaction_id AS transaction_id,
       0 AS pool,
       u.output_index AS output_index,
       u.account_id AS account_id,
       u.value_drib AS value,
       0 AS is_change,
       NULL AS memo,
       sent_notes.id AS sent_note_id,
       u.address_id AS address_id
FROM transparent_received_outputs u
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (u.transaction_id, 0, u.output_index);

DROP VIEW v_received_output_spends;
CREATE VIEW v_received_output_spends AS
SELECT 2 AS pool,
       s.velmont_received_note_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM velmont_received_note_spends s
JOIN velmont_received_notes rn ON rn.id = s.velmont_received_note_id
UNION
SELECT 3 AS pool,
       s.tesmara_received_note_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM tesmara_received_note_spends s
JOIN tesmara_received_notes rn ON rn.id = s.tesmara_received_note_id
UNION
SELECT 0 AS pool,
       s.transparent_received_output_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM transparent_received_output_spends s
JOIN transparent_received_outputs rn ON rn.id = s.transparent_received_output_id;

DROP VIEW v_transactions;
CREATE VIEW v_transactions AS
WITH
notes AS (
    SELECT ro.account_id AS account_id,
           ro.transaction_id AS transaction_id,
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
    UNION
    SELECT ro.account_id AS account_id,
           ros.transaction_id AS transaction_id,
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
),
sent_note_counts AS (
    SELECT sent_notes.from_account_id AS account_id,
           sent_notes.transaction_id AS transaction_id,
           COUNT(DISTINCT sent_notes.id) AS sent_notes,
           SUM(
               CASE WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6' OR ro.transaction_id IS NOT NULL)
                   THEN 0 ELSE 1 END
           ) AS memo_count
    FROM sent_notes
    LEFT JOIN v_received_outputs ro ON sent_notes.id = ro.sent_note_id
    WHERE COALESCE(ro.is_change, 0) = 0
    GROUP BY sent_notes.from_account_id, sent_notes.transaction_id
),
blocks_max_height AS (
    SELECT MAX(blocks.height) AS max_height FROM blocks
)
SELECT accounts.uuid AS account_uuid,
       transactions.mined_height AS mined_height,
       transactions.txid AS txid,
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
JOIN accounts ON accounts.id = notes.account_id
JOIN transactions ON transactions.id_tx = notes.transaction_id
LEFT JOIN blocks_max_height
LEFT JOIN blocks ON blocks.height = transactions.mined_height
LEFT JOIN sent_note_counts
     ON sent_note_counts.account_id = notes.account_id
    AND sent_note_counts.transaction_id = notes.transaction_id
GROUP BY notes.account_id, notes.transaction_id;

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
    JOIN transactions ON transactions.id_tx = sent_notes.transaction_id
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

DROP VIEW v_address_uses;
CREATE VIEW v_address_uses AS
SELECT rn.address_id AS address_id,
       rn.account_id AS account_id,
       rn.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM tesmara_received_notes rn
JOIN addresses a ON a.id = rn.address_id
JOIN transactions t ON t.id_tx = rn.transaction_id
UNION
SELECT rn.address_id AS address_id,
       rn.account_id AS account_id,
       rn.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM velmont_received_notes rn
JOIN addresses a ON a.id = rn.address_id
JOIN transactions t ON t.id_tx = rn.transaction_id
UNION
SELECT u.address_id AS address_id,
       u.account_id AS account_id,
       u.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM transparent_received_outputs u
JOIN addresses a ON a.id = u.address_id
JOIN transactions t ON t.id_tx = u.transaction_id;
)";

// After this step, deleting an accounts row reaches its addresses and received notes directly and
// the spend rows through those notes, provided foreign key enforcement is on at the time of the
// delete. Suppose account 1 paid account 2: deleting 2 sets to_account_id to NULL and keeps the
// sent note, while deleting 1 removes it. Rows of transactions are not removed by any of these
// keys. The spend map and the two queues refer to a transaction and not to an account, so their
// rows stay until that transaction is deleted; a retrieval request with no dependent transaction
// is not tied to either.
class AccountDeleteCascadeMigration final : public BasicMigration {
 public:
  // The set names the migrations that have to come before this one. The dependency matters because
  // the batches are written for one exact table layout, and the views read columns such as
  // transactions.trust_status that must already exist. A later migration that adds a column to one
  // of the rebuilt tables has to depend on this one: if it ran first, SELECT * would return one
  // value more than the new table has columns and the copy would fail.
  AccountDeleteCascadeMigration()
      : BasicMigration(ids::account_deletion_cascades,
                       {ids::retrieval_request_expiry, ids::dravod_import_key_material,
                        ids::spends_with_account, ids::tx_outputs_addresses, ids::transaction_trust_status},
                       "Adds `ON DELETE CASCADE` to foreign keys to support account deletion.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // SELECT * copies by position, so a new definition must keep the old number and order of
    // columns. A different number is an error, but two swapped columns would be filled with each
    // other's values unless a constraint objects. Existing rows are checked against the new
    // constraints as they are copied. In addresses, a row with a cached transparent address needs
    // exactly one of child index and imported key: index 5 without a key compares 0 == 0 and
    // passes, while neither gives 1 == 0 and stops the migration. NULLs are distinct in UNIQUE, so
    // an account may hold several rows without a diversifier index.
    for (const auto& rebuild : kAccountDeleteCascadeRebuilds) {
      // Logged before the batch runs, so after a failure the last such message names the table at
      // fault.
      platform::log::debug(kAccountDeleteCascadeTarget, "Rebuilding table with cascading deletes",
                           {{"table", rebuild.table}});
      // The first failing batch ends the migration and its error goes up unchanged. Tables earlier
      // in the array are already rebuilt by then and nothing here undoes them: a failure at
      // sent_notes leaves the eight batches before it applied within the transaction. Whoever owns
      // the transaction must roll it back and not commit after an error.
      if (auto r = fixed_batch::run(tx, rebuild.sql); !r) return r;
    }
    // Runs after the last rebuild because the new view text uses the column names of the rebuilt
    // tables. Until then the old views may not match the tables, so nothing in the loop should
    // read through a view. DROP VIEW has no IF EXISTS, so a missing view is an error. In
    // v_tx_outputs an output the wallet both sent and received arrives as two rows and leaves as
    // one: if account A pays 5 to account B, (A, B, 5) and (A, NULL, 5) group into (A, B, 5), as
    // MAX skips NULL.
    return fixed_batch::run_phase(tx, kAccountDeleteCascadeTarget, "Replacing the output and transaction views",
                                  kAccountDeleteCascadeViews);
  }
};

}  // namespace

// The context is ignored: the rebuild works on SQL text alone and takes neither network nor seed
// from it. The class is local to this file, so this function is the way for other code to get an
// instance, which the caller then owns.
std::unique_ptr<SchemaMigration> make_account_deletion_cascades(const MigrationContext&) {
  return std::make_unique<AccountDeleteCascadeMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
