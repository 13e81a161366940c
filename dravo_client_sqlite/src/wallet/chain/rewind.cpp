/*
 * Takes the wallet's scanned state back to an earlier height and decides which heights can be
 * reached. A caller can first ask for the highest stored block that every pool can return to; the
 * truncation then unmines transactions, classifies each pool's tree by its checkpoints, rewinds or
 * rebuilds it, and deletes the blocks above. The tree and migration work goes through a set of
 * replaceable steps. The truncation opens no transaction itself, so the caller must hold one if a
 * failure midway is to undo the earlier changes.
 */
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "wallet/pool_migration/rewind.hpp"
#include "wallet/row_readers.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "wallet/store_helpers.hpp"
#include "wallet/table_prefix.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using platform::Unit;

// The last scanned height: the highest stored block, else one below the Velmont activation.
StoreResult<RewindHeight> last_scanned_height(sql::Connection& conn, const dravo_protocol::WalletNetwork& network) {
  // MAX over an empty table is a row holding NULL, hence the inner optional.
  auto max = conn.query_value<std::optional<RewindHeight>>("SELECT MAX(height) FROM blocks");
  if (!max) return db_err(std::move(max));
  if (*max) return **max;
  const auto a = network.activation_height(dravo_protocol::NetworkUpgrade::Velmont);
  // Activation at 500 gives 499. A missing or zero activation gives 0, as subtracting from an
  // unsigned zero would wrap to the highest height.
  return a && *a > 0 ? *a - 1 : 0;
}

// H is the node hash of the pool's tree and must match the pool. False means that the tree has no
// checkpoint at the height; whether that is an error is left to the caller.
template <class H>
StoreResult<bool> rewind_pool_tree(sql::Connection& conn, ShieldedPool pool, RewindHeight height) {
  namespace ct = commitment_tree;
  ct::PoolShardTree<H> tree(ct::PoolShardStore<H>(conn, commitment_tree::pool_table_prefix(pool)), ct::kCheckpointLimit);
  auto r = tree.rewind_to_checkpoint(height);
  if (!r) return platform::err(truncate_commitment_tree_error(pool, height, r.error()));
  return *r;
}

// Needs no checkpoint at the height, unlike the rewind above. Truncation uses it only where no
// note with a tree position would lose its witness data.
template <class H>
StoreResult<Unit> rebuild_pool_tree(sql::Connection& conn, ShieldedPool pool, RewindHeight height) {
  auto r = commitment_tree::truncate_tree_to_shard_roots<H>(conn, commitment_tree::pool_table_prefix(pool), height);
  if (!r) return platform::err(commitment_tree_error(r.error()));
  return Unit{};
}

// A stored block whose tree of the pool is the one of the pool's latest checkpoint below it. The block's
// tree size is what the scan recorded; a NULL size (older rows) never matches.
constexpr const char* kUnchangedSinceBelow =
    "EXISTS (SELECT 1 FROM {}_tree_checkpoints cb WHERE cb.checkpoint_id = "
    "(SELECT MAX(checkpoint_id) FROM {}_tree_checkpoints WHERE checkpoint_id < blocks.height) "
    "AND ((cb.position IS NULL AND blocks.{}_commitment_tree_size = 0) "
    "OR cb.position + 1 = blocks.{}_commitment_tree_size))";

// The per-pool test of a stored block height (`blocks.height`) that a truncation can reach.
std::string reachable_condition(ShieldedPool pool) {
  // The four alternatives mirror the outcomes of rewind_check that truncation accepts: a
  // checkpoint at the height, none above, only later ones with no notes to lose, and a tree
  // unchanged since the checkpoint below. Keep the two in step, or a chosen height may be refused
  // later. The notes test here uses the block's own height, where rewind_check uses notes_height.
  // The text begins with AND and so must follow an existing WHERE clause.
  return with_table_prefix(
      " AND (blocks.height IN (SELECT checkpoint_id FROM {}_tree_checkpoints)"
      " OR NOT EXISTS (SELECT 1 FROM {}_tree_checkpoints WHERE checkpoint_id > blocks.height)"
      " OR (NOT EXISTS (SELECT 1 FROM {}_tree_checkpoints WHERE checkpoint_id < blocks.height)"
      " AND NOT EXISTS (SELECT 1 FROM {}_received_notes rn JOIN transactions tx ON tx.id_tx = rn.transaction_id"
      " WHERE tx.mined_height <= blocks.height AND rn.commitment_tree_position IS NOT NULL))"
      " OR " + std::string(kUnchangedSinceBelow) + ")",
      pool);
}

}  // namespace

