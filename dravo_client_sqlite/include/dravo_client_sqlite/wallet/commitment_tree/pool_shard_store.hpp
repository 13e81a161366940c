#pragma once
// One pool's note commitment tree in the wallet database: shard rows, the cap row, checkpoints with
// their removed marks, and the retained checkpoint ids, over the caller's connection (usually its
// open transaction). The pool's table prefix is the only thing that tells the pools apart.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shardtree/shardtree.hpp"
#include "shardtree/store.hpp"
#include "shardtree/store/caching.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_encoding.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_store_error.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

using shardtree::Checkpoint;

// Every pool's tree: depth 32, shards of height 16, 100 checkpoints besides the retained ones.
inline constexpr std::uint8_t kTreeDepth = 32;
inline constexpr std::uint8_t kShardHeight = 16;
inline constexpr std::size_t kCheckpointLimit = 100;
// The cap holds one leaf per shard: 2^16 of them.
inline constexpr std::uint64_t kCapPositions = std::uint64_t{1} << (kTreeDepth - kShardHeight);

inline constexpr std::string_view kVelmontPrefix = "velmont";
inline constexpr std::string_view kTesmaraPrefix = "tesmara";
inline constexpr std::string_view kHarvenelPrefix = "harvenel";

// Whether `prefix` is one of the fixed table prefixes that use the hash type H.
template <class H>
bool prefix_fits_hash(std::string_view prefix) {
  if constexpr (std::is_same_v<H, VelmontNodeHash>)
    return prefix == kVelmontPrefix;
  else
    return prefix == kTesmaraPrefix || prefix == kHarvenelPrefix;
}

using StoreStatus = platform::Status<ShardStoreError>;
template <class T>
using StoreResult = platform::Result<T, ShardStoreError>;

ShardStoreError query_error(const sql::SqlError& e);

template <ShardHash H>
class PoolShardStore {
 public:
  using Hash = H;
  using CheckpointId = std::uint32_t;
  using Error = ShardStoreError;
  using T = PrunableSubtree<H>;
  using LT = LocatedPrunableSubtree<H>;
  using Visitor = std::function<platform::Status<ShardStoreError>(const std::uint32_t&, const Checkpoint&)>;

  // `table_prefix` is one of the fixed prefixes of H's pools; anything else is a broken invariant.
  PoolShardStore(sql::Connection& conn, std::string_view table_prefix);

  sql::Connection& conn() const { return *conn_; }
  std::string_view table_prefix() const { return prefix_; }
  // Checkpoint identifiers are block heights.
  static std::string checkpoint_id_debug(const CheckpointId& id) { return "BlockHeight(" + std::to_string(id) + ")"; }

  StoreResult<std::optional<LT>> get_shard(Address shard_root) const;
  StoreStatus put_shard(LT subtree);
  StoreResult<std::vector<Address>> shard_roots() const;
  StoreStatus truncate_shards(std::uint64_t shard_index);
  StoreResult<T> get_cap() const;
  StoreStatus put_cap(T cap);

  StoreStatus add_checkpoint(std::uint32_t id, Checkpoint checkpoint);
  StoreResult<std::size_t> checkpoint_count() const;
  StoreResult<std::optional<Checkpoint>> get_checkpoint(std::uint32_t id) const;
  StoreResult<std::optional<std::pair<std::uint32_t, Checkpoint>>> checkpoint_at_depth(std::size_t depth) const;
  StoreResult<std::optional<std::uint32_t>> min_checkpoint_id() const;
  // In (position, id) order, checkpoints of the empty tree first; the first visitor error ends the walk.
  StoreStatus visit_checkpoints(std::size_t limit, const Visitor& visitor) const;
  // The checkpoint with its removed marks; a retained id stays retained.
  StoreStatus remove_checkpoint(std::uint32_t id);
  // Checkpoints above `id` with their marks, and the removed marks of `id` itself.
  StoreStatus truncate_checkpoints_after(std::uint32_t id);
  StoreResult<std::set<std::uint32_t>> retained_checkpoint_ids() const;
  StoreStatus retain_checkpoint(std::uint32_t id);
  StoreStatus release_checkpoint(std::uint32_t id);

