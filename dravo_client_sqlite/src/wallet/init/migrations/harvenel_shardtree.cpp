// Block columns, shard-store tables and scan views for the Harvenel tree. The tree starts empty: the
// blocks since the Harvenel activation are queued to be scanned again.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shard_scan_range_views.hpp"
#include "wallet/init/migrations/support/shard_tree_tables.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Prepares the database to hold the Harvenel commitment tree, then queues a rescan if the chain
// known to the wallet has reached activation. Schema changes come first, then the scan views, and
// last the queue, all in the caller's transaction. The network is taken from the migration context
// because the activation height depends on it.
constexpr std::string_view kHarvenelShardtreeTarget =
    "dravo_client_sqlite::wallet::init::migrations::harvenel_shardtree";

class HarvenelShardtreeMigration final : public BasicMigration {
 public:
  explicit HarvenelShardtreeMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::harvenel_shardtree, {ids::tesmara_shardtree, ids::wallet_summary_support},
                       "Adds support for storing Harvenel note commitment tree data with the shard tree library."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kHarvenelShardtreeTarget, "Adding Harvenel block metadata columns");
    // SQLite adds one column per ALTER TABLE, hence two statements. With no default given,
    // existing block rows hold NULL in both columns.
    BRELM_TRY_VOID(c.execute_batch(
        "ALTER TABLE blocks ADD COLUMN harvenel_commitment_tree_size INTEGER;\n"
        "ALTER TABLE blocks ADD COLUMN harvenel_action_count INTEGER;"));
    platform::log::debug(kHarvenelShardtreeTarget, "Creating tables for Harvenel shard persistence");
    BRELM_TRY_VOID(c.execute_batch(support::shard_and_cap_tables("harvenel")));
    platform::log::debug(kHarvenelShardtreeTarget, "Creating tables for Harvenel checkpoint persistence");
    // The retained-checkpoint table declares no foreign key, so SQLite does not tie its ids to the
    // checkpoint tables.
    BRELM_TRY_VOID(c.execute_batch(support::checkpoint_tables("harvenel") +
                                   "\nCREATE TABLE harvenel_tree_retained_checkpoints (\n"
                                   "    checkpoint_id INTEGER PRIMARY KEY\n"
                                   ");"));

    const auto activation = network_.activation_height(dravo_protocol::NetworkUpgrade::Nu6_3);
    // The activation height may be empty here and is passed on as it is; the views are created in
    // either case.
    BRELM_TRY_VOID(c.execute_batch(support::shard_scan_ranges_view("harvenel", activation)));
    BRELM_TRY_VOID(c.execute_batch(support::shard_unscanned_ranges_view("harvenel")));
    BRELM_TRY_VOID(c.execute_batch(support::shards_scan_state_view("harvenel")));

    BRELM_TRY(tip, support::scan_queue_tip(c));
    // The empty checks must stay ahead of the comparison, which dereferences both values. With
    // activation at 1000, a tip of 999 ends here, while a tip of 1000 goes on to the rescan.
    if (!tip || !activation || *tip < *activation) return platform::Unit{};
    BRELM_TRY_VOID(support::rescan_from(c, ShieldedPool::Harvenel, *activation, true));
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_harvenel_shardtree(const MigrationContext& ctx) {
  return std::make_unique<HarvenelShardtreeMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