// The pool's latest checkpoint below the stored block at `height` when the block ends with that
// checkpoint's tree; none otherwise (also when the block is not stored).
StoreResult<std::optional<RewindHeight>> checkpoint_below_if_unchanged(sql::Connection& conn, ShieldedPool pool,
                                                                       RewindHeight height) {
  // A checkpoint position is the index of the last leaf, counted from 0, so position 41 matches a
  // block that ends with tree size 42. A NULL position stands for an empty tree and matches size
  // 0.
  auto v = conn.query_value<std::optional<RewindHeight>>(
      with_table_prefix("SELECT (SELECT MAX(checkpoint_id) FROM {}_tree_checkpoints WHERE checkpoint_id < blocks.height) "
                        "FROM blocks WHERE blocks.height = :height AND " +
                            std::string(kUnchangedSinceBelow),
                        pool),
      {{":height", height}});
  // No row means that the block is not stored or that its tree has grown since the checkpoint.
  // Both are ordinary answers, so this error becomes an empty result.
  if (!v && v.error().kind == sql::SqlError::Kind::QueryReturnedNoRows) return std::optional<RewindHeight>{};
  if (!v) return db_err(std::move(v));
  return *v;
}

// Every pool other than Velmont goes to the Tesmara node hash, so a pool with a different hash
// would need its own branch in both tree steps.
TruncationSteps default_truncation_steps() {
  using commitment_tree::MerkleHashTesmara;
  using commitment_tree::VelmontNodeHash;
  return TruncationSteps{
      [](sql::Connection& conn, ShieldedPool pool, RewindHeight h) {
        return pool == ShieldedPool::Velmont ? rewind_pool_tree<VelmontNodeHash>(conn, pool, h)
                                             : rewind_pool_tree<MerkleHashTesmara>(conn, pool, h);
      },
      [](sql::Connection& conn, ShieldedPool pool, RewindHeight h) {
        return pool == ShieldedPool::Velmont ? rebuild_pool_tree<VelmontNodeHash>(conn, pool, h)
                                             : rebuild_pool_tree<MerkleHashTesmara>(conn, pool, h);
      },
      [](sql::Connection& conn, RewindHeight h) { return pool_migration::rewind_pool_migrations(conn, h); }};
}

StoreResult<RewindHeight> truncate_to_height(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                             RewindHeight height, RewindHeight notes_height) {
  return truncate_to_height(conn, network, height, notes_height, default_truncation_steps());
}

// The comparison is strict: the block at the height itself stays and becomes the highest one.
sql::SqlResult<std::size_t> delete_blocks_above(sql::Connection& conn, RewindHeight height) {
  return conn.execute_positional("DELETE FROM blocks WHERE height > ?", {sql::value_of(height)});
}

