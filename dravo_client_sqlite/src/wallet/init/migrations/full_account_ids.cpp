// Accounts become rows of their own (kind, seed fingerprint, account index, UIVK, key item caches and
// birthday tree sizes); every table names its account by row id, spend marks move into junction
// tables and the unused witness table goes.
#include <string>

#include "dravo_keys/unified_keys.hpp"
#include "drp32/drp32.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Converts the accounts first and the tables around them second. If there are accounts, the seed
// is required: each stored viewing key is checked against one derived from the seed before its row
// is written to accounts_new. One SQL batch then swaps that table in and rebuilds the dependents,
// and a last batch recreates the two transaction views over the new columns. The conversion keeps
// the old account number as the new row id, which is what lets the rebuild copy account references
// unchanged. The steps must run in this order, since each reads what the one before left behind.
constexpr std::string_view kFullAccountIdsTarget = "dravo_client_sqlite::wallet::init::migrations::full_account_ids";

// This number is written into the rows and into the table's CHECK text, so changing it would
// change the meaning of databases already migrated. The conversion below writes this kind only.
constexpr int kDerived = 0;
// Marks accounts without a seed fingerprint or account index. It appears here just in the CHECK,
// which lets such a row go without a full viewing key.
constexpr int kImported = 1;

// Builds the DDL at run time so that the two kind numbers come from the constants. The CHECK ties
// the kind to the columns: a row of kind 0 needs a fingerprint, an index and a UFVK, while a row
// of kind 1 must have neither fingerprint nor index. Many rows of kind 1 can still exist under the
// unique hd_account index, because SQLite counts NULLs as distinct. The uivk column is required
// for both kinds, so it also guards against storing the same account twice.
std::string accounts_new_ddl() {
  const std::string d = std::to_string(kDerived);
  const std::string i = std::to_string(kImported);
  return "CREATE TABLE accounts_new (\n"
         "    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
         "    account_kind INTEGER NOT NULL DEFAULT " + d + ",\n"
         "    hd_seed_fingerprint BLOB,\n"
         "    hd_account_index INTEGER,\n"
         "    ufvk TEXT,\n"
         "    uivk TEXT NOT NULL,\n"
         "    tesmara_fvk_item_cache BLOB,\n"
         "    velmont_fvk_item_cache BLOB,\n"
         "    p2pkh_fvk_item_cache BLOB,\n"
         "    birthday_height INTEGER NOT NULL,\n"
         "    birthday_velmont_tree_size INTEGER,\n"
         "    birthday_tesmara_tree_size INTEGER,\n"
         "    recover_until_height INTEGER,\n"
         "    CHECK (\n"
         "        (\n"
         "            account_kind = " + d + "\n"
         "            AND hd_seed_fingerprint IS NOT NULL\n"
         "            AND hd_account_index IS NOT NULL\n"
         "            AND ufvk IS NOT NULL\n"
         "        )\n"
         "        OR\n"
         "        (\n"
         "            account_kind = " + i + "\n"
         "            AND hd_seed_fingerprint IS NULL\n"
         "            AND hd_account_index IS NULL\n"
         "        )\n"
         "    )\n"
         ");\n"
         "CREATE UNIQUE INDEX hd_account ON accounts_new (hd_seed_fingerprint, hd_account_index);\n"
         "CREATE UNIQUE INDEX accounts_uivk ON accounts_new (uivk);\n"
         "CREATE UNIQUE INDEX accounts_ufvk ON accounts_new (ufvk);";
}

