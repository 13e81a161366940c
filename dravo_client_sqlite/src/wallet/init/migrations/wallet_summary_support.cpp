// Per-block output counts (from the differences of consecutive tree sizes) and the scan state of each
// Velmont shard, which wallet summaries read.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shard_scan_range_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kWalletSummariesTarget =
    "dravo_client_sqlite::wallet::init::migrations::wallet_summary_support";

class WalletSummariesMigration final : public BasicMigration {
 public:
  // The dependency makes the runner place the unscanned-ranges migration before this one, whatever
  // target was asked for.
  WalletSummariesMigration()
      : BasicMigration(ids::wallet_summary_support, {ids::v_velmont_shard_unscanned_ranges},
                       "Adds views and data required to produce accurate wallet summaries.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kWalletSummariesTarget, "Adding block output count columns");
    // Neither column has a default, so every block already stored starts with NULL in both until
    // the update below fills in what can be worked out.
    BRELM_TRY_VOID(c.execute_batch(
        "ALTER TABLE blocks ADD COLUMN velmont_output_count INTEGER;\n"
        "ALTER TABLE blocks ADD COLUMN tesmara_action_count INTEGER;"));
    // The self-join pairs a block with the one directly below it. With heights 100, 101 and 103
    // stored at Velmont tree sizes 50, 57 and 60, block 101 gets 7, while 100 and 103 find no
    // partner and are not updated. A NULL size on either side makes the difference NULL as well.
    // UPDATE with FROM needs SQLite 3.33, which the runner's minimum of 3.35 covers.
    platform::log::debug(kWalletSummariesTarget, "Filling block output counts");
    // Only a block whose predecessor is stored has a known count; the others stay NULL.
    BRELM_TRY_VOID(c.execute_batch(
        "CREATE TEMPORARY TABLE block_deltas AS\n"
        "    SELECT\n"
        "        cur.height AS height,\n"
        "        (cur.velmont_commitment_tree_size - prev.velmont_commitment_tree_size) AS velmont_delta,\n"
        "        (cur.tesmara_commitment_tree_size - prev.tesmara_commitment_tree_size) AS tesmara_delta\n"
        "    FROM blocks cur\n"
        "    INNER JOIN blocks prev\n"
        "    ON cur.height = prev.height + 1;\n"
        "UPDATE blocks\n"
        "SET velmont_output_count = block_deltas.velmont_delta,\n"
        "    tesmara_action_count = block_deltas.tesmara_delta\n"
        "FROM block_deltas\n"
        "WHERE block_deltas.height = blocks.height;\n"
        "DROP TABLE block_deltas;"));
    platform::log::debug(kWalletSummariesTarget, "Creating Velmont shard scan state view");
    // Only the Velmont view is created here, although the counts above are filled for both pools.
    BRELM_TRY_VOID(c.execute_batch(support::shards_scan_state_view("velmont")));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_wallet_summary_support(const MigrationContext&) {
  return std::make_unique<WalletSummariesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
