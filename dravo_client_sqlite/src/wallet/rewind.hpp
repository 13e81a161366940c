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
#include "error/wallet_store_error.hpp"
#include "sqlite/sqlite.hpp"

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
};
StoreResult<RewindCheck> rewind_check(sql::Connection& conn, ShieldedPool pool, RewindHeight height,
                                      RewindHeight notes_height);
StoreResult<bool> checkpoint_exists(sql::Connection& conn, ShieldedPool pool, RewindHeight height);
StoreResult<std::optional<RewindHeight>> min_checkpoint_at_or_above(sql::Connection& conn, ShieldedPool pool,
                                                                    RewindHeight floor);
sql::SqlResult<std::set<std::uint64_t>> checkpoint_marks_removed(sql::Connection& conn, ShieldedPool pool,
                                                                 RewindHeight checkpoint_id);
StoreResult<std::size_t> mark_witnesses_stabilized(sql::Connection& conn, ShieldedPool pool,
                                                   RewindHeight pruning_floor);
// Runs the stabilisation for every pool with the floor 99 blocks below the highest stored block.
StoreResult<platform::Unit> stabilize_witnesses(sql::Connection& conn, const dravo_protocol::WalletNetwork& network);

// The lowest checkpoint id that every pool holding checkpoints has.
sql::SqlResult<std::optional<RewindHeight>> min_checkpoint_height(sql::Connection& conn);
// The highest stored block at or below `requested` that every pool's tree can be rewound to;
// RequestedRewindInvalid (with min_checkpoint_height as the safe height) when there is none.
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