// Each table is created under a temporary name, filled, and renamed after the old one is dropped.
// Spend marks are copied out before the table holding them goes. The new foreign keys already use
// the final names, and legacy_alter_table keeps the renames from altering them or tripping over
// views that are out of date for now. The batch needs foreign key enforcement to be off: parents
// are dropped while children refer to them, and spend rows are inserted before the parent's id
// column exists under its final name.
constexpr std::string_view kFullAccountIdsRebuilds =
    "PRAGMA legacy_alter_table = ON;\n"
    "DROP TABLE accounts;\n"
    "ALTER TABLE accounts_new RENAME TO accounts;\n"
    // addresses
    "CREATE TABLE addresses_new (\n"
    "    account_id INTEGER NOT NULL,\n"
    "    diversifier_index_be BLOB NOT NULL,\n"
    "    address TEXT NOT NULL,\n"
    "    cached_transparent_receiver_address TEXT,\n"
    "    FOREIGN KEY (account_id) REFERENCES accounts(id),\n"
    "    CONSTRAINT diversification UNIQUE (account_id, diversifier_index_be)\n"
    ");\n"
    "CREATE INDEX addresses_accounts ON addresses_new (account_id ASC);\n"
    "INSERT INTO addresses_new (account_id, diversifier_index_be, address, cached_transparent_receiver_address)\n"
    "SELECT account, diversifier_index_be, address, cached_transparent_receiver_address FROM addresses;\n"
    "DROP TABLE addresses;\n"
    "ALTER TABLE addresses_new RENAME TO addresses;\n"
    // velmont_received_notes
    "CREATE TABLE velmont_received_notes_new (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    tx INTEGER NOT NULL,\n"
    "    output_index INTEGER NOT NULL,\n"
    "    account_id INTEGER NOT NULL,\n"
    "    diversifier BLOB NOT NULL,\n"
    "    value INTEGER NOT NULL,\n"
    "    rcm BLOB NOT NULL,\n"
    "    nf BLOB UNIQUE,\n"
    "    is_change INTEGER NOT NULL,\n"
    "    memo BLOB,\n"
    "    commitment_tree_position INTEGER,\n"
    "    recipient_key_scope INTEGER,\n"
    "    FOREIGN KEY (tx) REFERENCES transactions(id_tx),\n"
    "    FOREIGN KEY (account_id) REFERENCES accounts(id),\n"
    "    CONSTRAINT tx_output UNIQUE (tx, output_index)\n"
    ");\n"
    "CREATE INDEX velmont_received_notes_account ON velmont_received_notes_new (account_id ASC);\n"
    "CREATE INDEX velmont_received_notes_tx ON velmont_received_notes_new (tx ASC);\n"
    "CREATE TABLE velmont_received_note_spends (\n"
    "    velmont_received_note_id INTEGER NOT NULL,\n"
    "    transaction_id INTEGER NOT NULL,\n"
    "    FOREIGN KEY (velmont_received_note_id)\n"
    "        REFERENCES velmont_received_notes(id)\n"
    "        ON DELETE CASCADE,\n"
    "    FOREIGN KEY (transaction_id)\n"
    "        -- We do not delete transactions, so this does not cascade\n"
    "        REFERENCES transactions(id_tx),\n"
    "    UNIQUE (velmont_received_note_id, transaction_id)\n"
    ");\n"
    "INSERT INTO velmont_received_note_spends (velmont_received_note_id, transaction_id)\n"
    "SELECT id_note, spent FROM velmont_received_notes WHERE spent IS NOT NULL;\n"
    "INSERT INTO velmont_received_notes_new (\n"
    "    id, tx, output_index, account_id, diversifier, value, rcm, nf, is_change, memo,\n"
    "    commitment_tree_position, recipient_key_scope\n"
    ")\n"
    "SELECT\n"
    "    id_note, tx, output_index, account, diversifier, value, rcm, nf, is_change, memo,\n"
    "    commitment_tree_position, recipient_key_scope\n"
    "FROM velmont_received_notes;\n"
    "DROP TABLE velmont_received_notes;\n"
    "ALTER TABLE velmont_received_notes_new RENAME TO velmont_received_notes;\n"
    // sent_notes
    "CREATE TABLE sent_notes_new (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    tx INTEGER NOT NULL,\n"
    "    output_pool INTEGER NOT NULL,\n"
    "    output_index INTEGER NOT NULL,\n"
    "    from_account_id INTEGER NOT NULL,\n"
    "    to_address TEXT,\n"
    "    to_account_id INTEGER,\n"
    "    value INTEGER NOT NULL,\n"
    "    memo BLOB,\n"
    "    FOREIGN KEY (tx) REFERENCES transactions(id_tx),\n"
    "    FOREIGN KEY (from_account_id) REFERENCES accounts(id),\n"
    "    FOREIGN KEY (to_account_id) REFERENCES accounts(id),\n"
    "    CONSTRAINT tx_output UNIQUE (tx, output_pool, output_index),\n"
    "    CONSTRAINT note_recipient CHECK (\n"
    "        (to_address IS NOT NULL) OR (to_account_id IS NOT NULL)\n"
    "    )\n"
    ");\n"
    "CREATE INDEX sent_notes_tx ON sent_notes_new (tx);\n"
    "CREATE INDEX sent_notes_from_account ON sent_notes_new (from_account_id);\n"
    "CREATE INDEX sent_notes_to_account ON sent_notes_new (to_account_id);\n"
    "INSERT INTO sent_notes_new (id, tx, output_pool, output_index, from_account_id, to_address, to_account_id, "
    "value, memo)\n"
    "SELECT id_note, tx, output_pool, output_index, from_account, to_address, to_account, value, memo\n"
    "FROM sent_notes;\n"
    "DROP TABLE sent_notes;\n"
    "ALTER TABLE sent_notes_new RENAME TO sent_notes;\n"
    "DROP TABLE velmont_witnesses;\n"
    // utxos
    "CREATE TABLE utxos_new (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    received_by_account_id INTEGER NOT NULL,\n"
    "    address TEXT NOT NULL,\n"
    "    prevout_txid BLOB NOT NULL,\n"
    "    prevout_idx INTEGER NOT NULL,\n"
    "    script BLOB NOT NULL,\n"
    "    value_drib INTEGER NOT NULL,\n"
    "    height INTEGER NOT NULL,\n"
    "    FOREIGN KEY (received_by_account_id) REFERENCES accounts(id),\n"
    "    CONSTRAINT tx_outpoint UNIQUE (prevout_txid, prevout_idx)\n"
    ");\n"
    "CREATE INDEX utxos_received_by_account ON utxos_new (received_by_account_id);\n"
    "INSERT INTO utxos_new (id, received_by_account_id, address, prevout_txid, prevout_idx, script, value_drib, "
    "height)\n"
    "SELECT id_utxo, received_by_account, address, prevout_txid, prevout_idx, script, value_drib, height\n"
    "FROM utxos;\n"
    "CREATE TABLE transparent_received_output_spends (\n"
    "    transparent_received_output_id INTEGER NOT NULL,\n"
    "    transaction_id INTEGER NOT NULL,\n"
    "    FOREIGN KEY (transparent_received_output_id)\n"
    "        REFERENCES utxos(id)\n"
    "        ON DELETE CASCADE,\n"
    "    FOREIGN KEY (transaction_id)\n"
    "        -- We do not delete transactions, so this does not cascade\n"
    "        REFERENCES transactions(id_tx),\n"
    "    UNIQUE (transparent_received_output_id, transaction_id)\n"
    ");\n"
    "INSERT INTO transparent_received_output_spends (transparent_received_output_id, transaction_id)\n"
    "SELECT id_utxo, spent_in_tx FROM utxos WHERE spent_in_tx IS NOT NULL;\n"
    "DROP TABLE utxos;\n"
    "ALTER TABLE utxos_new RENAME TO utxos;\n"
    "PRAGMA legacy_alter_table = OFF;";

