// Checkpoints that pruning must keep, recorded apart from the checkpoint tables so that a rewind target
// survives the shard tree's checkpoint limit.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates two tables of checkpoint ids to retain, one for the Velmont tree and one for the Tesmara
// tree, in a single batch.
constexpr std::string_view kRetainedCheckpointsTarget =
    "dravo_client_sqlite::wallet::init::migrations::retained_tree_checkpoints";

class RetainedCheckpointsMigration final : public BasicMigration {
 public:
  RetainedCheckpointsMigration()
      : BasicMigration(ids::retained_tree_checkpoints, {ids::witness_stabilized},
                       "Adds tables for tracking explicitly-retained shardtree checkpoints.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kRetainedCheckpointsTarget, "Creating the retained checkpoint tables");
    // The primary key allows a checkpoint to be listed once per tree. No foreign key links the id
    // to a checkpoint table, so deleting a checkpoint there neither fails because of this row nor
    // removes it. The tables start out empty, and since there is no IF NOT EXISTS, a table already
    // present under either name makes the migration fail.
    BRELM_TRY_VOID(
        tx.conn().execute_batch("CREATE TABLE velmont_tree_retained_checkpoints (\n"
                                "    checkpoint_id INTEGER PRIMARY KEY\n"
                                ");\n"
                                "CREATE TABLE tesmara_tree_retained_checkpoints (\n"
                                "    checkpoint_id INTEGER PRIMARY KEY\n"
                                ");"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_retained_tree_checkpoints(const MigrationContext&) {
  return std::make_unique<RetainedCheckpointsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
