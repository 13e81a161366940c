#pragma once
// Rewinding the store to a height: the per-pool checkpoint test, the choice of a height every pool's
// tree can reach, witness stabilisation below the pruning floor, and the truncation itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

using RewindHeight = std::uint32_t;

sql::SqlResult<std::size_t> delete_blocks_above(sql::Connection& conn, RewindHeight height);

// What a rewind to a height may do with one pool's tree.
enum class RewindCheck : std::uint8_t {
  CheckpointAtHeight = 0,
  NothingAbove = 1,
  OnlyAboveNoNotes = 2,
  OnlyAboveWithNotes = 3,
  Diverged = 4,
  // No checkpoint at the height, but the block there ends with the tree of the pool's latest checkpoint
  // below it (no leaf was added in between): the tree is rewound there and checkpointed at the height.
  UnchangedSinceCheckpointBelow = 5,
};
StoreResult<RewindCheck> rewind_check(sql::Connection& conn, ShieldedPool pool, RewindHeight height,
                                      RewindHeight notes_height);
// The pool's latest checkpoint below the stored block at `height` when that block ends with the
// checkpoint's tree; none otherwise.
StoreResult<std::optional<RewindHeight>> checkpoint_below_if_unchanged(sql::Connection& conn, ShieldedPool pool,
                                                                       RewindHeight height);
StoreResult<bool> checkpoint_exists(sql::Connection& conn, ShieldedPool pool, RewindHeight height);
// A failed lookup is `CommitmentTree`.
StoreResult<std::optional<RewindHeight>> min_checkpoint_at_or_above(sql::Connection& conn, ShieldedPool pool,
                                                                    RewindHeight floor);
// The positions whose marks the checkpoint removed, for the pool of the fixed table prefix; what the shard
// store's checkpoint reads and writes read.
sql::SqlResult<std::set<std::uint64_t>> checkpoint_marks_removed(sql::Connection& conn, std::string_view prefix,
                                                                 RewindHeight checkpoint_id);
StoreResult<std::size_t> mark_witnesses_stabilized(sql::Connection& conn, ShieldedPool pool,
                                                   RewindHeight pruning_floor);
// Runs the stabilisation for every pool with the floor 99 blocks below the highest stored block.
StoreResult<platform::Unit> stabilize_witnesses(sql::Connection& conn, const dravo_protocol::WalletNetwork& network);

// The lowest checkpoint id that every pool holding checkpoints has.
sql::SqlResult<std::optional<RewindHeight>> min_checkpoint_height(sql::Connection& conn);
// The lowest stored block that every pool's tree can be rewound to: what a refused rewind names as its
// safe height, so that asking for it succeeds.
sql::SqlResult<std::optional<RewindHeight>> min_truncation_height(sql::Connection& conn);
// The highest stored block at or below `requested` that every pool's tree can be rewound to;
// RequestedRewindInvalid (with min_truncation_height as the safe height) when there is none.
StoreResult<RewindHeight> choose_truncation_height(sql::Connection& conn, RewindHeight requested);

// The tree and pool-migration steps of a truncation, owned by the shard store and the pool-migration
// store. Each returns the store error to report.
struct TruncationSteps {
  // Rewinds the pool's tree to its checkpoint at `height`; whether the checkpoint existed, or
  // TruncateCommitmentTree.
  std::function<StoreResult<bool>(sql::Connection&, ShieldedPool, RewindHeight)> rewind_tree_to_checkpoint;
  // Rebuilds the pool's tree from its complete subtree roots at or below `height` (CommitmentTree on
  // failure).
  std::function<StoreResult<platform::Unit>(sql::Connection&, ShieldedPool, RewindHeight)> rebuild_tree_from_roots;
  // Reconciles the pool-migration records with the rewound chain.
  std::function<StoreResult<platform::Unit>(sql::Connection&, RewindHeight)> rewind_pool_migrations;
};

// The steps over the SQLite shard store and the pool-migration store.
TruncationSteps default_truncation_steps();

// Forgets everything learned from blocks above `height`; `notes_height` decides whether a pool's notes
// would lose their witnesses. Returns `height`. Runs inside the caller's write transaction; a failure
// leaves it to be rolled back.
StoreResult<RewindHeight> truncate_to_height(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                             RewindHeight height, RewindHeight notes_height,
                                             const TruncationSteps& steps);
StoreResult<RewindHeight> truncate_to_height(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                             RewindHeight height, RewindHeight notes_height);

}  // namespace dravo_client_sqlite::wallet
