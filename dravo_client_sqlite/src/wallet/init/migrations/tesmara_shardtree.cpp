// Shard-store tables and scan views for the Tesmara tree. The tree starts empty: blocks from the
// Tesmara activation (or the chain tip, when later) on are queued to be scanned again.
#include <algorithm>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shard_scan_range_views.hpp"
#include "wallet/init/migrations/support/shard_tree_tables.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the Tesmara shard, cap and checkpoint tables, builds three scan views and then queues a
// rescan where one is possible. The SQL comes from shared helpers given the table prefix.
constexpr std::string_view kTesmaraShardtreeTarget = "dravo_client_sqlite::wallet::init::migrations::tesmara_shardtree";

class TesmaraShardtreeMigration final : public BasicMigration {
 public:
  explicit TesmaraShardtreeMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::tesmara_shardtree, {ids::shardtree_support},
                       "Adds support for storing Tesmara note commitment tree data with the shard tree library."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kTesmaraShardtreeTarget, "Creating tables for Tesmara shard persistence");
    BRELM_TRY_VOID(c.execute_batch(support::shard_and_cap_tables("tesmara")));
    platform::log::debug(kTesmaraShardtreeTarget, "Creating tables for checkpoint persistence");
    BRELM_TRY_VOID(c.execute_batch(support::checkpoint_tables("tesmara")));

    // The activation height may be absent on a network. It goes to the first view as it is, and is
    // tested again before the rescan.
    const auto activation = network_.activation_height(dravo_protocol::NetworkUpgrade::Nu5);
    BRELM_TRY_VOID(c.execute_batch(support::shard_scan_ranges_view("tesmara", activation)));
    BRELM_TRY_VOID(c.execute_batch(support::shard_unscanned_ranges_view("tesmara")));
    BRELM_TRY_VOID(c.execute_batch(support::shards_scan_state_view("tesmara")));

    BRELM_TRY(tip, support::scan_queue_tip(c));
    // Without a scan-queue tip or an activation height there is no start for a rescan, so the step
    // succeeds with only the tables and views made.
    if (!tip || !activation) return platform::Unit{};
    // With activation at 1000 and a tip of 1500 the start is 1500; with a tip of 800 it is 1000.
    BRELM_TRY_VOID(support::rescan_from(c, ShieldedPool::Tesmara, std::max(*activation, *tip), false));
    return platform::Unit{};
  }

 private:
  // Kept from construction because `up` receives only the transaction.
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_tesmara_shardtree(const MigrationContext& ctx) {
  return std::make_unique<TesmaraShardtreeMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