// In v_transactions, received notes count as plus and spent ones as minus, so spending a note of
// 10 with 7 back as change gives a delta of -3. The id column keeps equal notes apart under UNION.
// The sent counts are joined to every note row of a group, hence MAX: with 2 sent notes and 3 note
// rows, SUM would give 6. A sent memo is not counted if the wallet also received that output, as
// the received side counts it. An expiry height of 0 does not make a transaction expired.
constexpr std::string_view kFullAccountIdsViews =
    "DROP VIEW v_transactions;\n"
    "CREATE VIEW v_transactions AS\n"
    "WITH\n"
    "notes AS (\n"
    "    SELECT\n"
    "        velmont_received_notes.id AS id,\n"
    "        velmont_received_notes.account_id AS account_id,\n"
    "        transactions.block AS block,\n"
    "        transactions.txid AS txid,\n"
    "        2 AS pool,\n"
    "        velmont_received_notes.value AS value,\n"
    "        CASE\n"
    "            WHEN velmont_received_notes.is_change THEN 1\n"
    "            ELSE 0\n"
    "        END AS is_change,\n"
    "        CASE\n"
    "            WHEN velmont_received_notes.is_change THEN 0\n"
    "            ELSE 1\n"
    "        END AS received_count,\n"
    "        CASE\n"
    "            WHEN (velmont_received_notes.memo IS NULL OR velmont_received_notes.memo = X'F6')\n"
    "                THEN 0\n"
    "            ELSE 1\n"
    "        END AS memo_present\n"
    "    FROM velmont_received_notes\n"
    "    JOIN transactions\n"
    "        ON transactions.id_tx = velmont_received_notes.tx\n"
    "    UNION\n"
    "    SELECT\n"
    "        utxos.id AS id,\n"
    "        utxos.received_by_account_id AS account_id,\n"
    "        utxos.height AS block,\n"
    "        utxos.prevout_txid AS txid,\n"
    "        0 AS pool,\n"
    "        utxos.value_drib AS value,\n"
    "        0 AS is_change,\n"
    "        1 AS received_count,\n"
    "        0 AS memo_present\n"
    "    FROM utxos\n"
    "    UNION\n"
    "    SELECT\n"
    "        velmont_received_notes.id AS id,\n"
    "        velmont_received_notes.account_id AS account_id,\n"
    "        transactions.block AS block,\n"
    "        transactions.txid AS txid,\n"
    "        2 AS pool,\n"
    "        -velmont_received_notes.value AS value,\n"
    "        0 AS is_change,\n"
    "        0 AS received_count,\n"
    "        0 AS memo_present\n"
    "    FROM velmont_received_notes\n"
    "    JOIN velmont_received_note_spends\n"
    "        ON velmont_received_note_id = velmont_received_notes.id\n"
    "    JOIN transactions\n"
    "        ON transactions.id_tx = velmont_received_note_spends.transaction_id\n"
    "    UNION\n"
    "    SELECT\n"
    "        utxos.id AS id,\n"
    "        utxos.received_by_account_id AS account_id,\n"
    "        transactions.block AS block,\n"
    "        transactions.txid AS txid,\n"
    "        0 AS pool,\n"
    "        -utxos.value_drib AS value,\n"
    "        0 AS is_change,\n"
    "        0 AS received_count,\n"
    "        0 AS memo_present\n"
    "    FROM utxos\n"
    "    JOIN transparent_received_output_spends\n"
    "        ON transparent_received_output_id = utxos.id\n"
    "    JOIN transactions\n"
    "        ON transactions.id_tx = transparent_received_output_spends.transaction_id\n"
    "),\n"
    "sent_note_counts AS (\n"
    "    SELECT\n"
    "        sent_notes.from_account_id AS account_id,\n"
    "        transactions.txid AS txid,\n"
    "        COUNT(DISTINCT sent_notes.id) AS sent_notes,\n"
    "        SUM(\n"
    "            CASE\n"
    "                WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6' OR velmont_received_notes.tx IS NOT "
    "NULL)\n"
    "                    THEN 0\n"
    "                ELSE 1\n"
    "            END\n"
    "        ) AS memo_count\n"
    "    FROM sent_notes\n"
    "    JOIN transactions\n"
    "        ON transactions.id_tx = sent_notes.tx\n"
    "    LEFT JOIN velmont_received_notes\n"
    "        ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =\n"
    "           (velmont_received_notes.tx, 2, velmont_received_notes.output_index)\n"
    "    WHERE COALESCE(velmont_received_notes.is_change, 0) = 0\n"
    "    GROUP BY account_id, txid\n"
    "),\n"
    "blocks_max_height AS (\n"
    "    SELECT MAX(blocks.height) AS max_height FROM blocks\n"
    ")\n"
    "SELECT\n"
    "    notes.account_id AS account_id,\n"
    "    notes.block AS mined_height,\n"
    "    notes.txid AS txid,\n"
    "    transactions.tx_index AS tx_index,\n"
    "    transactions.expiry_height AS expiry_height,\n"
    "    transactions.raw AS raw,\n"
    "    SUM(notes.value) AS account_balance_delta,\n"
    "    transactions.fee AS fee_paid,\n"
    "    SUM(notes.is_change) > 0 AS has_change,\n"
    "    MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,\n"
    "    SUM(notes.received_count) AS received_note_count,\n"
    "    SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,\n"
    "    blocks.time AS block_time,\n"
    "    (\n"
    "        blocks.height IS NULL\n"
    "        AND transactions.expiry_height BETWEEN 1 AND blocks_max_height.max_height\n"
    "    ) AS expired_unmined\n"
    "FROM notes\n"
    "LEFT JOIN transactions\n"
    "    ON notes.txid = transactions.txid\n"
    "JOIN blocks_max_height\n"
    "LEFT JOIN blocks ON blocks.height = notes.block\n"
    "LEFT JOIN sent_note_counts\n"
    "    ON sent_note_counts.account_id = notes.account_id\n"
    "    AND sent_note_counts.txid = notes.txid\n"
    "GROUP BY notes.account_id, notes.txid;\n"
    "DROP VIEW v_tx_outputs;\n"
    "CREATE VIEW v_tx_outputs AS\n"
    "SELECT\n"
    "    transactions.txid AS txid,\n"
    "    2 AS output_pool,\n"
    "    velmont_received_notes.output_index AS output_index,\n"
    "    sent_notes.from_account_id AS from_account_id,\n"
    "    velmont_received_notes.account_id AS to_account_id,\n"
    "    NULL AS to_address,\n"
    "    velmont_received_notes.value AS value,\n"
    "    velmont_received_notes.is_change AS is_change,\n"
    "    velmont_received_notes.memo AS memo\n"
    "FROM velmont_received_notes\n"
    "JOIN transactions\n"
    "    ON transactions.id_tx = velmont_received_notes.tx\n"
    "LEFT JOIN sent_notes\n"
    "    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =\n"
    "       (velmont_received_notes.tx, 2, velmont_received_notes.output_index)\n"
    "UNION\n"
    "SELECT\n"
    "    utxos.prevout_txid AS txid,\n"
    "    0 AS output_pool,\n"
    "    utxos.prevout_idx AS output_index,\n"
    "    NULL AS from_account_id,\n"
    "    utxos.received_by_account_id AS to_account_id,\n"
    "    utxos.address AS to_address,\n"
    "    utxos.value_drib AS value,\n"
    "    0 AS is_change,\n"
    "    NULL AS memo\n"
    "FROM utxos\n"
    "UNION\n"
    "SELECT\n"
    "    transactions.txid AS txid,\n"
    "    sent_notes.output_pool AS output_pool,\n"
    "    sent_notes.output_index AS output_index,\n"
    "    sent_notes.from_account_id AS from_account_id,\n"
    "    velmont_received_notes.account_id AS to_account_id,\n"
    "    sent_notes.to_address AS to_address,\n"
    "    sent_notes.value AS value,\n"
    "    0 AS is_change,\n"
    "    sent_notes.memo AS memo\n"
    "FROM sent_notes\n"
    "JOIN transactions\n"
    "    ON transactions.id_tx = sent_notes.tx\n"
    "LEFT JOIN velmont_received_notes\n"
    "    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =\n"
    "       (velmont_received_notes.tx, 2, velmont_received_notes.output_index)\n"
    "WHERE COALESCE(velmont_received_notes.is_change, 0) = 0;";

