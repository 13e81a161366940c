// Every account gets a public random identifier; the account-facing views report accounts by it.
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shared.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Rebuilds the accounts table so that each row carries a random UUID, then redefines the
// transaction and output views to report that UUID instead of the internal id. The rows pass
// through C++ because each needs its own random value: one statement reads accounts, another
// writes the copy to accounts_new. Only after the last row is copied does a final batch drop the
// old table, rename the new one into its place, and create the indexes and views. Account ids stay
// the same, so rows elsewhere that refer to an account by id still match.
constexpr std::string_view kAddAccountUuidsTarget = "dravo_client_sqlite::wallet::init::migrations::add_account_uuids";

// The CHECK ties the key columns to account_kind. Kind 0 needs a seed fingerprint, an account
// index and a ufvk. Kind 1 may lack a ufvk, but must have both or neither of the fingerprint and
// index: with a fingerprint and no index the comparison is 0 = 1, and the row is refused. Another
// kind, such as 2, matches neither branch and is refused too. The uivk is required for both kinds.
// AUTOINCREMENT keeps SQLite from handing out the id of a deleted account again.
constexpr std::string_view kAccountsNew = R"(
CREATE TABLE accounts_new (
    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    uuid BLOB NOT NULL,
    account_kind INTEGER NOT NULL DEFAULT 0,
    key_source TEXT,
    hd_seed_fingerprint BLOB,
    hd_account_index INTEGER,
    ufvk TEXT,
    uivk TEXT NOT NULL,
    tesmara_fvk_item_cache BLOB,
    velmont_fvk_item_cache BLOB,
    p2pkh_fvk_item_cache BLOB,
    birthday_height INTEGER NOT NULL,
    birthday_velmont_tree_size INTEGER,
    birthday_tesmara_tree_size INTEGER,
    recover_until_height INTEGER,
    has_spend_key INTEGER NOT NULL DEFAULT 1,
    CHECK (
        (
            account_kind = 0
            AND hd_seed_fingerprint IS NOT NULL
            AND hd_account_index IS NOT NULL
            AND ufvk IS NOT NULL
        )
        OR
        (
            account_kind = 1
            AND (hd_seed_fingerprint IS NULL) = (hd_account_index IS NULL)
        )
    )
)
)";

// The fifteen parameters are the fourteen in kCopied plus :uuid, so a column added here needs an
// entry there as well. The name column is left out, which leaves it NULL for every migrated
// account.
constexpr std::string_view kInsert = R"(
INSERT INTO accounts_new (
    id, uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk,
    tesmara_fvk_item_cache, velmont_fvk_item_cache, p2pkh_fvk_item_cache,
    birthday_height, birthday_velmont_tree_size, birthday_tesmara_tree_size,
    recover_until_height, has_spend_key
)
VALUES (
    :account_id, :uuid, :account_kind, :hd_seed_fingerprint, :hd_account_index, :ufvk, :uivk,
    :tesmara_fvk_item_cache, :velmont_fvk_item_cache, :p2pkh_fvk_item_cache,
    :birthday_height, :birthday_velmont_tree_size, :birthday_tesmara_tree_size,
    :recover_until_height, :has_spend_key
)
)";

// With legacy_alter_table on, the rename does not trip over views that still mention the dropped
// accounts table. The unique indexes allow repeated NULLs, so several accounts may lack a ufvk,
// but a duplicate uivk fails the batch. In v_transactions spends count as negative: spending 10
// with 3 back as change gives a delta of -7. Sent counts repeat on each joined note row, hence MAX
// and not SUM. In v_tx_outputs the received and sent sides of one output are grouped into one row,
// where MAX skips NULLs and so keeps whichever side knows the account or address.
constexpr std::string_view kSwapAndViews = R"(
PRAGMA legacy_alter_table = ON;
DROP TABLE accounts;
ALTER TABLE accounts_new RENAME TO accounts;
PRAGMA legacy_alter_table = OFF;

