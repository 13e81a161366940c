// Rewinds wallets whose Velmont and Tesmara trees were left inconsistent by a faulty reorg to the highest
// stored block at which both trees have a checkpoint.
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "wallet/init/store_error_conversion.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Rewinds one pool's tree, opened over its tables, to the checkpoint; a checkpoint that does not exist
// changes nothing.
template <class H>
StoreResult<platform::Unit> rewind_tree(sql::Connection& conn, std::string_view prefix, std::uint32_t checkpoint) {
  namespace ct = commitment_tree;
  // The prefix selects which pool's tables the store works on, so the hash type H and the prefix
  // must belong to the same pool.
  ct::PoolShardTree<H> tree(ct::PoolShardStore<H>(conn, prefix), ct::kCheckpointLimit);
  auto r = tree.rewind_to_checkpoint(checkpoint);
  if (!r) return platform::err(commitment_tree_error(r.error()));
  return platform::Unit{};
}

// The store's truncation sequence as it stood when the repair was written: Velmont and Tesmara only.
StoreResult<platform::Unit> truncate_to_common_checkpoint(sql::Connection& conn, std::uint32_t repair_height,
                                                          const dravo_protocol::WalletNetwork& network) {
  // The inner joins keep heights that have a stored block and a checkpoint in both pools. With
  // blocks up to 105, Velmont checkpoints at 100 and 103 and Tesmara ones at 100 and 102, the
  // result is 100. MAX over no rows yields NULL, hence the optional.
  BRELM_TRY(chosen, conn.query_value<std::optional<std::uint32_t>>(
                        "SELECT MAX(blocks.height) FROM blocks "
                        "JOIN velmont_tree_checkpoints sc ON sc.checkpoint_id = blocks.height "
                        "JOIN tesmara_tree_checkpoints oc ON oc.checkpoint_id = blocks.height "
                        "WHERE blocks.height <= :block_height",
                        {{":block_height", repair_height}}));
  if (!chosen) {
    // Looks for the lowest checkpoint the two pools share, this time without asking for a stored
    // block, so that the error can name a height. It may itself be empty.
    BRELM_TRY(safe, conn.query_value<std::optional<std::uint32_t>>(
                        "SELECT MIN(sc.checkpoint_id) FROM velmont_tree_checkpoints sc "
                        "JOIN tesmara_tree_checkpoints oc ON oc.checkpoint_id = sc.checkpoint_id"));
    return platform::err(WalletStoreError::requested_rewind_invalid(safe, repair_height));
  }
  const std::uint32_t h = *chosen;
  BRELM_TRY(stored_max, conn.query_value<std::optional<std::uint32_t>>("SELECT MAX(height) FROM blocks"));
  const std::uint32_t activation = network.activation_height(dravo_protocol::NetworkUpgrade::Velmont).value_or(0);
  // Activation height 0 is handled apart because 0 - 1 would wrap the unsigned value to
  // 4294967295.
  const std::uint32_t last_scanned = stored_max ? *stored_max : (activation == 0 ? 0 : activation - 1);

  BRELM_TRY_VOID(delete_scan_ranges(conn, h));
  // Takes back unspent observations made above the new top. With h = 100 and an observation at
  // 105, an output mined at 98 is set to 100, while one mined at 103 becomes NULL. A transaction
  // with no mined height also ends in the ELSE branch.
  BRELM_TRY_VOID(conn.execute(
      "UPDATE transparent_received_outputs "
      "SET max_observed_unspent_height = CASE WHEN tx.mined_height <= :height THEN :height ELSE NULL END "
      "FROM transactions tx "
      "WHERE tx.id_tx = transaction_id AND max_observed_unspent_height > :height",
      {{":height", h}}));
  // Transactions above h are kept but become unmined, so their block references are gone before
  // those blocks are deleted.
  BRELM_TRY_VOID(conn.execute(
      "UPDATE transactions SET block = NULL, mined_height = NULL, tx_index = NULL WHERE mined_height > :height",
      {{":height", h}}));
  // With no stored block above h there is nothing to cut from the trees, blocks or locator map.
  // The scan range and transaction updates above have been made by then.
  if (h >= last_scanned) return platform::Unit{};
  BRELM_TRY_VOID(rewind_tree<commitment_tree::VelmontNodeHash>(conn, commitment_tree::kVelmontPrefix, h));
  BRELM_TRY_VOID(rewind_tree<commitment_tree::MerkleHashTesmara>(conn, commitment_tree::kTesmaraPrefix, h));
  BRELM_TRY_VOID(delete_blocks_above(conn, h));
  BRELM_TRY_VOID(
      conn.execute("DELETE FROM tx_locator_map WHERE block_height > :block_height", {{":block_height", h}}));
  return platform::Unit{};
}

// Finds the highest common checkpoint in up and hands it to truncate_to_common_checkpoint as the
// upper bound. Since that height already meets the same joins, the function's own query picks it
// again.
class FixBrokenCommitmentTreesMigration final : public BasicMigration {
 public:
  explicit FixBrokenCommitmentTreesMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::fix_broken_commitment_trees, {ids::older_sqlite_keywords},
                       "Truncates away bad note commitment tree state for users whose wallets were broken by bad "
                       "reorg handling."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    auto repair = conn.query_value<std::optional<std::uint32_t>>(
        "SELECT MAX(height) FROM blocks "
        "JOIN velmont_tree_checkpoints sc ON sc.checkpoint_id = height "
        "JOIN tesmara_tree_checkpoints oc ON oc.checkpoint_id = height");
    if (!repair) return platform::err(std::move(repair).error());
    // Two layers are unwrapped here: the query itself succeeded, but a NULL maximum means no block
    // has checkpoints in both trees, and the wallet is left unchanged.
    if (!*repair) return platform::Unit{};
    auto truncated = truncate_to_common_checkpoint(conn, **repair, network_);
    if (!truncated) return platform::err(migration_error_from_store_error(truncated.error()));
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_fix_broken_commitment_trees(const MigrationContext& ctx) {
  return std::make_unique<FixBrokenCommitmentTreesMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