// Whether any account row exists: only then does the rewrite need the seed.
sql::SqlResult<bool> has_accounts(sql::Connection& c) {
  // Counts the old table, which still holds the rows at this point; accounts_new has just been
  // created and is empty.
  BRELM_TRY(count, c.query_value<std::int64_t>("SELECT COUNT(*) FROM accounts"));
  return count != 0;
}

// The sizes are kept as a pair, so the new account row gets both or neither.
struct BirthdayTreeSizes {
  std::uint32_t velmont = 0;
  std::uint32_t tesmara = 0;
};

// The two pools' tree sizes before the birthday block; none when the block is not stored or either size
// is unknown.
sql::SqlResult<std::optional<BirthdayTreeSizes>> birthday_tree_sizes(sql::Connection& c, std::uint32_t birthday_height) {
  // Separate optionals tell a NULL column apart from a missing block row, which the outer optional
  // stands for.
  struct Sizes {
    std::optional<std::uint32_t> velmont, tesmara;
  };
  // The stored size includes the block's own outputs, so subtracting them gives the size before
  // it. A tree of 1200 after a block with 15 outputs had 1185 before. In SQL a NULL on either side
  // of the subtraction makes the result NULL.
  BRELM_TRY(sizes, c.query_optional<Sizes>(
                       "SELECT velmont_commitment_tree_size - velmont_output_count, "
                       "tesmara_commitment_tree_size - tesmara_action_count "
                       "FROM blocks WHERE height = :birthday_height",
                       {{":birthday_height", birthday_height}}, [](const sql::Row& r) -> sql::SqlResult<Sizes> {
                         BRELM_TRY(v, r.get<std::optional<std::uint32_t>>(0));
                         BRELM_TRY(t, r.get<std::optional<std::uint32_t>>(1));
                         return Sizes{v, t};
                       }));
  // A missing block, an unknown Velmont size and an unknown Tesmara size are treated alike. None
  // of them is an error, as the birthday size columns may be NULL.
  if (!sizes || !sizes->velmont || !sizes->tesmara) return std::optional<BirthdayTreeSizes>();
  return std::optional<BirthdayTreeSizes>(BirthdayTreeSizes{*sizes->velmont, *sizes->tesmara});
}

