// The follower's set-aside blocks: cutting the best chain down to the node's tip, and bringing runs back.
#include "kirrow_chain/follow/set_aside.hpp"

#include <algorithm>
#include <vector>

namespace kirrow_chain::follow {

namespace nfs = norla_state::service::non_finalized_state;
using norla_chain::block::Hash;
using norla_chain::block::Height;

namespace {

using Run = std::vector<norla_state::ContextuallyVerifiedBlock>;

const Run* run_holding(const nfs::NonFinalizedState& state, const Hash& hash) {
  for (const auto& [height, blocks] : state.invalidated_blocks())
    for (const auto& b : *blocks)
      if (b.hash == hash) return blocks.get();
  return nullptr;
}

// The lowest block of `best` that is not `hash` or one of its ancestors in `holder`: cutting there leaves
// `best` ending at their last shared block. None when `best` ends below `hash` on `holder`.
std::optional<Hash> first_block_off(const nfs::Chain& best, const nfs::Chain& holder, const Hash& hash) {
  const auto at = holder.height_of_hash(hash);
  if (!at) return std::nullopt;
  const std::uint32_t root = best.non_finalized_root_height().value;
  const std::uint32_t tip = best.non_finalized_tip_height().value;
  for (std::uint32_t h = std::min(at->value, tip); h >= root; --h) {
    const auto ours = best.hash_at_height(Height(h));
    if (ours && ours == holder.hash_at_height(Height(h))) {
      if (h == tip) return std::nullopt;
      return best.hash_at_height(Height(h + 1));
    }
    if (h == 0) break;
  }
  return best.non_finalized_root_hash();
}

}  // namespace

bool held_aside(const nfs::NonFinalizedState& state, const Hash& hash) { return run_holding(state, hash) != nullptr; }

bool set_aside_above(nfs::NonFinalizedState& state, const Hash& hash) {
  bool changed = false;
  // Each cut removes at least one block, so the state's blocks bound the loop.
  for (;;) {
    const auto best = state.best_chain();
    if (!best || best->is_empty() || best->non_finalized_tip_hash() == hash) break;
    const auto holder = state.find_chain(hash);
    if (!holder) break;
    const auto cut = first_block_off(*best, *holder, hash);
    if (!cut) break;
    if (!state.invalidate_block(*cut).ok()) break;  // the last chain's root: what is left is the finalized tip
    changed = true;
  }
  return changed;
}

RestoreOutcome restore_set_aside(nfs::NonFinalizedState& state,
                                 const norla_state::service::finalized_state::FinalizedDatabase& finalized,
                                 const Hash& hash) {
  RestoreOutcome out;
  if (state.any_chain_contains(hash) || !held_aside(state, hash)) return out;
  const Hash finalized_tip = finalized.tip_hash_or_zero();
  // The first block of each run from `hash`'s down to the one that rests on what the state holds. A run is
  // visited at most once on a chain of parents, so the number of runs bounds the walk.
  std::vector<Hash> firsts;
  Hash below = hash;
  for (;;) {
    if (firsts.size() > state.invalidated_blocks().size()) {
      out.error = "the set-aside blocks under " + hash.to_string() + " do not come down to a held block";
      return out;
    }
    const Run* run = run_holding(state, below);
    if (!run) {
      out.error = "block " + below.to_string() + " under " + hash.to_string() + " is neither held nor set aside";
      return out;
    }
    firsts.push_back(run->front().hash);
    const Hash& parent = run->front().block->header->previous_block_hash;
    if (parent == finalized_tip || state.any_chain_contains(parent)) break;
    below = parent;
  }
  for (auto it = firsts.rbegin(); it != firsts.rend(); ++it) {
    auto back = state.reconsider_block(*it, finalized);
    if (!back.ok()) {
      out.error = back.error().message();
      return out;
    }
    ++out.runs;
  }
  return out;
}

EndOutcome end_best_chain_at(nfs::NonFinalizedState& state,
                             const norla_state::service::finalized_state::FinalizedDatabase& finalized,
                             const Hash& hash) {
  const RestoreOutcome back = restore_set_aside(state, finalized, hash);
  const bool cut = set_aside_above(state, hash);
  return {back.runs > 0 || cut, back.error};
}

}  // namespace kirrow_chain::follow