// Only reads, and names the one way a pool's tree can go to the height. With checkpoints at 90 and
// 110, height 110 has its own, 120 has nothing above, 100 depends on whether the tree changed
// after 90, and 80 depends on whether notes would be lost.
StoreResult<RewindCheck> rewind_check(sql::Connection& conn, ShieldedPool pool, RewindHeight height,
                                      RewindHeight notes_height) {
  struct Flags {
    bool at, above, below;
  };
  auto flags = conn.query_row<Flags>(
      with_table_prefix("SELECT EXISTS(SELECT 1 FROM {}_tree_checkpoints WHERE checkpoint_id = :height), "
                        "EXISTS(SELECT 1 FROM {}_tree_checkpoints WHERE checkpoint_id > :height), "
                        "EXISTS(SELECT 1 FROM {}_tree_checkpoints WHERE checkpoint_id < :height)",
                        pool),
      {{":height", height}}, [](const sql::Row& r) -> sql::SqlResult<Flags> {
        auto a = r.get<bool>(0);
        if (!a) return platform::err(std::move(a).error());
        auto b = r.get<bool>(1);
        if (!b) return platform::err(std::move(b).error());
        auto c = r.get<bool>(2);
        if (!c) return platform::err(std::move(c).error());
        return Flags{*a, *b, *c};
      });
  if (!flags) return db_err(std::move(flags));
  // The order of the tests matters. A checkpoint at the height gives an exact rewind whatever lies
  // around it, and the later answers assume there is none.
  if (flags->at) return RewindCheck::CheckpointAtHeight;
  // Also the answer for a pool with no checkpoints at all.
  if (!flags->above) return RewindCheck::NothingAbove;
  if (flags->below) {
    BRELM_TRY(below, checkpoint_below_if_unchanged(conn, pool, height));
    return below ? RewindCheck::UnchangedSinceCheckpointBelow : RewindCheck::Diverged;
  }
  // With checkpoints only above, reaching the height means a rebuild from shard roots. A mined
  // note with a tree position at or below notes_height would lose its witness data by that, so the
  // two cases are told apart.
  auto notes = conn.query_value<bool>(
      with_table_prefix("SELECT EXISTS( SELECT 1 FROM {}_received_notes rn JOIN transactions tx ON tx.id_tx = "
                        "rn.transaction_id WHERE tx.mined_height <= :height AND rn.commitment_tree_position IS NOT NULL)",
                        pool),
      {{":height", notes_height}});
  if (!notes) return db_err(std::move(notes));
  return *notes ? RewindCheck::OnlyAboveWithNotes : RewindCheck::OnlyAboveNoNotes;
}

StoreResult<bool> checkpoint_exists(sql::Connection& conn, ShieldedPool pool, RewindHeight height) {
  auto v = conn.query_value<bool>(
      with_table_prefix("SELECT EXISTS ( SELECT 1 FROM {}_tree_checkpoints WHERE checkpoint_id = :height )", pool),
      {{":height", height}});
  if (!v) return db_err(std::move(v));
  return *v;
}

// Empty when the pool has no checkpoint from the floor upwards; the floor itself counts.
StoreResult<std::optional<RewindHeight>> min_checkpoint_at_or_above(sql::Connection& conn, ShieldedPool pool,
                                                                    RewindHeight floor) {
  auto v = conn.query_value<std::optional<RewindHeight>>(
      with_table_prefix("SELECT MIN(checkpoint_id) FROM {}_tree_checkpoints WHERE checkpoint_id >= :floor", pool),
      {{":floor", floor}});
  // The lookup reads a tree's own table: its failure is the tree's.
  if (!v)
    return platform::err(
        commitment_tree_error(ShardTreeError::storage(commitment_tree::query_error(std::move(v).error()))));
  return *v;
}

// The prefix becomes part of the table name, which cannot be bound as a parameter, so it must be
// one of the known pool prefixes and not outside input. A checkpoint without removed marks gives
// an empty set.
sql::SqlResult<std::set<std::uint64_t>> checkpoint_marks_removed(sql::Connection& conn, std::string_view prefix,
                                                                 RewindHeight checkpoint_id) {
  auto st = conn.prepare_cached("SELECT mark_removed_position FROM " + std::string(prefix) +
                                "_tree_checkpoint_marks_removed WHERE checkpoint_id = ?");
  if (!st) return platform::err(std::move(st).error());
  if (auto b = (*st)->bind(1, sql::value_of(checkpoint_id)); !b) return platform::err(std::move(b).error());
  std::set<std::uint64_t> out;
  for (;;) {
    auto more = (*st)->step();
    if (!more) return platform::err(std::move(more).error());
    if (!*more) return out;
    auto p = (*st)->row().get<std::uint64_t>(0);
    // Leaving in the middle of the rows would hand back a cached statement that is still running,
    // so it is reset on this path. The normal exit comes only after the last row.
    if (!p) {
      (*st)->reset();
      return platform::err(std::move(p).error());
    }
    out.insert(*p);
  }
}

