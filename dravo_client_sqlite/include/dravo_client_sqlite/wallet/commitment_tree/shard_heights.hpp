#pragma once
// Block heights read from a pool's shard and checkpoint tables, for the scan queue and for callers
// that need a checkpointed height below the chain tip.
#include <cstdint>
#include <optional>
#include <set>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_range.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

// "velmont", "tesmara" or "harvenel".
std::string_view pool_table_prefix(ShieldedPool pool);

using wallet::BlockRange;

template <class T>
using HeightResult = platform::Result<T, WalletStoreError>;

// The highest height at which a subtree of the pool's tree is known to have been completed.
HeightResult<std::optional<std::uint32_t>> max_shard_end_height(sql::Connection& conn, ShieldedPool pool);

// `scanned` widened from the end of the subtree before the lowest of `shard_indices` (or
// `fallback_start` for shard 0, raised to the birthday) to the end of the highest one; none for an
// empty set.
HeightResult<std::optional<BlockRange>> widen_range_to_subtrees(sql::Connection& conn, BlockRange scanned,
                                                                const std::set<std::uint64_t>& shard_indices,
                                                                ShieldedPool pool,
                                                                std::optional<std::uint32_t> fallback_start,
                                                                std::optional<std::uint32_t> wallet_birthday);

// The pool's highest checkpoint at least `depth` blocks below `chain_tip`.
HeightResult<std::optional<std::uint32_t>> latest_checkpoint_within_depth(sql::Connection& conn, ShieldedPool pool,
                                                                          std::uint32_t chain_tip, std::uint32_t depth);

}  // namespace dravo_client_sqlite::wallet::commitment_tree
