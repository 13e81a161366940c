// Status requests are redundant for transactions in which the wallet holds or spends a shielded note
// (scanning observes those); the queue is rebuilt so that one transaction may be queued once per kind
// of request, and a request goes with the transaction that depends on it.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Works in two steps on the retrieval queue: it first deletes the status requests that are not
// needed, then moves the remaining rows into a new table with other constraints, which takes over
// the old name. Deleting first means that the copy carries over only the requests worth keeping.
constexpr std::string_view kSeparateEnhancementRequestsTarget =
    "dravo_client_sqlite::wallet::init::migrations::retrieval_queue_status_split";

// Only rows with this query_type are candidates for removal; requests of other types are all
// carried over.
constexpr std::int64_t kStatusQueryType = 0;

class SeparateEnhancementRequestsMigration final : public BasicMigration {
 public:
  SeparateEnhancementRequestsMigration()
      : BasicMigration(ids::retrieval_queue_status_split, {ids::received_note_locks, ids::tx_retrieval_queue},
                       "Separates transaction enhancement from status observation and removes redundant status "
                       "requests.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kSeparateEnhancementRequestsTarget,
                         "Removing status requests for transactions with shielded notes");
    // One match in any of the six note and spend tables is enough. A queued txid with no row in
    // transactions is never selected by the subquery, so its status request stays.
    BRELM_TRY(
        removed,
        conn.execute("DELETE FROM tx_retrieval_queue\n"
                     "WHERE query_type = :status_type\n"
                     "AND txid IN (\n"
                     "    SELECT t.txid FROM transactions t\n"
                     "    WHERE EXISTS (SELECT 1 FROM velmont_received_notes n WHERE n.transaction_id = t.id_tx)\n"
                     "    OR EXISTS (SELECT 1 FROM velmont_received_note_spends s WHERE s.transaction_id = t.id_tx)\n"
                     "    OR EXISTS (SELECT 1 FROM tesmara_received_notes n WHERE n.transaction_id = t.id_tx)\n"
                     "    OR EXISTS (SELECT 1 FROM tesmara_received_note_spends s WHERE s.transaction_id = t.id_tx)\n"
                     "    OR EXISTS (SELECT 1 FROM harvenel_received_notes n WHERE n.transaction_id = t.id_tx)\n"
                     "    OR EXISTS (SELECT 1 FROM harvenel_received_note_spends s WHERE s.transaction_id = t.id_tx)\n"
                     ")",
                     {{":status_type", kStatusQueryType}}));
    platform::log::debug(kSeparateEnhancementRequestsTarget, "Rebuilding tx_retrieval_queue",
                         {{"removed_status_requests", removed}});
    // SQLite can't change a table's constraints in place, hence the new table, copy, drop and
    // rename. The key is now the pair: (A, 0) and (A, 1) may both be queued, but a second (A, 0)
    // is refused, and such a duplicate in the old table would make the copy fail. A null
    // dependent_transaction_id is allowed and ties the request to no transaction. The cascade
    // takes effect only while foreign key enforcement is on, and the index lets it find the
    // dependent rows without a full scan.
    BRELM_TRY_VOID(conn.execute_batch(
        "CREATE TABLE tx_retrieval_queue_new (\n"
        "    txid BLOB NOT NULL,\n"
        "    query_type INTEGER NOT NULL,\n"
        "    dependent_transaction_id INTEGER REFERENCES transactions(id_tx) ON DELETE CASCADE,\n"
        "    CONSTRAINT tx_retrieval_intent UNIQUE (txid, query_type)\n"
        ");\n"
        "INSERT INTO tx_retrieval_queue_new (txid, query_type, dependent_transaction_id)\n"
        "    SELECT txid, query_type, dependent_transaction_id FROM tx_retrieval_queue;\n"
        "DROP TABLE tx_retrieval_queue;\n"
        "ALTER TABLE tx_retrieval_queue_new RENAME TO tx_retrieval_queue;\n"
        "CREATE INDEX idx_tx_retrieval_queue_dependent_tx ON tx_retrieval_queue (dependent_transaction_id);"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_retrieval_queue_status_split(const MigrationContext&) {
  return std::make_unique<SeparateEnhancementRequestsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
