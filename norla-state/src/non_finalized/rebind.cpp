// Tip rebinding.
#include "norla_state/service/non_finalized_state/rebind.hpp"

#include <mutex>

#include "platform/panic.hpp"

namespace norla_state::service::non_finalized_state {

namespace {
// The solution is left out of this comparison, so two headers that differ only there still match;
// rebind_tip corrects the stored size for that difference.
bool same_pow_input(const norla_chain::block::Header& a, const norla_chain::block::Header& b) {
  return a.version == b.version && a.previous_block_hash == b.previous_block_hash && a.merkle_root == b.merkle_root &&
         a.commitment_bytes == b.commitment_bytes && a.time == b.time && a.difficulty_threshold == b.difficulty_threshold;
}

template <class Tree>
Bytes32 last_root(const ByHeight<std::shared_ptr<const Tree>>& trees, const char* message) {
  const auto* last = trees.last();
  if (last == nullptr) platform::panic(message);
  return last->second->root_node().bytes();
}
// A non-template overload wins over the template for the same argument, so velmont trees take this
// one, whose root node holds its bytes in b instead of returning them from bytes().
Bytes32 last_root(const ByHeight<std::shared_ptr<const VelmontTree>>& trees, const char* message) {
  const auto* last = trees.last();
  if (last == nullptr) platform::panic(message);
  return last->second->root_node().b;
}
}  // namespace

// Tells whether the tip of kept can give way to block. The candidate must be the chain that ends
// one block below: with kept at 105, its tip must be 104 and have the hash that kept stores at
// 104.
bool can_rebind_tip(const Chain& kept, const ContextuallyVerifiedBlock& block, const Chain& candidate) {
  if (candidate.is_empty() || kept.is_empty()) return false;
  const auto& tip = *kept.tip_block();
  if (block.height != tip.height) return false;
  if (*block.transaction_hashes != *tip.transaction_hashes) return false;
  if (!same_pow_input(*block.block->header, *tip.block->header)) return false;
  auto next = candidate.non_finalized_tip_height().next();
  if (!next || *next != kept.non_finalized_tip_height()) return false;
  if (kept.hash_at_height(candidate.non_finalized_tip_height()) != candidate.non_finalized_tip_hash()) return false;
  // The candidate may start later than kept but not earlier: with kept rooted at 100, a root of
  // 101 passes and 99 fails.
  return candidate.non_finalized_root_height() >= kept.non_finalized_root_height();
}

// Swaps the tip of kept in place and returns the block it replaced. The history push, the one step
// that returns an error, comes before the first insert, so an error leaves the maps of kept
// unchanged.
platform::Result<SharedCvb, ValidateContextError> rebind_tip(Chain& kept, ContextuallyVerifiedBlock block) {
  const Height tip_height = kept.non_finalized_tip_height();
  const SharedCvb* tip = kept.blocks.find(tip_height);
  if (tip == nullptr) platform::panic("only called while the chain has blocks");
  // Holds its own reference, because the entry at this height is replaced below while the old
  // hash, sizes and return value are still needed.
  const SharedCvb old = *tip;
  if (block.height != tip_height) platform::panic("rebinding replaces the tip block");
  if (*block.transaction_hashes != *old->transaction_hashes) platform::panic("rebinding keeps the tip's transactions");
  auto below = kept.history_tree_below_tip();
  if (!below) platform::panic("checked by can_rebind_tip");
  norla_chain::history_tree::TreeRoots roots;
  // The transactions stay the same, so the last note commitment trees in kept still give the right
  // roots and are not rebuilt.
  roots.velmont = last_root(kept.velmont_trees_by_height, "only called while velmont_trees_by_height is populated");
  roots.tesmara = last_root(kept.tesmara_trees_by_height, "only called while tesmara_trees_by_height is populated");
  roots.harvenel = last_root(kept.harvenel_trees_by_height, "only called while harvenel_trees_by_height is populated");
  // Pushes onto a copy, so the tree below the tip is not altered.
  auto history = std::make_shared<HistoryTree>(*below);
  auto pushed = history->push(kept.network, *block.block, roots);
  if (!pushed.ok())
    return platform::err(ValidateContextError::history_tree_error(
        std::make_shared<const norla_chain::history_tree::HistoryTreeError>(pushed.error())));
  kept.history_trees_by_height.insert(tip_height, std::move(history));
  const BlockInfo* info = kept.block_info_by_height.find(tip_height);
  if (info == nullptr) platform::panic("every block in the chain has block info");
  const auto new_solution = block.block->header->solution.dravo_serialized_size();
  const auto old_solution = old->block->header->solution.dravo_serialized_size();
  BlockInfo rebound = *info;
  // Adjusts the size by the change in solution length instead of serializing the block again: 2000
  // bytes with a solution going from 140 to 100 becomes 1960.
  rebound.size = static_cast<std::uint32_t>(rebound.size + new_solution - old_solution);
  kept.block_info_by_height.insert(tip_height, rebound);
  (void)kept.height_by_hash.erase(old->hash);
  // Inserted after the erase, since the reverse order would lose the entry if both hashes were
  // equal.
  kept.height_by_hash.insert(block.hash, tip_height);
  // Has to run before block is moved into the map below.
  kept.block_weights = kept.block_weights - old->new_outputs->size() + block.new_outputs->size();
  kept.blocks.insert(tip_height, std::make_shared<const ContextuallyVerifiedBlock>(std::move(block)));
  return old;
}

// Drops the candidate once its tip is below height: a tip of 104 goes at height 105 and stays at
// 104. The test and the reset share one writer lock, so the chain cannot be swapped between them
// by another holder of that lock.
void clear_rebind_candidate_if_behind(RebindCandidateSlot& slot, Height height) {
  platform::WriterLock guard(slot.lock);
  if (slot.chain && !slot.chain->is_empty() && slot.chain->non_finalized_tip_height() < height) slot.chain.reset();
}

}  // namespace norla_state::service::non_finalized_state
