// v_tx_outputs without the FALSE keyword, which older SQLite versions do not know.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Replaces the v_tx_outputs view in one batch, with the change flag of sent outputs written as the
// integer 0. The view joins two selects, one that starts from received outputs and one that starts
// from sent notes, so that an output known from both sides is listed once.
constexpr std::string_view kOlderSqliteKeywordsTarget =
    "dravo_client_sqlite::wallet::init::migrations::older_sqlite_keywords";

// The first half lists every received output, with a NULL from_account_id when no sent note is
// linked to it. The second half adds the sent notes left over, so to_account_id is NULL there. For
// a transaction that pays 5 to a stranger and returns 3 to the wallet, the 3 comes from the first
// half and the 5 from the second. Both halves must keep the same column order, because UNION
// matches columns by position; it also merges rows that are equal in every column.
constexpr std::string_view kOlderSqliteKeywordsBatch = R"(
DROP VIEW v_tx_outputs;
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
       0 AS is_change,
       sent_notes.memo AS memo
FROM sent_notes
JOIN transactions
     ON transactions.id_tx = sent_notes.tx
LEFT JOIN v_received_outputs
     ON sent_notes.id = v_received_outputs.sent_note_id
-- only sent notes that no received output refers to
WHERE v_received_outputs.sent_note_id IS NULL;
)";

class OlderSqliteKeywordsMigration final : public BasicMigration {
 public:
  OlderSqliteKeywordsMigration()
      : BasicMigration(ids::older_sqlite_keywords, {ids::tx_retrieval_queue},
                       "Modifies definitions to avoid keywords that may not be available in older SQLite versions.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kOlderSqliteKeywordsTarget, "Replacing v_tx_outputs");
    BRELM_TRY_VOID(tx.conn().execute_batch(kOlderSqliteKeywordsBatch));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_older_sqlite_keywords(const MigrationContext&) {
  return std::make_unique<OlderSqliteKeywordsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
