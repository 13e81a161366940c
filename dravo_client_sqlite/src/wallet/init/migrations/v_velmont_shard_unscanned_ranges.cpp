// The Velmont shards with the scan ranges that overlap them, and the ranges among those that still
// need scanning for the wallet's accounts.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shard_scan_range_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates two views for the Velmont pool from SQL text built by shared helpers, first the shard
// scan ranges and then the unscanned ranges. The network is kept from construction because up
// needs its Velmont activation height. No table rows are written.
constexpr std::string_view kVVelmontShardUnscannedRangesTarget =
    "dravo_client_sqlite::wallet::init::migrations::v_velmont_shard_unscanned_ranges";

class VVelmontShardUnscannedRangesMigration final : public BasicMigration {
 public:
  explicit VVelmontShardUnscannedRangesMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::v_velmont_shard_unscanned_ranges, {ids::add_account_birthdays},
                       "Adds a view that returns the un-scanned ranges associated with each velmont note commitment "
                       "tree shard."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kVVelmontShardUnscannedRangesTarget, "Creating Velmont shard scan range views");
    // Looked up when the migration runs and handed to the builder, because a SQLite view cannot
    // take bound parameters.
    const auto activation = network_.activation_height(dravo_protocol::NetworkUpgrade::Velmont);
    // Only this view depends on the activation height; the builder of the next one gets just the
    // pool name.
    BRELM_TRY_VOID(tx.conn().execute_batch(support::shard_scan_ranges_view("velmont", activation)));
    BRELM_TRY_VOID(tx.conn().execute_batch(support::shard_unscanned_ranges_view("velmont")));
    return platform::Unit{};
  }

  // Has no IF EXISTS, so undoing the migration on a database without this view is an error.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP VIEW v_velmont_shard_unscanned_ranges;"));
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_v_velmont_shard_unscanned_ranges(const MigrationContext& ctx) {
  return std::make_unique<VVelmontShardUnscannedRangesMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
