#pragma once
// Bringing one pool's shard tree up to the end of a stored run of blocks: the tree is anchored at the
// prior chain state's frontier, takes the run's chunk subtrees, keeps the heights the anchor-retention
// policy asks for, and gets the checkpoints it lacks where another pool has one, so that every pool
// answers for the same set of heights.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_client_backend/data_api/low_level/subtrees.hpp"
#include "incrementalmerkletree/frontier.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "shardtree/shardtree.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

inline constexpr std::string_view kLogTarget = "dravo_client_backend::data_api::ll::wallet";
inline constexpr std::uint8_t kNoteTreeDepth = 32;

template <class H>
using PoolFrontier = incrementalmerkletree::Frontier<H, kNoteTreeDepth>;
using shardtree::Checkpoint;

// The heights at which every pool's tree keeps an explicitly retained checkpoint.
struct AnchorRetentionPolicy {
  BlockHeight min_height = 0;
  // Non-empty; every interval is at least 1.
  std::set<std::uint32_t> intervals;
  // From this height on every interval counts three times over.
  std::optional<BlockHeight> tripling_height;
  friend bool operator==(const AnchorRetentionPolicy&, const AnchorRetentionPolicy&) = default;
};

// h >= the minimum and a multiple of i x m for some interval i (m = 3 at and above the tripling height).
// Without a policy nothing is retained.
bool is_retained(const std::optional<AnchorRetentionPolicy>& policy, BlockHeight h);

// The retained heights of [from, to], ascending.
std::vector<BlockHeight> retained_heights(const std::optional<AnchorRetentionPolicy>& policy, BlockHeight from,
                                          BlockHeight to);

// What one pool brings to the shared-checkpoint computation.
struct PoolCheckpoints {
  // The union of the pool's chunk checkpoint maps.
  std::map<BlockHeight, Position> positions;
  // The position of the prior frontier's leaf; none for an empty tree.
  std::optional<Position> prior_position;
};

// For each pool (Velmont, Tesmara, Harvenel) the checkpoints it lacks: at each height where another
// pool has a checkpoint, or that the policy retains within [max(prior + 1, min), last], a pool without its
// own checkpoint there takes the state of its latest checkpoint below, else of its prior frontier. A run
// from before genesis (no prior height) starts at block 0.
std::array<std::map<BlockHeight, Checkpoint>, 3> missing_checkpoints(const std::array<PoolCheckpoints, 3>& pools,
                                                                      std::optional<BlockHeight> prior_height,
                                                                      BlockHeight last,
                                                                      const std::optional<AnchorRetentionPolicy>& policy);

// The union of the chunk checkpoint maps of one pool.
template <class H>
std::map<BlockHeight, Position> checkpoint_positions(const std::vector<ChunkSubtree<H>>& subtrees) {
  std::map<BlockHeight, Position> out;
  for (const auto& s : subtrees)
    for (const auto& [id, p] : s.checkpoints) out[id] = p;
  return out;
}

namespace detail {
std::string height_debug(BlockHeight h);
std::string position_debug(const Checkpoint& c);
}  // namespace detail

// Updates one pool's tree. `Tree` is a shardtree::ShardTree over the pool's store with BlockHeight
// checkpoint ids; its failure is returned as it stands and ends the update.
//
// A missing checkpoint enters the tree together with the leaves it points at: with the frontier when it
// stands at the prior state, else in the checkpoint map of the chunk that holds its leaf. Added after all
// chunks, it could point at a leaf whose own checkpoint the chunk insertions had already pruned (a retained
// checkpoint keeps the oldest id low, so the id floor does not catch it), leaving a checkpoint whose root
// and witnesses can no longer be computed; entered this way, pruning sees it and keeps its leaf when it
// survives.
template <shardtree::TreeHash H, class Tree>
typename Tree::Status update_pool_tree(std::string_view pool_name, const PoolFrontier<H>& prior_frontier,
                                       std::optional<BlockHeight> prior_height, Tree& tree,
                                       const std::optional<AnchorRetentionPolicy>& policy,
                                       std::vector<ChunkSubtree<H>> subtrees,
                                       const std::map<BlockHeight, Checkpoint>& missing) {
  namespace log = platform::log;
  if (log::enabled(log::Level::Debug, kLogTarget))
    log::debug(kLogTarget, std::string(pool_name) + " initial tree size at " +
                               (prior_height ? detail::height_debug(*prior_height) : std::string("None")) + ": " +
                               std::to_string(prior_frontier.tree_size()));
  using Failure = typename Tree::Failure;
  auto lift = [](auto status) -> typename Tree::Status {
    if (!status.ok()) return platform::err(Failure::storage(std::move(status).error()));
    return {};
  };
  // Before genesis there is no height to checkpoint the (empty) frontier at: the run's own checkpoints,
  // and the empty-tree checkpoints other pools require, are the first the tree gets.
  if (prior_height) {
    BRELM_TRY_VOID(tree.insert_frontier(
        prior_frontier, Retention::checkpoint(*prior_height, incrementalmerkletree::LeafMarking::Reference)));
    if (is_retained(policy, *prior_height)) BRELM_TRY_VOID(lift(tree.store().retain_checkpoint(*prior_height)));
  }
  auto min_r = tree.store().min_checkpoint_id();
  if (!min_r.ok()) return platform::err(Failure::storage(std::move(min_r).error()));
  if (prior_height && !min_r.value()) platform::panic("At least one checkpoint was inserted (by insert_frontier)");
  const std::optional<BlockHeight> min_id = min_r.value();

  auto announce = [&](BlockHeight h, const Checkpoint& c) {
    if (log::enabled(log::Level::Debug, kLogTarget))
      log::debug(kLogTarget, "Adding missing " + std::string(pool_name) + " checkpoint for height: " +
                                 detail::height_debug(h) + ": " + detail::position_debug(c));
  };
  const Position run_start(prior_frontier.tree_size());
  std::size_t next_chunk = 0;
  for (const auto& [h, c] : missing) {
    if (min_id && h <= *min_id) continue;
    const auto pos = c.tree_state.position();
    if (pos && *pos >= run_start) {
      while (next_chunk < subtrees.size() && subtrees[next_chunk].end <= *pos) ++next_chunk;
      if (next_chunk == subtrees.size() || *pos < subtrees[next_chunk].first)
        platform::panic("missing checkpoint at a position no chunk holds");
      announce(h, c);
      subtrees[next_chunk].checkpoints.emplace(h, *pos);
      continue;
    }
    announce(h, c);
    BRELM_TRY_VOID(lift(tree.store().add_checkpoint(h, c)));
    if (is_retained(policy, h)) BRELM_TRY_VOID(lift(tree.store().retain_checkpoint(h)));
  }
  for (auto& s : subtrees) {
    for (const auto& [h, pos] : s.checkpoints)
      if (is_retained(policy, h)) BRELM_TRY_VOID(lift(tree.store().retain_checkpoint(h)));
    auto inserted = tree.insert_tree(std::move(s.tree), std::move(s.checkpoints));
    if (!inserted.ok()) return platform::err(std::move(inserted).error());
  }
  return {};
}

}  // namespace dravo_client_backend::data_api::ll::wallet