// Containment is tested in both directions because one direction alone would accept a key that has
// an extra item. The data kept for unrecognised items is compared separately.
bool same_ufvk(const dravo_keys::UnifiedFullViewingKey& a, const dravo_keys::UnifiedFullViewingKey& b) {
  return dravo_keys::ufvk_contains(a, b) && dravo_keys::ufvk_contains(b, a) && a.unknown_data == b.unknown_data;
}

// The first revision first; the later one only when the key does not fit the first.
platform::Result<std::string, MigrationError> encode_uivk_any_revision(
    const dravo_keys::UnifiedIncomingViewingKey& uivk, const dravo_protocol::WalletNetwork& network) {
  auto r0 = dravo_keys::encode_uivk_for_network(uivk, network, dravo_address::Revision::R0);
  if (r0) return std::move(r0).value();
  // If this revision fails as well, its error is the one passed on; the first attempt's error is
  // dropped.
  auto r2 = dravo_keys::encode_uivk_for_network(uivk, network, dravo_address::Revision::R2);
  if (r2) return std::move(r2).value();
  return platform::err(MigrationError::other(std::make_shared<const WalletStoreError>(
      WalletStoreError::unified_encoding(r2.error().message(), r2.error().debug()))));
}

// The part of an old accounts row that the conversion carries over. The account number serves
// twice, as the new row id and as the account index under the seed.
struct StoredAccount {
  std::uint32_t account = 0;
  std::uint32_t birthday_height = 0;
  std::optional<std::uint32_t> recover_until_height;
  std::string ufvk;
};

