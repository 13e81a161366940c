/*
 * Works out which checkpoints each of three pools lacks, so that they can all be checkpointed at
 * the same heights. A pool needs the heights at which the other two have checkpoints, plus those
 * the retention policy selects within the scanned range. Each gap is filled with the tree position
 * the pool had reached by that height.
 */
#include "dravo_client_backend/data_api/low_level/tree_update.hpp"

#include <algorithm>

#include "dravo_client_backend/data_api/step_rules.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

// One matching interval is enough. Intervals must be nonzero, because the window test takes a
// remainder by them.
bool is_retained(const std::optional<AnchorRetentionPolicy>& policy, BlockHeight h) {
  if (!policy || h < policy->min_height) return false;
  for (std::uint32_t i : policy->intervals)
    if (crossing_window_contains(CrossingWindow{policy->tripling_height, i}, h)) return true;
  return false;
}

// Both ends are inclusive and the result is ascending. If from lies above to, it is empty.
std::vector<BlockHeight> retained_heights(const std::optional<AnchorRetentionPolicy>& policy, BlockHeight from,
                                          BlockHeight to) {
  std::vector<BlockHeight> out;
  if (!policy) return out;
  // 64-bit so that a range ending at the largest height terminates.
  for (std::uint64_t h = std::max(from, policy->min_height); h <= to; ++h)
    if (is_retained(policy, static_cast<BlockHeight>(h))) out.push_back(static_cast<BlockHeight>(h));
  return out;
}

std::array<std::map<BlockHeight, Checkpoint>, 3> missing_checkpoints(const std::array<PoolCheckpoints, 3>& pools,
                                                                      std::optional<BlockHeight> prior_height,
                                                                      BlockHeight last,
                                                                      const std::optional<AnchorRetentionPolicy>& policy) {
  // Starts just after the prior height, or at 0 without one. At the largest height, adding 1 would
  // wrap to 0 and rescan everything, so the value is kept.
  const BlockHeight first = !prior_height ? 0 : *prior_height == UINT32_MAX ? *prior_height : *prior_height + 1;
  const std::vector<BlockHeight> retained = retained_heights(policy, first, last);
  std::array<std::map<BlockHeight, Checkpoint>, 3> out;
  for (std::size_t x = 0; x < 3; ++x) {
    std::set<BlockHeight> required(retained.begin(), retained.end());
    // Heights from the other pools are taken as they are, without limiting them to the range from
    // first to last.
    for (std::size_t y = 0; y < 3; ++y)
      if (y != x)
        for (const auto& [h, p] : pools[y].positions) required.insert(h);
    const auto& own = pools[x].positions;
    for (BlockHeight h : required) {
      // Stepping back from upper_bound finds the last own checkpoint at or below h. With own
      // checkpoints at height 10 (position 5) and 20 (position 9), h = 15 gets position 5, h = 20
      // is already present and skipped, and h = 8 falls through to the prior position.
      auto it = own.upper_bound(h);
      if (it != own.begin()) {
        --it;
        if (it->first == h) continue;
        out[x].emplace(h, Checkpoint::at_position(it->second));
      } else if (pools[x].prior_position) {
        out[x].emplace(h, Checkpoint::at_position(*pools[x].prior_position));
      } else {
        // Nothing at or before this height gives the pool a position, so its tree is recorded as
        // empty.
        out[x].emplace(h, Checkpoint::empty());
      }
    }
  }
  return out;
}

namespace detail {
std::string height_debug(BlockHeight h) { return "BlockHeight(" + std::to_string(h) + ")"; }
std::string position_debug(const Checkpoint& c) {
  auto p = c.tree_state.position();
  return p ? "Some(Position(" + std::to_string(p->value()) + "))" : "None";
}
}  // namespace detail

}  // namespace dravo_client_backend::data_api::ll::wallet