// A note qualifies when its shard is complete, ended at or below the floor and has no unscanned
// range left. The shift by 16 turns a leaf position into a shard index: position 131080 lies in
// shard 2. The flag is only ever set here, and rows that already have it are skipped, so the count
// returned is of newly marked notes.
StoreResult<std::size_t> mark_witnesses_stabilized(sql::Connection& conn, ShieldedPool pool,
                                                   RewindHeight pruning_floor) {
  auto n = conn.execute(
      with_table_prefix("UPDATE {}_received_notes SET witness_stabilized = 1 WHERE witness_stabilized = 0 "
                        "AND commitment_tree_position IS NOT NULL AND EXISTS ( SELECT 1 FROM {}_tree_shards shard "
                        "WHERE shard.subtree_end_height IS NOT NULL AND shard.subtree_end_height <= :pruning_floor "
                        "AND (commitment_tree_position >> :shard_height) = shard.shard_index "
                        "AND shard.shard_index NOT IN ( SELECT shard_index FROM v_{}_shard_unscanned_ranges ) )",
                        pool),
      {{":pruning_floor", pruning_floor}, {":shard_height", std::uint8_t{16}}});
  if (!n) return db_err(std::move(n));
  return *n;
}

StoreResult<Unit> stabilize_witnesses(sql::Connection& conn, const dravo_protocol::WalletNetwork& network) {
  BRELM_TRY(latest, latest_block_metadata(conn, network));
  // Without a stored block there is no height to measure the floor from, so nothing is marked.
  if (!latest) return Unit{};
  // A latest block at 1000 gives 901, so the floor and everything above it span 100 heights. Below
  // 99 the floor is 0, because the unsigned subtraction would wrap.
  const RewindHeight floor = latest->height < 99 ? 0 : latest->height - 99;
  for (ShieldedPool pool : kShieldedPools) BRELM_TRY_VOID(mark_witnesses_stabilized(conn, pool, floor));
  return Unit{};
}

// Finds the lowest checkpoint shared by all pools that have any. A pool with an empty checkpoint
// table sets no condition, as it would otherwise rule out every height.
sql::SqlResult<std::optional<RewindHeight>> min_checkpoint_height(sql::Connection& conn) {
  // The trailing WHERE 1 lets the loop append one AND clause per pool.
  std::string sql = "SELECT MIN(checkpoint_id) FROM (SELECT checkpoint_id FROM velmont_tree_checkpoints "
                    "UNION SELECT checkpoint_id FROM tesmara_tree_checkpoints "
                    "UNION SELECT checkpoint_id FROM harvenel_tree_checkpoints) ids WHERE 1";
  for (ShieldedPool pool : kShieldedPools)
    sql += with_table_prefix(" AND (ids.checkpoint_id IN (SELECT checkpoint_id FROM {}_tree_checkpoints) "
                             "OR NOT EXISTS (SELECT 1 FROM {}_tree_checkpoints))",
                             pool);
  auto st = conn.prepare(sql);
  if (!st) return platform::err(std::move(st).error());
  auto v = read_min_checkpoint_row(*st);
  if (!v && v.error().kind == sql::SqlError::Kind::QueryReturnedNoRows) return std::optional<RewindHeight>{};
  return v;
}

// Looks at stored blocks and not at checkpoints alone, so the height it reports is one that
// choose_truncation_height would accept. Empty when no stored block satisfies every pool.
sql::SqlResult<std::optional<RewindHeight>> min_truncation_height(sql::Connection& conn) {
  std::string sql = "SELECT MIN(height) FROM blocks WHERE 1";
  for (ShieldedPool pool : kShieldedPools) sql += reachable_condition(pool);
  auto v = conn.query_value<std::optional<RewindHeight>>(sql);
  if (!v && v.error().kind == sql::SqlError::Kind::QueryReturnedNoRows) return std::optional<RewindHeight>{};
  return v;
}