  // The wallet's callers know these operations by these names; the tree's store contract by the others.
  StoreResult<std::size_t> count_checkpoints() const { return checkpoint_count(); }
  StoreStatus delete_checkpoint(std::uint32_t id) { return remove_checkpoint(id); }
  StoreResult<std::set<std::uint32_t>> retained_checkpoints() const { return retained_checkpoint_ids(); }

 private:
  StoreResult<std::set<Position>> marks_removed(std::uint32_t id) const;
  sql::Connection* conn_;
  std::string_view prefix_;
};

extern template class PoolShardStore<VelmontNodeHash>;
extern template class PoolShardStore<MerkleHashTesmara>;
static_assert(shardtree::ShardStorage<PoolShardStore<VelmontNodeHash>>);
static_assert(shardtree::ShardStorage<PoolShardStore<MerkleHashTesmara>>);

template <ShardHash H>
using PoolShardTree = shardtree::ShardTree<H, PoolShardStore<H>, kTreeDepth, kShardHeight>;
template <ShardHash H>
using CachingPoolStore = shardtree::CachedShardStorage<PoolShardStore<H>>;
template <ShardHash H>
using CachingPoolTree = shardtree::ShardTree<H, CachingPoolStore<H>, kTreeDepth, kShardHeight>;

// The stored shard addresses at `level`, ascending.
StoreResult<std::vector<Address>> list_shard_addresses(sql::Connection& conn, std::string_view table_prefix,
                                                       Level level);
// Refuses shard rows [start, end) that would neither overlap nor touch the stored index range.
StoreStatus check_shard_discontinuity(sql::Connection& conn, std::string_view table_prefix, std::uint64_t start,
                                      std::uint64_t end);

// Every shard, the cap, every checkpoint and the retained ids, in memory over the store.
template <ShardHash H>
StoreResult<CachingPoolStore<H>> load_caching_store(PoolShardStore<H> store) {
  return CachingPoolStore<H>::load(std::move(store));
}

// The tree's root as it stood at checkpoint `id`; none when no such checkpoint is stored.
template <ShardHash H>
platform::Result<std::optional<H>, ShardTreeError> root_at_checkpoint(PoolShardStore<H> store, std::uint32_t id) {
  PoolShardTree<H> tree(std::move(store), kCheckpointLimit);
  return tree.root_as_of_checkpoint(id);
}

// A completed shard's root, known without its leaves, and the height of the block that completed it.
template <ShardHash H>
struct ShardRoot {
  H root_hash;
  std::uint32_t subtree_end_height = 0;
};

// Enters the roots of shards start_index, start_index + 1, ... as leaves of the cap, and one row per
// root. Roots past the cap's last position are refused before anything is read or written.
template <ShardHash H>
platform::Status<ShardTreeError> put_shard_roots(sql::Connection& conn, std::string_view table_prefix,
                                                 std::uint64_t start_index, std::span<const ShardRoot<H>> roots);

// Replaces the pool's tree by the roots of the shards 0, 1, ... (up to the first gap) completed at or
// below `truncation_height`: shards, cap, checkpoints and removed marks go; retained ids stay.
template <ShardHash H>
platform::Status<ShardTreeError> truncate_tree_to_shard_roots(sql::Connection& conn, std::string_view table_prefix,
                                                              std::uint32_t truncation_height);

extern template platform::Status<ShardTreeError> put_shard_roots<VelmontNodeHash>(
    sql::Connection&, std::string_view, std::uint64_t, std::span<const ShardRoot<VelmontNodeHash>>);
extern template platform::Status<ShardTreeError> put_shard_roots<MerkleHashTesmara>(
    sql::Connection&, std::string_view, std::uint64_t, std::span<const ShardRoot<MerkleHashTesmara>>);
extern template platform::Status<ShardTreeError> truncate_tree_to_shard_roots<VelmontNodeHash>(sql::Connection&,
                                                                                               std::string_view,
                                                                                               std::uint32_t);
extern template platform::Status<ShardTreeError> truncate_tree_to_shard_roots<MerkleHashTesmara>(sql::Connection&,
                                                                                                 std::string_view,
                                                                                                 std::uint32_t);

}  // namespace dravo_client_sqlite::wallet::commitment_tree
