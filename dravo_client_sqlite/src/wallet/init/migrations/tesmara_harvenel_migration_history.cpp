// Finished pool migrations stay on record: each gets a public UUID and its commit height, and only the
// pending migration of an account has to be unique.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shared.hpp"
#include "wallet/init/schema_helpers.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kTesmaraHarvenelMigrationHistoryTarget =
    "dravo_client_sqlite::wallet::init::migrations::tesmara_harvenel_migration_history";

// Runs in three steps: add the columns, give each existing row its own uuid, then swap the
// uniqueness index.
class TesmaraHarvenelMigrationHistoryMigration final : public BasicMigration {
 public:
  TesmaraHarvenelMigrationHistoryMigration()
      : BasicMigration(ids::tesmara_harvenel_migration_history, {ids::tesmara_harvenel_migration_unsatisfiability},
                       "Adds uuid and committed_height to pool-migration records, and scopes their per-account "
                       "uniqueness to the pending row.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kTesmaraHarvenelMigrationHistoryTarget,
                         "Adding uuid and committed_height to tesmara_harvenel_migrations");
    // The default on `uuid` is needed because SQLite refuses to add a NOT NULL column without one;
    // the loop below replaces it in every row present. `committed_height` is nullable and is not
    // filled in here, so existing rows keep NULL.
    BRELM_TRY_VOID(
        conn.execute_batch("ALTER TABLE tesmara_harvenel_migrations ADD COLUMN uuid BLOB NOT NULL DEFAULT X'';\n"
                           "ALTER TABLE tesmara_harvenel_migrations ADD COLUMN committed_height INTEGER;"));
    // The ids are collected before any update, so the table is not modified while a SELECT is
    // still stepping through it. An empty table leaves the list empty and the loop does nothing.
    std::vector<std::int64_t> ids;
    BRELM_TRY_VOID(conn.query_each("SELECT id FROM tesmara_harvenel_migrations", {},
                                   [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                                     BRELM_TRY(id, r.get<std::int64_t>(0));
                                     ids.push_back(id);
                                     return platform::Unit{};
                                   }));
    // One source serves all rows, with a fresh uuid drawn on each pass.
    RandomSource random;
    for (auto id : ids) {
      BRELM_TRY_VOID(conn.execute("UPDATE tesmara_harvenel_migrations SET uuid = :uuid WHERE id = :id",
                                  {{":uuid", random_uuid(random)}, {":id", id}}));
      platform::log::trace(kTesmaraHarvenelMigrationHistoryTarget, "Assigned a pool-migration uuid", {{"id", id}});
    }
    platform::log::debug(kTesmaraHarvenelMigrationHistoryTarget,
                         "Scoping per-account uniqueness to pending migrations");
    // The drop has no IF EXISTS, so the old index must be present or the migration fails. The old
    // index has to go because its per-account rule would still apply beside the narrower one. The
    // replacement's definition comes from a shared helper, which supplies the statement without
    // its closing semicolon.
    BRELM_TRY_VOID(conn.execute_batch("DROP INDEX idx_tesmara_harvenel_migrations_account;\n" +
                                      active_migration_index_sql() + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_history(const MigrationContext&) {
  return std::make_unique<TesmaraHarvenelMigrationHistoryMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
