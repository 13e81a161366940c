// Wallet-side records of pool-migration transactions that were never broadcast and whose migration has
// ended can never be mined; they are removed with everything that hangs off them.
#include <array>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Gathers the ids of the affected transactions in a temporary table, deletes the rows that depend
// on them, then the transactions, and lastly the temporary table. Choosing the set once at the
// start means that all the deletes work from the same rows.
constexpr std::string_view kRemoveUnbroadcastMigrationTransactionsTarget =
    "dravo_client_sqlite::wallet::init::migrations::remove_unbroadcast_migration_transactions";

// A migration with a status outside this list counts as unfinished, and its transactions are kept.
constexpr std::array<std::string_view, 4> kTerminalStatuses = {"complete", "failed", "superseded", "cancelled"};

// up empties these from first to last, spends before notes, and all of them before transactions.
// Each table needs a transaction_id column. Removing a spend row also means that the note it named
// is no longer recorded as spent by the dead transaction.
constexpr std::array<std::string_view, 7> kDependentTables = {"velmont_received_note_spends",
                                                              "tesmara_received_note_spends",
                                                              "harvenel_received_note_spends",
                                                              "velmont_received_notes",
                                                              "tesmara_received_notes",
                                                              "harvenel_received_notes",
                                                              "sent_notes"};

// Yields 'complete', 'failed', 'superseded', 'cancelled' for use inside IN (...). Nothing is
// escaped, so a status must not contain a quote.
std::string terminal_status_list() {
  std::string out;
  for (auto s : kTerminalStatuses) {
    if (!out.empty()) out += ", ";
    out += '\'';
    out += s;
    out += '\'';
  }
  return out;
}

class RemoveUnbroadcastMigrationTransactionsMigration final : public BasicMigration {
 public:
  RemoveUnbroadcastMigrationTransactionsMigration()
      : BasicMigration(ids::remove_unbroadcast_migration_transactions, {ids::tesmara_harvenel_migration_history},
                       "Removes wallet-side transaction records for never-broadcast transactions of terminal pool "
                       "migrations.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kRemoveUnbroadcastMigrationTransactionsTarget,
                         "Collecting wallet transactions of dead pool-migration transactions");
    // mt.txid is compared as hex text with the blob in transactions. SQLite's hex() writes
    // capitals, so a blob of bytes AB 01 gives AB01, and both sides are lowered to ab01 to match.
    // A transaction in any other state than these three is left alone, even if its migration has
    // ended.
    BRELM_TRY_VOID(
        conn.execute_batch("CREATE TEMPORARY TABLE tmp_dead_migration_wallet_txs AS\n"
                           "SELECT t.id_tx AS id_tx, t.txid AS txid\n"
                           "FROM transactions t\n"
                           "JOIN tesmara_harvenel_migration_transactions mt ON lower(mt.txid) = lower(hex(t.txid))\n"
                           "JOIN tesmara_harvenel_migrations m ON m.id = mt.migration_id\n"
                           "WHERE mt.state IN ('awaiting_signature', 'signed', 'proved')\n"
                           "AND m.status IN (" +
                           terminal_status_list() + ");"));
    for (auto table : kDependentTables) {
      BRELM_TRY(removed, conn.execute("DELETE FROM " + std::string(table) +
                                      " WHERE transaction_id IN (SELECT id_tx FROM tmp_dead_migration_wallet_txs)"));
      platform::log::trace(kRemoveUnbroadcastMigrationTransactionsTarget, "Removed dependent rows",
                           {{"table", table}, {"rows", removed}});
    }
    // The queue is matched by txid and not by row id, which is why the temporary table carries
    // both.
    BRELM_TRY_VOID(
        conn.execute("DELETE FROM tx_retrieval_queue WHERE txid IN (SELECT txid FROM tmp_dead_migration_wallet_txs)"));
    platform::log::debug(kRemoveUnbroadcastMigrationTransactionsTarget, "Removing the dead wallet transactions");
    // The transactions go last, once the rows above no longer point to them. The temporary table
    // would otherwise live as long as the connection.
    BRELM_TRY_VOID(conn.execute_batch(
        "DELETE FROM transactions WHERE id_tx IN (SELECT id_tx FROM tmp_dead_migration_wallet_txs);\n"
        "DROP TABLE tmp_dead_migration_wallet_txs;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_remove_unbroadcast_migration_transactions(const MigrationContext&) {
  return std::make_unique<RemoveUnbroadcastMigrationTransactionsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