CREATE UNIQUE INDEX accounts_uuid ON accounts (uuid);
CREATE UNIQUE INDEX hd_account ON accounts (hd_seed_fingerprint, hd_account_index);
CREATE UNIQUE INDEX accounts_uivk ON accounts (uivk);
CREATE UNIQUE INDEX accounts_ufvk ON accounts (ufvk);

DROP VIEW v_transactions;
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
SELECT accounts.uuid AS account_uuid,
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
LEFT JOIN accounts ON accounts.id = notes.account_id
LEFT JOIN transactions
     ON notes.txid = transactions.txid
JOIN blocks_max_height
LEFT JOIN blocks ON blocks.height = notes.mined_height
LEFT JOIN sent_note_counts
     ON sent_note_counts.account_id = notes.account_id
     AND sent_note_counts.txid = notes.txid
GROUP BY notes.account_id, notes.txid;

DROP VIEW v_tx_outputs;
CREATE VIEW v_tx_outputs AS
WITH unioned AS (
    SELECT transactions.txid AS txid,
           v_received_outputs.pool AS output_pool,
           v_received_outputs.output_index AS output_index,
           from_account.uuid AS from_account_uuid,
           to_account.uuid AS to_account_uuid,
           NULL AS to_address,
           v_received_outputs.value AS value,
           v_received_outputs.is_change AS is_change,
           v_received_outputs.memo AS memo
    FROM v_received_outputs
    JOIN transactions
         ON transactions.id_tx = v_received_outputs.transaction_id
    LEFT JOIN sent_notes
         ON sent_notes.id = v_received_outputs.sent_note_id
    LEFT JOIN accounts from_account
         ON from_account.id = sent_notes.from_account_id
    LEFT JOIN accounts to_account
         ON to_account.id = v_received_outputs.account_id
    UNION ALL
    SELECT transactions.txid AS txid,
           sent_notes.output_pool AS output_pool,
           sent_notes.output_index AS output_index,
           from_account.uuid AS from_account_uuid,
           NULL AS to_account_uuid,
           sent_notes.to_address AS to_address,
           sent_notes.value AS value,
           0 AS is_change,
           sent_notes.memo AS memo
    FROM sent_notes
    JOIN transactions
         ON transactions.id_tx = sent_notes.tx
    LEFT JOIN accounts from_account
         ON from_account.id = sent_notes.from_account_id
)
SELECT txid,
       output_pool,
       output_index,
       MAX(from_account_uuid) AS from_account_uuid,
       MAX(to_account_uuid) AS to_account_uuid,
       MAX(to_address) AS to_address,
       MAX(value) AS value,
       MAX(is_change) AS is_change,
       MAX(memo) AS memo
FROM unioned
GROUP BY txid, output_pool, output_index;
)";

// The columns carried over, by the name of the parameter each is bound to.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kCopied{{
    {"id", ":account_id"},
    {"account_kind", ":account_kind"},
    {"hd_seed_fingerprint", ":hd_seed_fingerprint"},
    {"hd_account_index", ":hd_account_index"},
    {"ufvk", ":ufvk"},
    {"uivk", ":uivk"},
    {"tesmara_fvk_item_cache", ":tesmara_fvk_item_cache"},
    {"velmont_fvk_item_cache", ":velmont_fvk_item_cache"},
    {"p2pkh_fvk_item_cache", ":p2pkh_fvk_item_cache"},
    {"birthday_height", ":birthday_height"},
    {"birthday_velmont_tree_size", ":birthday_velmont_tree_size"},
    {"birthday_tesmara_tree_size", ":birthday_tesmara_tree_size"},
    {"recover_until_height", ":recover_until_height"},
    {"has_spend_key", ":has_spend_key"},
}};

// Only up is overridden, so a request to go down is left to BasicMigration. The UUIDs are drawn
// from a source passed in by the factory, which lets a caller control them.
class AddAccountUuidsMigration final : public BasicMigration {
 public:
  // A null source is replaced by a default RandomSource, so random_ is never null and up can
  // dereference it without a check.
  explicit AddAccountUuidsMigration(std::shared_ptr<RandomSource> random)
      : BasicMigration(ids::add_account_uuids, {ids::older_sqlite_keywords}, "Adds a UUID for each account."),
        random_(random ? std::move(random) : std::make_shared<RandomSource>()) {}

