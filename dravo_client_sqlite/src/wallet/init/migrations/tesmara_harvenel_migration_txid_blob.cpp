// Pool-migration transaction ids move from hexadecimal text to their 32 raw bytes (in the order the id
// is computed), by rebuilding the transactions table. The old table is renamed with the legacy rename
// so that the dependency and nullifier tables keep naming the new one.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Log target shared by the progress messages of the rebuild.
constexpr std::string_view kTesmaraHarvenelMigrationTxidBlobTarget =
    "dravo_client_sqlite::wallet::init::migrations::tesmara_harvenel_migration_txid_blob";

constexpr std::string_view kTransactionsTable = "tesmara_harvenel_migration_transactions";
constexpr std::string_view kMigrationsTable = "tesmara_harvenel_migrations";
constexpr std::string_view kDueIndex = "idx_tesmara_harvenel_migration_tx_due";

// Column order of the copy; `txid` (index 11) is converted, every other value moves unchanged.
constexpr std::string_view kTesmaraHarvenelMigrationTxidBlobColumns[] = {"migration_id",
                                                                         "transfer_id",
                                                                         "kind",
                                                                         "kind_layer",
                                                                         "kind_index",
                                                                         "kind_crossing",
                                                                         "pcdt",
                                                                         "scheduled_height",
                                                                         "expiry_height",
                                                                         "anchor_boundary",
                                                                         "state",
                                                                         "txid",
                                                                         "mined_height",
                                                                         "lock_owner",
                                                                         "unsatisfiable_at",
                                                                         "unsatisfiable_kind",
                                                                         "broadcast_failure_at"};
// Zero-based position in the list above, which is also the result column of the SELECT built from
// it. Adding or moving a column ahead of `txid` means changing this number too, or the hex
// conversion hits another column.
constexpr int kTxidColumn = 11;

// Every name in the column list must appear here, because the INSERT names them all. `txid`
// becomes a nullable BLOB, so rows without an id can still be copied. The text has no closing
// semicolon; the caller adds it.
std::string create_transactions_table() {
  return "CREATE TABLE IF NOT EXISTS " + std::string(kTransactionsTable) +
         " (\n"
         "    migration_id INTEGER NOT NULL REFERENCES " +
         std::string(kMigrationsTable) +
         "(id) ON DELETE CASCADE,\n"
         "    transfer_id INTEGER NOT NULL,\n"
         "    kind TEXT NOT NULL,\n"
         "    kind_layer INTEGER,\n"
         "    kind_index INTEGER,\n"
         "    kind_crossing INTEGER,\n"
         "    pcdt BLOB NOT NULL,\n"
         "    scheduled_height INTEGER NOT NULL,\n"
         "    expiry_height INTEGER NOT NULL,\n"
         "    anchor_boundary INTEGER,\n"
         "    state TEXT NOT NULL,\n"
         "    txid BLOB,\n"
         "    mined_height INTEGER,\n"
         "    lock_owner BLOB,\n"
         "    unsatisfiable_at INTEGER,\n"
         "    unsatisfiable_kind TEXT,\n"
         "    broadcast_failure_at INTEGER,\n"
         "    PRIMARY KEY (migration_id, transfer_id)\n"
         ")";
}

// Hexadecimal text (either case) of exactly 32 bytes.
std::optional<sql::Blob> decode_txid(const std::string& text) {
  // Exactly 64 hex digits pass. Text of 62 digits may be valid hex but gives 31 bytes and is
  // refused by the size check. The bytes are not reversed here.
  auto bytes = platform::hex_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return std::move(*bytes);
}