// The result may be lower than the height requested but never higher. It picks the highest stored
// block at or below the request that passes each pool's condition.
StoreResult<RewindHeight> choose_truncation_height(sql::Connection& conn, RewindHeight requested) {
  std::string sql = "SELECT MAX(height) FROM blocks WHERE height <= :requested_height";
  for (ShieldedPool pool : kShieldedPools) sql += reachable_condition(pool);
  auto st = conn.prepare(sql);
  if (!st) return db_err(std::move(st));
  const sql::NamedParam params[] = {{":requested_height", requested}};
  auto v = read_max_block_height_row(*st, params);
  // A missing row counts as no height found and goes on to the refusal below; other errors are
  // passed on as they are.
  if (!v && v.error().kind != sql::SqlError::Kind::QueryReturnedNoRows) return db_err(std::move(v));
  if (v && *v) return **v;
  // The lowest height a rewind can reach, not merely the lowest shared checkpoint: a checkpoint without
  // a stored block (the state below the first scanned block) is no height to ask for.
  auto safe = min_truncation_height(conn);
  if (!safe) return db_err(std::move(safe));
  // The lowest reachable height may itself be empty, and then the error tells the caller only that
  // the request failed.
  return platform::err(WalletStoreError::requested_rewind_invalid(*safe, requested));
}