  // Runs in three stages: create accounts_new, copy the accounts one at a time, then swap the
  // tables. A failed step returns its error at once and undoes nothing here, so earlier stages
  // remain in the transaction for the caller to deal with.
  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kAddAccountUuidsTarget, "Creating accounts_new");
    BRELM_TRY_VOID(conn.execute_batch(kAccountsNew));

    // Prepared once and reused for each account. It can only be prepared after accounts_new
    // exists, because SQLite resolves table names when it prepares a statement.
    auto insert = conn.prepare(kInsert);
    if (!insert) return platform::err(std::move(insert).error());
    auto select = conn.prepare("SELECT * FROM accounts");
    if (!select) return platform::err(std::move(select).error());

    // Maps each column name to its position in the result, so the copy does not depend on the
    // order in which earlier migrations left the columns of accounts.
    std::unordered_map<std::string, int> column;
    for (int i = 0; i < select->column_count(); ++i) column.emplace(select->column_name(i), i);

    // Reading and writing can interleave because the inserts go to accounts_new, not to the table
    // being read. With no accounts the first step reports no row, and the loop ends with nothing
    // copied.
    for (;;) {
      auto more = select->step();
      if (!more) return platform::err(std::move(more).error());
      if (!*more) break;
      sql::Row row = select->row();
      std::vector<sql::NamedParam> params;
      params.reserve(kCopied.size() + 1);
      // Used only for the trace message below; the id that is stored travels in params with the
      // other values.
      std::int64_t id = 0;
      for (const auto& [name, param] : kCopied) {
        // Columns are read by name; one the row lacks is the layer's column error, naming it.
        const auto at = column.find(std::string(name));
        // This is checked while a row is being copied, so a missing column goes unnoticed when
        // accounts is empty.
        if (at == column.end()) {
          auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex);
          e.column_name = std::string(name);
          e.message = std::string(name);
          return platform::err(MigrationError(std::move(e)));
        }
        // Read as a generic value so that NULLs, blobs, text and integers are carried over without
        // a conversion for each column. The constraints of accounts_new then decide whether the
        // row is acceptable.
        auto v = row.get<sql::Value>(at->second);
        if (!v) return platform::err(std::move(v).error());
        if (name == "id" && std::holds_alternative<std::int64_t>(*v)) id = std::get<std::int64_t>(*v);
        params.emplace_back(param, std::move(*v));
      }
      // The one value that does not come from the old row. A repeated UUID would not fail at this
      // insert but later, when the unique index accounts_uuid is built.
      params.emplace_back(":uuid", random_uuid(*random_));
      platform::log::trace(kAddAccountUuidsTarget, "Assigning an account UUID", {{"account_id", id}});
      // SQLite refuses new bindings on a statement that has been run and not reset. A reset keeps
      // the old bindings, but all fifteen are bound again on each pass, so nothing carries over
      // from the previous account.
      insert->reset();
      BRELM_TRY_VOID(insert->bind_named(std::span<const sql::NamedParam>(params)));
      BRELM_TRY_VOID(insert->execute());
    }
    // Both statements are let go before the swap, since SQLite can refuse to drop a table while a
    // statement on it is still active.
    select = sql::Statement();
    insert = sql::Statement();

    platform::log::debug(kAddAccountUuidsTarget, "Replacing accounts and the account-facing views");
    // The views are dropped without IF EXISTS, so v_transactions and v_tx_outputs must already be
    // present or the batch fails.
    BRELM_TRY_VOID(conn.execute_batch(kSwapAndViews));
    return platform::Unit{};
  }

 private:
  std::shared_ptr<RandomSource> random_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_add_account_uuids(const MigrationContext& ctx) {
  return std::make_unique<AddAccountUuidsMigration>(ctx.random);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
