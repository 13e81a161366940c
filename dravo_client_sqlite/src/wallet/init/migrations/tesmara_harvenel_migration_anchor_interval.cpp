// Pool-migration tables created before the anchor bucket interval existed lack its column; tables that
// were created with it are left alone.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Log target under which both outcomes of this migration are reported.
constexpr std::string_view kTesmaraHarvenelMigrationAnchorIntervalTarget =
    "dravo_client_sqlite::wallet::init::migrations::tesmara_harvenel_migration_anchor_interval";

// Used both as a bound value in the existence check and as text in the ALTER statement, so the two
// cannot name different columns.
constexpr std::string_view kColumn = "anchor_bucket_interval";
constexpr int kDefaultInterval = 144;

// Checks the schema before changing it, since SQLite's ADD COLUMN has no IF NOT EXISTS form and
// fails on a duplicate column.
class TesmaraHarvenelMigrationAnchorIntervalMigration final : public BasicMigration {
 public:
  TesmaraHarvenelMigrationAnchorIntervalMigration()
      : BasicMigration(ids::tesmara_harvenel_migration_anchor_interval, {ids::pool_migration_tables},
                       "Adds the anchor_bucket_interval column to tesmara_harvenel_migrations where missing.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    BRELM_TRY(exists,
              conn.query_row<bool>("SELECT EXISTS (SELECT 1 FROM pragma_table_info('tesmara_harvenel_migrations') "
                                   "WHERE name = :column_name)",
                                   {{":column_name", kColumn}}, [](const sql::Row& r) { return r.get<bool>(0); }));
    if (exists) {
      platform::log::debug(kTesmaraHarvenelMigrationAnchorIntervalTarget, "anchor_bucket_interval is already present");
      return platform::Unit{};
    }
    platform::log::debug(kTesmaraHarvenelMigrationAnchorIntervalTarget,
                         "Adding anchor_bucket_interval to tesmara_harvenel_migrations");
    // SQLite accepts a new NOT NULL column only with a non-null default, and existing rows then
    // read 144. DDL takes no bound parameters, hence the concatenation.
    BRELM_TRY_VOID(conn.execute_batch("ALTER TABLE tesmara_harvenel_migrations ADD COLUMN " + std::string(kColumn) +
                                      " INTEGER NOT NULL DEFAULT " + std::to_string(kDefaultInterval) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_anchor_interval(const MigrationContext&) {
  return std::make_unique<TesmaraHarvenelMigrationAnchorIntervalMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