// Holds the network, needed to parse and encode keys, and a seed that may be absent. Whether the
// seed is needed can be known only once up has looked at the accounts table.
class FullAccountIdsMigration final : public BasicMigration {
 public:
  FullAccountIdsMigration(dravo_protocol::WalletNetwork network, SeedHolder seed)
      : BasicMigration(ids::full_account_ids,
                       {ids::receiving_key_scopes, ids::add_account_birthdays, ids::equal_value_notes_fix,
                        ids::wallet_summary_support},
                       "Replaces the `account` column in the `accounts` table with columns to support all kinds of\n"
                       "         account and key types."),
        network_(network),
        seed_(std::move(seed)) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kFullAccountIdsTarget, "Creating the new accounts table");
    // The new table is made next to the old one, so rows can be read from accounts and written to
    // accounts_new in the same loop.
    BRELM_TRY_VOID(c.execute_batch(accounts_new_ddl()));

    BRELM_TRY(any_accounts, has_accounts(c));
    if (any_accounts) {
      // The test sits inside the accounts branch so that a wallet without accounts can migrate
      // with no seed at all.
      if (!seed_) return platform::err(MigrationError::seed_required());
      const auto seed = seed_->span();
      // The runner refuses seeds outside 32..252 bytes before any migration runs; handed one directly,
      // such a seed derives no account, so it is not this wallet's.
      const auto fingerprint = drp32::seed_fingerprint_from_seed(seed);
      if (!fingerprint) return platform::err(MigrationError::seed_not_relevant());

      // Columns are looked up by name, so the conversion does not depend on the order in which
      // earlier migrations left them. The statement ends with this block, before the rebuild drops
      // the table it reads.
      BRELM_TRY(select, c.prepare("SELECT * FROM accounts"));
      int account_col = -1, birthday_col = -1, recover_col = -1, ufvk_col = -1;
      for (int i = 0; i < select.column_count(); ++i) {
        const auto name = select.column_name(i);
        if (name == "account") account_col = i;
        if (name == "birthday_height") birthday_col = i;
        if (name == "recover_until_height") recover_col = i;
        if (name == "ufvk") ufvk_col = i;
      }
      // A column still at -1 was not found. This is checked before the first row is read, so a
      // table of the wrong shape is refused even if its rows would be fine.
      if (account_col < 0 || birthday_col < 0 || recover_col < 0 || ufvk_col < 0)
        return platform::err(MigrationError(sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex)));

      // Decides how a mismatch is reported. Until one account has matched, the likely cause is the
      // wrong seed; after that the seed is known to belong here, so the stored data must be at
      // fault. If account 0 fails, the result is seed_not_relevant; if account 0 passes and
      // account 1 fails, it is corrupted_data.
      bool seed_is_relevant = false;
      for (;;) {
        BRELM_TRY(more, select.step());
        if (!more) break;
        const sql::Row r = select.row();
        BRELM_TRY(account, r.get<std::uint32_t>(account_col));
        BRELM_TRY(birthday, r.get<std::uint32_t>(birthday_col));
        BRELM_TRY(recover, r.get<std::optional<std::uint32_t>>(recover_col));
        BRELM_TRY(ufvk_text, r.get<std::string>(ufvk_col));
        const StoredAccount a{account, birthday, recover, std::move(ufvk_text)};
        // Parsed first, because the comparison, the incoming key and the caches below are taken
        // from this decoded form.
        auto ufvk = dravo_keys::parse_ufvk_for_network(network_, a.ufvk);
        if (!ufvk) return platform::err(MigrationError::corrupted_data("Bad UFVK"));
        // Account indices are used as hardened child numbers, which leaves 31 bits: 2147483647
        // passes and 2147483648 is refused. The test comes before derivation, so such an index is
        // reported as bad data and not as an unsuitable seed.
        if (a.account >= (std::uint32_t{1} << 31))
          return platform::err(MigrationError::corrupted_data("Bad account index"));
        {
          // The spending key lives only in this scope; its secret parts wipe themselves.
          auto usk = dravo_keys::usk_from_seed(network_, seed, a.account);
          // A failed derivation and a key that differs follow the same rule, set by
          // seed_is_relevant.
          if (!usk) {
            if (seed_is_relevant)
              return platform::err(MigrationError::corrupted_data("Unable to derive spending key from seed."));
            return platform::err(MigrationError::seed_not_relevant());
          }
          const auto derived = dravo_keys::usk_to_ufvk(usk.value());
          // Proves that the seed and account number produce the stored key, before the fingerprint
          // is recorded as that account's origin. A key that holds fewer items than the derived
          // one does not pass.
          if (!same_ufvk(derived, ufvk.value())) {
            if (seed_is_relevant)
              return platform::err(MigrationError::corrupted_data("UFVK does not match expected value."));
            return platform::err(MigrationError::seed_not_relevant());
          }
        }
        // Computed from the stored key, which by now equals the derived one. The column is NOT
        // NULL, so an encoding failure stops the migration.
        BRELM_TRY(uivk, encode_uivk_any_revision(dravo_keys::ufvk_to_uivk(ufvk.value()), network_));
        // A part missing from the viewing key leaves its cache empty, and that is stored as NULL.
        std::optional<sql::Blob> tesmara_cache, velmont_cache, p2pkh_cache;
        if (ufvk->tesmara) {
          const auto b = tesmara::tesmara_fvk_to_bytes(*ufvk->tesmara);
          tesmara_cache = sql::Blob(b.begin(), b.end());
        }
        if (ufvk->velmont) {
          const auto b = velmont_crypto::velmont_dfvk_to_bytes(*ufvk->velmont);
          velmont_cache = sql::Blob(b.begin(), b.end());
        }
        // The transparent part is a variant, and a cache is written only when it holds an account
        // public key.
        if (const auto* t = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk->transparent)) {
          const auto b = t->to_bytes();
          p2pkh_cache = sql::Blob(b.begin(), b.end());
        }

        BRELM_TRY(sizes, birthday_tree_sizes(c, a.birthday_height));
        // Both remain empty when the lookup finds no usable sizes, so the account is still
        // converted, just without its starting tree sizes.
        std::optional<std::uint32_t> birthday_velmont, birthday_tesmara;
        if (sizes) {
          birthday_velmont = sizes->velmont;
          birthday_tesmara = sizes->tesmara;
        }

        platform::log::trace(kFullAccountIdsTarget, "Converting account", {{"account", a.account}});
        // The old account number goes in as id and as hd_account_index, so a note that named
        // account 2 still finds its account at id 2 after the rebuild. The ufvk text is stored
        // exactly as it was read and not encoded again. Two old accounts with the same viewing key
        // would break the unique indexes and end the migration here.
        BRELM_TRY_VOID(c.execute(
            "INSERT INTO accounts_new (id, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, "
            "tesmara_fvk_item_cache, velmont_fvk_item_cache, p2pkh_fvk_item_cache, birthday_height, "
            "birthday_velmont_tree_size, birthday_tesmara_tree_size, recover_until_height) "
            "VALUES (:account_id, :account_kind, :seed_id, :account_index, :ufvk, :uivk, :tesmara_fvk_item_cache, "
            ":velmont_fvk_item_cache, :p2pkh_fvk_item_cache, :birthday_height, :birthday_velmont_tree_size, "
            ":birthday_tesmara_tree_size, :recover_until_height)",
            {{":account_id", a.account},
             {":account_kind", std::int64_t{kDerived}},
             {":seed_id", fingerprint->bytes},
             {":account_index", a.account},
             {":ufvk", a.ufvk},
             {":uivk", uivk},
             {":tesmara_fvk_item_cache", tesmara_cache},
             {":velmont_fvk_item_cache", velmont_cache},
             {":p2pkh_fvk_item_cache", p2pkh_cache},
             {":birthday_height", a.birthday_height},
             {":birthday_velmont_tree_size", birthday_velmont},
             {":birthday_tesmara_tree_size", birthday_tesmara},
             {":recover_until_height", a.recover_until_height}}));
        // Set at the end of the round, once the key has matched and the row is in.
        seed_is_relevant = true;
      }
    }

    platform::log::debug(kFullAccountIdsTarget, "Rebuilding the tables that refer to accounts");
    // Runs for a wallet without accounts too, as the schema has to change either way. The copies
    // into dependent tables rely on the ids inserted above.
    BRELM_TRY_VOID(c.execute_batch(kFullAccountIdsRebuilds));
    platform::log::debug(kFullAccountIdsTarget, "Replacing the transaction views");
    // The views come last because they name columns and spend tables that the rebuild has just
    // created. In v_tx_outputs, change is listed through the received notes and filtered out of
    // the sent branch, so one change output does not appear twice.
    BRELM_TRY_VOID(c.execute_batch(kFullAccountIdsViews));
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
  // May hold no seed, so it must be tested before use, as up does.
  SeedHolder seed_;
};
}  // namespace

// An absent seed is passed on without complaint; the error, if one is due, comes from up.
std::unique_ptr<SchemaMigration> make_full_account_ids(const MigrationContext& ctx) {
  return std::make_unique<FullAccountIdsMigration>(ctx.network, ctx.seed);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