// The order of the statements carries meaning. Status requests are queued for transactions with a
// mined height above the target, so this must come before the update that clears that height,
// after which they could no longer be found. Queueing skips index 0, so a coinbase gets no
// request, while an unknown index counts as 1 and does.
StoreResult<RewindHeight> truncate_to_height(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                             RewindHeight height, RewindHeight notes_height,
                                             const TruncationSteps& steps) {
  // Read before anything is deleted, since it decides below whether trees and blocks need cutting
  // at all.
  BRELM_TRY(last_scanned, last_scanned_height(conn, network));
  if (auto d = delete_scan_ranges(conn, height); !d) return db_err(std::move(d));
  // Only observations above the height are touched. At height 100, an output mined at 90 and seen
  // unspent up to 120 is set back to 100. One mined at 110, or not mined, gets NULL, since the
  // comparison is then not true.
  if (auto u = conn.execute(
          "UPDATE transparent_received_outputs SET max_observed_unspent_height = CASE "
          "WHEN tx.mined_height <= :height THEN :height ELSE NULL END "
          "FROM transactions tx WHERE tx.id_tx = transaction_id AND max_observed_unspent_height > :height",
          {{":height", height}});
      !u)
    return db_err(std::move(u));
  // Whether the node still holds what the rewind unmines (in its mempool) or dropped it is the node's to
  // tell: each such transaction gets a status request.
  if (auto q = conn.execute(
          "INSERT INTO tx_retrieval_queue (txid, query_type) "
          "SELECT txid, :status_type FROM transactions WHERE mined_height > :height AND IFNULL(tx_index, 1) != 0 "
          "ON CONFLICT (txid, query_type) DO NOTHING",
          {{":height", height}, {":status_type", std::int64_t{0}}});
      !q)
    return db_err(std::move(q));
  // A coinbase keeps its index 0: it is the only mark of a coinbase the store has without the raw
  // transaction, and an unmined coinbase must count as nobody's funds, not as an unmined payment.
  if (auto u = conn.execute(
          "UPDATE transactions SET block = NULL, mined_height = NULL, "
          "tx_index = CASE WHEN tx_index = 0 THEN 0 END, "
          "confirmed_unmined_at_height = NULL WHERE mined_height > :height",
          {{":height", height}});
      !u)
    return db_err(std::move(u));

  // At or above the last scanned height there are no blocks or tree state to cut, yet the
  // transaction changes above and the migration step below still run.
  if (height < last_scanned) {
    // Pools are handled one after another, so a refusal by a later pool comes when earlier trees
    // have already been changed. The caller has to roll those changes back.
    for (ShieldedPool pool : kShieldedPools) {
      BRELM_TRY(check, rewind_check(conn, pool, height, notes_height));
      switch (check) {
        case RewindCheck::CheckpointAtHeight: {
          BRELM_TRY(found, steps.rewind_tree_to_checkpoint(conn, pool, height));
          // rewind_check has just seen this checkpoint in the table, so a tree that does not find
          // it contradicts its own storage, which is reported as corrupted data.
          if (!found)
            return platform::err(WalletStoreError::corrupted_data(
                std::string("the ") + shielded_pool_name(pool) + " note commitment tree reported no checkpoint at height " +
                std::to_string(height) + " to truncate to"));
          break;
        }
        case RewindCheck::NothingAbove: break;
        case RewindCheck::UnchangedSinceCheckpointBelow: {
          // The check reports only that the tree is unchanged, not since which height, so the
          // checkpoint is looked up again here.
          BRELM_TRY(below, checkpoint_below_if_unchanged(conn, pool, height));
          if (!below)
            return platform::err(WalletStoreError::corrupted_data(
                std::string("the ") + shielded_pool_name(pool) + " note commitment tree lost its checkpoint below height " +
                std::to_string(height)));
          // With checkpoints at 90 and 110 and a target of 100, the tree returns to 90, and the
          // insert below then copies that position to a new checkpoint at 100. The insert cannot
          // clash, as this case arises only when no checkpoint exists at the target.
          BRELM_TRY(found, steps.rewind_tree_to_checkpoint(conn, pool, *below));
          if (!found)
            return platform::err(WalletStoreError::corrupted_data(
                std::string("the ") + shielded_pool_name(pool) + " note commitment tree reported no checkpoint at height " +
                std::to_string(*below) + " to truncate to"));
          // The tree at the height is the one at the checkpoint below, so the height is checkpointed with it
          // and later runs and rewinds start from there.
          if (auto c = conn.execute(
                  with_table_prefix("INSERT INTO {}_tree_checkpoints (checkpoint_id, position) "
                                    "SELECT :height, position FROM {}_tree_checkpoints WHERE checkpoint_id = :below",
                                    pool),
                  {{":height", height}, {":below", *below}});
              !c)
            return db_err(std::move(c));
          break;
        }
        // Leaves were added between the checkpoint below and the height, or the block's size is
        // unknown or its row absent. Going back to that checkpoint would not give the tree of the
        // requested height, so the truncation is refused.
        case RewindCheck::Diverged: return platform::err(WalletStoreError::diverged_checkpoints(pool, height));
        case RewindCheck::OnlyAboveNoNotes: BRELM_TRY_VOID(steps.rebuild_tree_from_roots(conn, pool, height)); break;
        // Refuses before this pool's tree is touched. The log line gives the reason, while the
        // error carries the lowest height that can be reached.
        case RewindCheck::OnlyAboveWithNotes: {
          platform::log::warn(kWalletLogTarget,
                              "truncation to height " + std::to_string(height) +
                                  " would discard the scanned state of the " + shielded_pool_name(pool) +
                                  " note commitment tree, destroying witness data for notes received at "
                                  "or below height " +
                                  std::to_string(notes_height) + " that no rescan would re-create");
          // Where every pool can go, rather than the lowest checkpoint of any one pool.
          auto safe = min_truncation_height(conn);
          if (!safe) return db_err(std::move(safe));
          // The error names notes_height as the requested height, which can differ from the height
          // the trees were to be cut to.
          return platform::err(WalletStoreError::requested_rewind_invalid(*safe, notes_height));
        }
      }
    }
    // Comes after the loop because a refusal there searches the stored blocks for a reachable
    // height, and that height may lie above the target. Deleting the blocks first would hide it.
    if (auto d = delete_blocks_above(conn, height); !d) return db_err(std::move(d));
    if (auto d = conn.execute("DELETE FROM tx_locator_map WHERE block_height > :block_height",
                              {{":block_height", height}});
        !d)
      return db_err(std::move(d));
  }
  // Runs for every truncation, including one that removed no blocks, and after the trees and
  // blocks have reached their final state.
  BRELM_TRY_VOID(steps.rewind_pool_migrations(conn, height));
  return height;
}

}  // namespace dravo_client_sqlite::wallet
