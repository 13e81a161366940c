#pragma once
// The commitments of a run of blocks as ready-made subtrees: each pool's leaves are cut into chunks of
// 1024 positions and every chunk becomes the smallest located subtree spanning it, with the checkpoints
// that fall inside it. Chunks are built on the data-parallel pool; the tree then takes a few subtrees
// instead of one leaf at a time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "incrementalmerkletree/position.hpp"
#include "shardtree/prunable.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

using BlockHeight = std::uint32_t;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;
using Retention = incrementalmerkletree::Retention<BlockHeight>;

// One leaf waiting to enter the tree; emptied when its chunk takes it.
template <class H>
using LeafSlot = std::optional<std::pair<H, Retention>>;

template <class H>
struct ChunkSubtree {
  shardtree::LocatedPrunableSubtree<H> tree;
  // Checkpoint id -> position of the leaf that carries it; a later leaf with the same id wins.
  std::map<BlockHeight, Position> checkpoints;
  // The positions of the chunk's leaves: [first, end).
  Position first;
  Position end;
};

inline constexpr std::size_t kChunkLeaves = 1024;
// The shard height of every pool: the chunk trees are pruned below it.
inline constexpr Level kSubtreePruneBelow{16};

// The minimal subtree over the leaves taken from `slots` at positions start, start + 1, ..., at most
// up to `end` (exclusive); none when no slot was taken. Slots beyond end - start stay untouched. An
// empty slot is a broken invariant of the caller.
template <shardtree::TreeHash H>
std::optional<ChunkSubtree<H>> subtree_from_leaves(Position start, Position end, Level prune_below,
                                                   std::span<LeafSlot<H>> slots);

// All chunk subtrees of one pool's run, in position order; the first slot belongs at `start_position`.
// Chunks are built concurrently on the data-parallel pool.
template <shardtree::TreeHash H>
std::vector<ChunkSubtree<H>> build_chunk_subtrees(Position start_position, std::vector<LeafSlot<H>>& slots);

}  // namespace dravo_client_backend::data_api::ll::wallet