// SQLite cannot change a column's declared type in place, so the table is set aside, recreated,
// refilled row by row and the old copy dropped.
class TesmaraHarvenelMigrationTxidBlobMigration final : public BasicMigration {
 public:
  TesmaraHarvenelMigrationTxidBlobMigration()
      : BasicMigration(ids::tesmara_harvenel_migration_txid_blob, {ids::remove_unbroadcast_migration_transactions},
                       "Stores pool-migration transaction ids as raw bytes rather than hex text.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    const std::string old_table = std::string(kTransactionsTable) + "_old";
    platform::log::debug(kTesmaraHarvenelMigrationTxidBlobTarget, "Moving the pool-migration transactions table aside");
    // The rename must come first, or CREATE TABLE IF NOT EXISTS would find the old table and do
    // nothing. SQLite leaves foreign keys in other tables unrewritten only if the legacy setting
    // is on and foreign key enforcement is off. The setting is turned off again at once so that
    // later renames on this connection behave normally.
    BRELM_TRY_VOID(conn.execute_batch("PRAGMA legacy_alter_table = ON;\nALTER TABLE " +
                                      std::string(kTransactionsTable) + " RENAME TO " + old_table +
                                      ";\nPRAGMA legacy_alter_table = OFF;\n" + create_transactions_table() + ";"));

    // One loop builds the select list, the insert columns and the parameters, which keeps them in
    // the same order. They begin "migration_id, transfer_id" for the first two and ":migration_id,
    // :transfer_id" for the third.
    std::string select = "SELECT ";
    std::string insert_cols;
    std::string insert_params;
    for (std::size_t i = 0; i < std::size(kTesmaraHarvenelMigrationTxidBlobColumns); ++i) {
      const std::string sep = i == 0 ? "" : ", ";
      select += sep + std::string(kTesmaraHarvenelMigrationTxidBlobColumns[i]);
      insert_cols += sep + std::string(kTesmaraHarvenelMigrationTxidBlobColumns[i]);
      insert_params += sep;
      insert_params += ':';
      insert_params += kTesmaraHarvenelMigrationTxidBlobColumns[i];
    }
    select += " FROM " + old_table;
    const std::string insert =
        "INSERT INTO " + std::string(kTransactionsTable) + " (" + insert_cols + ") VALUES (" + insert_params + ")";
    // Both statements are prepared only now because they need the renamed table and its
    // replacement to exist.
    BRELM_TRY(ins, conn.prepare(insert));
    BRELM_TRY(sel, conn.prepare(select));
    std::size_t copied = 0;
    for (;;) {
      BRELM_TRY(more, sel.step());
      if (!more) break;
      const sql::Row row = sel.row();
      // Readies the insert for another run. All 17 parameters are bound again for each row, nulls
      // included, so nothing carries over from the row before.
      ins.reset();
      for (int i = 0; i < static_cast<int>(std::size(kTesmaraHarvenelMigrationTxidBlobColumns)); ++i) {
        std::string name(":");
        name += kTesmaraHarvenelMigrationTxidBlobColumns[i];
        if (i == kTxidColumn) {
          BRELM_TRY(text, row.get<std::optional<std::string>>(i));
          // A null id stays null; only text that is present has to decode.
          sql::Value v = sql::Null{};
          if (text) {
            // One malformed id stops the whole migration with a corrupted-data error instead of
            // being skipped or stored as null.
            auto bytes = decode_txid(*text);
            if (!bytes)
              return platform::err(MigrationError::corrupted_data("pool-migration txid is not 32 bytes of hex"));
            v = std::move(*bytes);
          }
          BRELM_TRY_VOID(ins.bind(name, v));
        } else {
          // Read as a generic SQL value, so integers, text, blobs and nulls all pass through
          // without a conversion per column.
          BRELM_TRY(v, row.get<sql::Value>(i));
          BRELM_TRY_VOID(ins.bind(name, v));
        }
      }
      BRELM_TRY_VOID(ins.execute());
      ++copied;
      platform::log::trace(kTesmaraHarvenelMigrationTxidBlobTarget, "Copied a pool-migration transaction",
                           {{"rows", copied}});
    }
    platform::log::debug(kTesmaraHarvenelMigrationTxidBlobTarget, "Dropping the old pool-migration transactions table",
                         {{"rows", copied}});
    // The select has been stepped to its end by now, which matters because SQLite will not drop a
    // table that a pending SELECT is reading. The drop also precedes the index: a renamed table
    // keeps its indexes and index names are unique within a database, so an index of this name on
    // the old table would make IF NOT EXISTS skip the new one.
    BRELM_TRY_VOID(conn.execute_batch("DROP TABLE " + old_table + ";\nCREATE INDEX IF NOT EXISTS " +
                                      std::string(kDueIndex) + " ON " + std::string(kTransactionsTable) +
                                      " (state, scheduled_height);"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_txid_blob(const MigrationContext&) {
  return std::make_unique<TesmaraHarvenelMigrationTxidBlobMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
