// The set of chains above the finalized tip: commits, the fork and memory limits, finalization of the best
// chain's root, invalidation and reconsideration, and the queries over all chains.
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"

#include <algorithm>
#include <unordered_set>

#include <tbb/task_group.h>

#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_check_block.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_state/service/check/anchors.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/check/utxo.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::non_finalized_state {

namespace {

// Ceilings for the total that index_entries() returns: 2,000,000 on a configured network and
// 6,200,000 otherwise. insert_with_fork_limit compares with the member set from these, so changing
// max_index_entries changes when chains are evicted.
constexpr std::uint64_t kConfiguredMaxIndexEntries = 2'000'000;
constexpr std::uint64_t kMainnetMaxIndexEntries = 6'200'000;
// This counts filed runs, not blocks: one invalidation of fifty blocks takes one of the hundred
// places.
constexpr std::size_t kMaxInvalidatedEntries = 100;

std::string hex_hash(const BlockHash& h) { return h.to_string(); }

// The fork limit's victim key: less work first, then a tip without a received time, then the earlier tip,
// then the chain order.
bool evicts_before(const Chain& a, const Chain& b) {
  // The comparison is on non-finalized work only. With works of 50 and 60 the chain with 50 goes
  // first, whatever the received times say.
  const auto wa = a.partial_cumulative_work.as_u128(), wb = b.partial_cumulative_work.as_u128();
  if (wa != wb) return wa < wb;
  const auto& ta = a.tip_block()->received_time;
  const auto& tb = b.tip_block()->received_time;
  // Two absent times compare equal and fall through to the chain order. With one absent, the chain
  // without a time goes first; with tips received at 12:00 and 12:05, the 12:00 tip goes first.
  if (ta != tb) {
    if (!ta) return true;
    if (!tb) return false;
    return *ta < *tb;
  }
  return compare_chains(a, b) < 0;
}

// From the reissuance height on the semantic checks leave the coinbase to the contextual ones, which know
// the parent's pools: the subsidy with its reissued part, the funding streams, then the miner's claim.
platform::Status<ValidateContextError> check_reissuance(const SemanticallyVerifiedBlock& prepared,
                                                        const norla_chain::parameters::Network& network,
                                                        const ValuePools& pools_before,
                                                        const norla_chain::transparent::BlockOutputMap& spent) {
  // The steps feed one another: the subsidy is needed for the deferred amount, and both of these
  // together with the summed fees are needed to judge the coinbase. The first failure ends the
  // check, and each one is reported as an invalid subsidy carrying this block's height and hash.
  const Height height = prepared.height;
  auto invalid = [&](std::string text) {
    return platform::err(ValidateContextError::invalid_subsidy(std::move(text), height, prepared.hash));
  };
  // pools_before must be the pools as they stood after the parent, because the reissued part is
  // worked out from them. The caller passes the parent chain's pools before the block is pushed.
  auto subsidy = norla_chain::subsidy::block_subsidy_at_height(height.value, network, pools_before);
  if (!subsidy.ok()) return invalid(subsidy.error().message());
  auto deferred = norla_chain::parameters::check_block_subsidy(*prepared.block, network, subsidy->value());
  if (!deferred.ok()) return invalid(deferred.error().message());
  if (prepared.block->transactions.empty())
    return invalid(norla_chain::parameters::SubsidyError::of(norla_chain::parameters::SubsidyError::Kind::NoCoinbase).message());
  // The block's fees: the remaining value of every other transaction (already range-checked by the spend check).
  norla_chain::value_balance::UtxoMap utxos;
  // The value balance takes plain outputs keyed by outpoint, so the ordering data kept beside each
  // spent output is dropped here.
  for (const auto& [op, u] : spent) utxos.emplace(op, u.utxo);
  std::int64_t fees = 0;
  // Index 0 is the coinbase, which collects fees and pays none, so the sum starts at 1. A block
  // whose other transactions leave 300 and 200 unspent has fees of 500; a block of its coinbase
  // alone has fees of 0.
  for (std::size_t i = 1; i < prepared.block->transactions.size(); ++i) {
    auto vb = norla_chain::value_balance::transaction_value_balance(*prepared.block->transactions[i], utxos);
    if (!vb.ok()) return invalid(vb.error().debug());
    auto remaining = vb->remaining_value();
    if (!remaining.ok()) return invalid(remaining.error().message());
    fees += remaining->value();
  }
  // The sum and the deferred amount are plain integers up to here. Converting them to non-negative
  // amounts turns a value outside the permitted range into an invalid-subsidy error before the
  // coinbase is compared with them.
  auto total_fees = norla_chain::Amount<norla_chain::NonNegative>::from_i64(fees);
  if (!total_fees.ok()) return invalid(total_fees.error().message());
  auto expected_deferred = norla_chain::Amount<norla_chain::NonNegative>::from_i64(*deferred);
  if (!expected_deferred.ok()) return invalid(expected_deferred.error().message());
  auto miner = norla_chain::value_balance::check_miner_fees(*prepared.block->transactions[0], height.value, *total_fees,
                                                            *subsidy, *expected_deferred, network);
  if (!miner.ok()) return invalid(miner.error().message());
  return {};
}

}  // namespace

// The hash is used only by the two kinds that concern a particular block. The empty string after
// the switch is reached only by a value that is none of the listed kinds.
std::string InvalidateFailure::message() const {
  switch (kind) {
    case Kind::ProcessingCheckpointedBlocks: return "cannot invalidate blocks while still committing checkpointed blocks";
    case Kind::SendInvalidateRequestFailed: return "failed to send invalidate block request to block write task";
    case Kind::InvalidateRequestDropped: return "invalidate block request was unexpectedly dropped";
    case Kind::BlockNotFound: return "block hash " + hex_hash(hash) + " not found in any non-finalized chain";
    case Kind::OnlyChainRoot:
      return "cannot invalidate block " + hex_hash(hash) + ": it is the root of the only non-finalized chain";
  }
  return {};
}

std::string ReconsiderFailure::message() const {
  switch (kind) {
    case Kind::MissingInvalidatedBlock: return "Block with hash " + hex_hash(hash) + " was not previously invalidated";
    case Kind::ParentChainNotFound: return "Parent chain not found for block " + hex_hash(hash);
    case Kind::InvalidatedBlocksEmpty:
      return "Invalidated blocks list is empty when it should contain at least one block";
    case Kind::CheckpointCommitInProgress: return "cannot reconsider blocks while still committing checkpointed blocks";
    case Kind::ReconsiderSendFailed: return "failed to send reconsider block request to block write task";
    case Kind::ReconsiderResponseDropped: return "reconsider block request was unexpectedly dropped";
    // The contextual error is optional, so the text ends after the colon when none was attached.
    // reconsider_block attaches the error of the push that failed.
    case Kind::ReplayFailed:
      return "replaying a previously invalidated block failed contextual validation: " +
             (error ? error->message() : std::string());
  }
  return {};
}

// The set is sorted ascending by this, so the best chain is its last element. Chains for which
// compare_chains gives 0 count as the same element, and inserting a second one leaves the set
// unchanged. A chain must therefore not change its sort key while it is a member.
bool ChainOrder::operator()(const std::shared_ptr<const Chain>& a, const std::shared_ptr<const Chain>& b) const {
  if (a == b) return false;
  return compare_chains(*a, *b) < 0;
}

// max_index_entries is computed from the parameter that network_ is then moved from. Members are
// initialised in declaration order, so max_index_entries has to stay declared ahead of network_.
NonFinalizedState::NonFinalizedState(norla_chain::parameters::Network network)
    : max_index_entries(network.is_configured() ? kConfiguredMaxIndexEntries : kMainnetMaxIndexEntries),
      network_(std::move(network)) {}

std::size_t NonFinalizedState::max_forks() const { return network_.is_configured() ? 100 : 10; }

// ---- queries ----

std::shared_ptr<const Chain> NonFinalizedState::best_chain() const {
  // An empty set gives null, which happens before the first commit and after the last block has
  // been finalized, so callers have to test the result.
  if (chain_set_.empty()) return nullptr;
  return *chain_set_.rbegin();
}

std::vector<std::shared_ptr<const Chain>> NonFinalizedState::chain_iter() const {
  // Reverse order puts the best chain first. The vector shares the chains rather than copying
  // them, and while it lives, a commit on one of them extends a copy instead of the chain itself.
  return {chain_set_.rbegin(), chain_set_.rend()};
}

std::shared_ptr<const Chain> NonFinalizedState::find_chain(const BlockHash& hash) const {
  // Blocks below a fork belong to several chains. Searching from the best chain down means that
  // such a block is answered by the best chain holding it.
  for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it)
    if ((*it)->contains_block_hash(hash)) return *it;
  return nullptr;
}

bool NonFinalizedState::any_chain_contains(const BlockHash& hash) const { return find_chain(hash) != nullptr; }

std::shared_ptr<const Chain> NonFinalizedState::take_chain_with_tip(const BlockHash& hash) {
  for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it) {
    if ((*it)->non_finalized_tip_hash() == hash) {
      auto chain = *it;
      // A reverse iterator's base() points one element past the one it refers to, so the iterator
      // is advanced once before base() is taken. Erasing it.base() would hit the next better
      // chain, or end() for the best one. The copy taken above keeps the chain alive through the
      // erase.
      chain_set_.erase(std::next(it).base());
      return chain;
    }
  }
  return nullptr;
}

std::optional<Utxo> NonFinalizedState::any_chain_created_output(const OutPoint& outpoint) const {
  // The output is returned by value, so the caller does not depend on the chain staying in the
  // set.
  for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it)
    if (const OrderedUtxo* u = (*it)->created_utxo(outpoint)) return u->utxo;
  return std::nullopt;
}

std::uint64_t NonFinalizedState::index_entries() const {
  std::uint64_t total = 0;
  // Chains share the blocks below their forks; a single chain has none to tell apart, and its running
  // weight serves. It runs on every commit, so with forks the per-height entries are walked beside the
  // blocks rather than looked up.
  const bool forks = chain_set_.size() > 1;
  // Blocks are told apart by address, so a block held by two chains through the same pointer is
  // counted once, with the index entries of the better chain, which is visited first.
  std::unordered_set<const ContextuallyVerifiedBlock*> seen;
  for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it) {
    const Chain& c = **it;
    total += c.retained_finalized_index_entries();
    if (!forks) {
      total += c.block_weights;
      continue;
    }
    // Both maps run in ascending height, so this cursor only moves forward and each chain takes
    // one pass over each map.
    auto e = c.index_entries_by_height.begin();
    const auto end = c.index_entries_by_height.end();
    for (const auto& [h, b] : c.blocks) {
      if (!seen.insert(b.get()).second) continue;
      while (e != end && e->first < h) ++e;
      // A block weighs its new outputs, the index entries recorded at its height (none if the
      // height has no record) and one for itself. With 3 outputs and 4 index entries it adds 3 + 4
      // + 1 = 8.
      total += b->new_outputs->size() + (e != end && e->first == h ? e->second : 0) + 1;
    }
  }
  return total;
}

NonFinalizedState snapshot_copy(const NonFinalizedState& state) {
  // The copied set holds the same chain pointers, so every chain gains a holder. As long as the
  // snapshot lives, later commits to the original copy a chain before extending it, and the
  // snapshot's view does not move.
  NonFinalizedState copy = state;
  // The precomputed update serves a commit on the original state, and the evicted hashes are to be
  // handed out once. Leaving them in the copy would let both states report the same evictions.
  copy.precomputed_tree_update.reset();
  copy.evicted_block_hashes_.clear();
  return copy;
}

std::vector<BlockHash> NonFinalizedState::take_evicted_block_hashes() {
  std::vector<BlockHash> out;
  // An evicted chain lists all its blocks, including those below its fork that surviving chains
  // still hold. If blocks 10 to 12 were evicted and another chain holds 10 and 11, only 12 is
  // reported. The test is made now, so a block that has since been committed again is left out
  // too. The list is then cleared, and a second call returns only newer evictions.
  for (const auto& h : evicted_block_hashes_)
    if (!any_chain_contains(h)) out.push_back(h);
  evicted_block_hashes_.clear();
  return out;
}

std::optional<Height> NonFinalizedState::hash_or_height_to_height(const Chain& chain, const HashOrHeight& h) {
  // A height is returned as given, without checking that the chain reaches it; only a hash is
  // looked up, and one that the chain lacks gives nullopt.
  if (h.height) return h.height;
  if (h.hash) return chain.height_of_hash(*h.hash);
  return std::nullopt;
}

// ---- commits ----

platform::Result<std::shared_ptr<const Chain>, ValidateContextError> NonFinalizedState::parent_chain(
    const BlockHash& parent_hash) const {
  // Tips are tried on every chain before any fork is made. A match here returns the set's own
  // pointer, by which commit_block recognises a parent that it may replace. Only when the parent
  // lies inside a chain is a new chain built that ends at it, and that one is not yet in the set.
  // If neither pass finds the parent, the block cannot be committed yet.
  for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it)
    if ((*it)->non_finalized_tip_hash() == parent_hash) return *it;
  for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it)
    if (auto f = (*it)->fork(parent_hash)) return std::shared_ptr<const Chain>(std::make_shared<Chain>(std::move(*f)));
  return platform::err(ValidateContextError::not_ready_to_be_committed());
}

std::shared_ptr<const Chain> NonFinalizedState::new_chain_on_finalized_tip(const FinalizedDatabase& finalized) const {
  // Requires a finalized state with at least one block; an empty one panics. The new chain has no
  // blocks of its own and starts from the finalized tip's trees, history tree and value pools,
  // which the checks on its first block read.
  auto tip = finalized.tip_height();
  if (!tip) platform::panic("finalized state contains blocks");
  auto trees = finalized.note_commitment_trees_for_tip();
  return std::make_shared<Chain>(network_, *tip, trees.mulvec, trees.velmont, trees.tesmara, trees.harvenel,
                                 finalized.finalized_history_tree(), finalized.finalized_value_pool());
}

platform::Status<ValidateContextError> NonFinalizedState::commit_block(const SemanticallyVerifiedBlock& prepared,
                                                                      const FinalizedDatabase& finalized) {
  const BlockHash parent_hash = prepared.block->header->previous_block_hash;
  auto parent = parent_chain(parent_hash);
  if (!parent.ok()) return platform::err(std::move(parent).error());
  // A parent from the set (not a fork of one) leaves it while it is extended, as the new chain replaces it,
  // so one that no reader holds is extended in place; a refused block leaves it as it was, and it goes back.
  std::shared_ptr<const Chain> chain = std::move(*parent);
  // The search is by pointer, so a freshly made fork is not found and was_tip stays false. The
  // erase has to come before the push for two reasons: the set's own reference would make the
  // chain look shared and force a copy, and changing a member in place would break the set's
  // order.
  const auto member = std::find(chain_set_.begin(), chain_set_.end(), chain);
  const bool was_tip = member != chain_set_.end();
  if (was_tip) chain_set_.erase(member);
  auto extended = validate_and_commit(chain, prepared, finalized);
  if (!extended.ok()) {
    // validate_and_commit leaves the pointer valid on every refusal, so the parent goes back
    // unchanged and the set is as it was before the call. A fork that was made for this block is
    // simply dropped.
    if (was_tip) chain_set_.insert(std::move(chain));
    return platform::err(std::move(extended).error());
  }
  // Any other chain still ending at the parent is only a prefix of the new one, and the filter
  // removes it.
  insert_with_fork_limit(std::move(*extended),
                         [&](const Chain& c) { return c.non_finalized_tip_hash() == parent_hash; });
  update_metrics_for_committed_block(prepared.height, prepared.hash);
  return {};
}

platform::Status<ValidateContextError> NonFinalizedState::commit_new_chain(const SemanticallyVerifiedBlock& prepared,
                                                                          const FinalizedDatabase& finalized) {
  auto chain = new_chain_on_finalized_tip(finalized);
  auto extended = validate_and_commit(chain, prepared, finalized);
  if (!extended.ok()) return platform::err(std::move(extended).error());
  // No filter is passed: this chain grows from the finalized tip and replaces no member of the
  // set. The fork limit still applies.
  insert_with_fork_limit(std::move(*extended));
  update_metrics_for_committed_block(prepared.height, prepared.hash);
  return {};
}

platform::Result<ContextuallyVerifiedBlock, ValidateContextError> with_spent_outputs(
    const SemanticallyVerifiedBlock& prepared, const norla_chain::transparent::BlockOutputMap& spent_outputs,
    norla_chain::Amount<norla_chain::NegativeAllowed> deferred, const norla_chain::parameters::Network& network,
    const ValuePools& chain_value_pools) {
  std::unordered_map<OutPoint, Utxo, norla_chain::transparent::OutPointHasher> utxos;
  utxos.reserve(spent_outputs.size());
  for (const auto& [op, u] : spent_outputs) utxos.emplace(op, u.utxo);
  // The change is computed against the parent's pools, so this has to run before the block is
  // added to the chain. The error carries the numbers of transactions and spent outputs for
  // diagnosis.
  auto change = finalized_state::block_value_pool_change(*prepared.block, utxos, deferred, network, chain_value_pools);
  if (!change.ok())
    return platform::err(ValidateContextError::calculate_block_chain_value_change(
        change.error(), prepared.height, prepared.hash, prepared.block->transactions.size(), spent_outputs.size()));
  ContextuallyVerifiedBlock b;
  b.block = prepared.block;
  b.hash = prepared.hash;
  b.height = prepared.height;
  auto outputs = std::make_shared<SharedOutputMap>();
  outputs->reserve(prepared.new_outputs.size());
  // Each output gets its own shared pointer, so chains and indexes can hold the same output
  // without copying it.
  for (const auto& [op, u] : prepared.new_outputs) outputs->emplace(op, std::make_shared<const OrderedUtxo>(u));
  b.new_outputs = std::move(outputs);
  b.spent_outputs = std::make_shared<const norla_chain::transparent::BlockOutputMap>(spent_outputs);
  b.transaction_hashes = prepared.transaction_hashes;
  b.chain_value_pool_change = *change;
  b.received_time = prepared.received_time;
  return b;
}

platform::Result<std::shared_ptr<const Chain>, ValidateContextError> validate_and_update_parallel(
    std::shared_ptr<const Chain>& chain, ContextuallyVerifiedBlock block,
    const std::map<Bytes32, std::shared_ptr<const MulvecTree>>& mulvec_treestates,
    const PrecomputedTreeUpdate* precomputed) {
  // All that the checks read is taken out first: the push moves from the block, and when the chain
  // is extended in place it moves from the chain as well. The checks can run beside the push
  // because they use only these values and the treestates.
  const auto history = chain->tip_history_tree();
  const auto network = chain->network;
  const SharedBlock shared_block = block.block;
  const auto hashes = block.transaction_hashes;
  const Height height = block.height;
  const platform::log::Span span = platform::log::info_span(
      kNonFinalizedTarget, "validate_and_update_parallel", {{"height", height.value}, platform::log::Field::empty("hash")});
  if (span.is_enabled()) span.record({{"hash", block.hash.to_string()}});
  const platform::log::SpanGuard entered = span.enter();

  std::optional<platform::Status<ValidateContextError>> commitment, anchors;
  std::optional<platform::Result<std::shared_ptr<const Chain>, ValidateContextError>> pushed;
  // A chain nobody else holds is extended in place once the checks beside the push have passed (a refused
  // push leaves it as it was); one that readers may hold is copied, and the copy is pushed beside them.
  const bool sole = chain.use_count() == 1;
  auto push = [&] {
    const platform::log::SpanGuard in_span = span.enter();
    // In the sole case the chain's contents move into a local value, and the object behind the
    // pointer is an empty shell until the push ends. A success resets the caller's pointer so that
    // the shell cannot be used; a failure moves the contents back. Callers must not read the chain
    // after a successful call.
    Chain exclusive = sole ? std::move(const_cast<Chain&>(*chain)) : Chain(*chain);
    auto st = exclusive.push_in_place(std::move(block), precomputed);
    if (st.ok()) {
      pushed = std::shared_ptr<const Chain>(std::make_shared<Chain>(std::move(exclusive)));
      if (sole) chain.reset();
    } else {
      if (sole) const_cast<Chain&>(*chain) = std::move(exclusive);
      pushed = platform::err(std::move(st).error());
    }
  };
  auto check_commitment = [&] {
    const platform::log::SpanGuard in_span = span.enter();
    commitment = check::block_commitment_is_valid_for_chain_history(*shared_block, network, history.get());
  };
  auto check_anchors = [&] {
    const platform::log::SpanGuard in_span = span.enter();
    anchors = check::block_mulvec_anchors_refer_to_treestates(mulvec_treestates, *shared_block, *hashes, height);
  };
  if (shared_block->transactions.size() <= 1) {
    // A block of its coinbase alone is checked in microseconds: handing that to pool threads costs more
    // in wake-ups (and their spinning after) than it saves, and a node catching up commits thousands.
    check_commitment();
    check_anchors();
    // An in-place push is not started here or in the task group. It would change the parent before
    // the checks had answered, and there would be no copy to return to.
    if (!sole) push();
  } else {
    tbb::task_group scope;
    // The pieces run on pool threads inside this span.
    scope.run(check_commitment);
    scope.run(check_anchors);
    if (!sole) scope.run(push);
    scope.wait();
  }
  if (!commitment || !anchors) platform::panic("scope has finished");
  // The order of these tests fixes which error is reported: commitment, then anchors, then the
  // push, whichever task finished first. When a check fails, a copy that was already pushed is
  // thrown away.
  if (!commitment->ok()) return platform::err(std::move(*commitment).error());
  if (!anchors->ok()) return platform::err(std::move(*anchors).error());
  if (sole) push();
  if (!pushed) platform::panic("scope has finished");
  return std::move(*pushed);
}

platform::Result<std::shared_ptr<const Chain>, ValidateContextError> NonFinalizedState::validate_and_commit(
    std::shared_ptr<const Chain>& chain, const SemanticallyVerifiedBlock& prepared,
    const FinalizedDatabase& finalized) const {
  // A block in any filed run is refused until reconsider_block removes that run or the run is
  // dropped for its height or for the entry limit. Without this, a block that was just invalidated
  // could be committed again.
  for (const auto& [h, list] : invalidated_blocks_)
    for (const auto& b : *list)
      if (b.hash == prepared.hash) return platform::err(ValidateContextError::block_previously_invalidated(prepared.hash));

  // The spend check comes first because its result, the spent outputs, is what the value pool
  // change and the reissuance check are computed from.
  auto spends = check::transparent_spend_check(prepared, chain.get(), finalized);
  if (!spends.ok()) return platform::err(std::move(spends).error());
  auto anchors = check::block_velmont_tesmara_anchors_refer_to_final_treestates(finalized, chain.get(), prepared);
  if (!anchors.ok()) return platform::err(std::move(anchors).error());
  // The treestates are only gathered here; the anchors are compared with them later, beside the
  // push.
  auto mulvec = check::block_fetch_mulvec_final_treestates(finalized, chain.get(), prepared);

  // This and the steps down to the push read the parent's pools through the chain pointer. They
  // cannot move below the push, which may leave that pointer null.
  auto deferred = finalized_state::deferred_pool_balance_change(prepared.height, network_, chain->chain_value_pools);
  if (!deferred.ok())
    return platform::err(ValidateContextError::invalid_subsidy(deferred.error().message, prepared.height, prepared.hash));

  auto cvb = with_spent_outputs(prepared, *spends, *deferred, network_, chain->chain_value_pools);
  if (!cvb.ok()) return platform::err(std::move(cvb).error());

  if (norla_chain::parameters::nsm_reissuance_active(prepared.height.value, network_)) {
    auto st = check_reissuance(prepared, network_, chain->chain_value_pools, *spends);
    if (!st.ok()) return platform::err(std::move(st).error());
  }

  const PrecomputedTreeUpdate* pre = precomputed_tree_update ? &*precomputed_tree_update : nullptr;
  // A check after the push needs the parent intact: it is held here, so the push extends a copy.
  const bool checked_after = network_.is_production() && static_cast<bool>(zavi_block_check);
  // The second reference raises the use count to at least 2, so the push works on a copy. If the
  // later check refuses the block, the caller's chain is still whole and commit_block can put it
  // back. Without it, the pointer would already have been reset by then.
  const std::shared_ptr<const Chain> held = checked_after ? chain : nullptr;
  auto updated = validate_and_update_parallel(chain, std::move(*cvb), mulvec, pre);
  if (!updated.ok()) return updated;

  if (checked_after) {
    auto z = zavi_block_check(finalized, **updated, prepared.height, prepared.hash);
    if (!z.ok()) return platform::err(std::move(z).error());
  }
  return updated;
}

void NonFinalizedState::insert_with_fork_limit(std::shared_ptr<const Chain> chain, const ChainFilter& filter) {
  // The set may already hold a chain that compares equal, and then this insert does nothing.
  chain_set_.insert(chain);
  if (filter) {
    // The new chain is exempt from its own filter, so a filter that also matches it cannot remove
    // what was just inserted.
    for (auto it = chain_set_.begin(); it != chain_set_.end();) {
      if (*it != chain && filter(**it))
        it = chain_set_.erase(it);
      else
        ++it;
    }
  }
  // Each turn evicts one chain and counts again, since removing a chain frees only the blocks that
  // no other chain holds. With 11 chains and a limit of 10, one eviction is enough for the fork
  // limit, but the loop goes on while the index entries exceed their ceiling.
  for (;;) {
    const std::uint64_t entries = index_entries();
    if (chain_set_.size() <= max_forks() && (!max_index_entries || entries <= *max_index_entries)) return;
    const auto best = best_chain();
    std::shared_ptr<const Chain> victim;
    for (auto it = chain_set_.rbegin(); it != chain_set_.rend(); ++it) {
      const auto& c = *it;
      // The chain just inserted and the best chain are kept, and so is a member equal to the
      // inserted one, which may be a different object if the insert found it already present.
      if (c == chain || c == best || compare_chains(*c, *chain) == 0) continue;
      if (!victim || evicts_before(*c, *victim)) victim = c;
    }
    // Nothing evictable is left, so the limits may stay exceeded. A single long chain over the
    // entry ceiling ends here and not in an endless loop.
    if (!victim) return;
    chain_set_.erase(victim);
    if (should_count_metrics) platform::metrics::increment_counter("state.memory.fork.evicted.count", {});
    // The whole chain is listed, shared blocks included; take_evicted_block_hashes sorts out those
    // that survive elsewhere.
    for (const auto& [h, b] : victim->blocks) evicted_block_hashes_.push_back(b->hash);
    platform::log::warn(kNonFinalizedTarget, "the fork limit evicted a chain: if the node stops advancing, restart it",
                        {{"tip", victim->non_finalized_tip_hash().to_string()},
                         {"height", victim->non_finalized_tip_height().value},
                         {"max_forks", max_forks()},
                         {"index_entries", entries},
                         {"max_index_entries",
                          max_index_entries ? std::to_string(*max_index_entries) : std::string("None")}});
  }
}

void NonFinalizedState::update_metrics_for_committed_block(Height height, const BlockHash& hash) const {
  if (!should_count_metrics) return;
  // Handles found once: a syncing node commits thousands of blocks a second, and finding each family by its
  // name and labels cost more than the rest of these updates.
  static const auto committed_count = platform::metrics::counter("state.memory.committed.block.count");
  static const auto committed_height = platform::metrics::gauge("state.memory.committed.block.height");
  static const auto best_count = platform::metrics::counter("state.memory.best.committed.block.count");
  static const auto best_height = platform::metrics::gauge("state.memory.best.committed.block.height");
  committed_count.increment();
  committed_height.set(static_cast<double>(height.value));
  // Callers insert the chain first, so a best chain has to exist. The best-chain figures move only
  // if the block became its tip; a commit on a side chain changes just the general ones.
  const auto best = best_chain();
  if (!best) platform::panic("metrics are only updated after initialization");
  if (best->non_finalized_tip_hash() == hash) {
    best_count.increment();
    best_height.set(static_cast<double>(height.value));
  }
  update_non_finalized_metrics();
}

void NonFinalizedState::update_non_finalized_metrics() const {
  if (!should_count_metrics) return;
  namespace m = platform::metrics;
  static const auto chain_count = m::gauge("state.memory.chain.count");
  static const auto best_length = m::gauge("state.memory.best.chain.length");
  static const auto entries = m::gauge("state.memory.index.entries");
  static const auto best_entries = m::gauge("state.memory.best.chain.index.entries");
  const auto best = best_chain();
  chain_count.set(static_cast<double>(chain_set_.size()));
  // Without a chain the length and entry gauges fall to 0, while the pool and note gauges below
  // keep their last values because the function returns before them.
  best_length.set(best ? static_cast<double>(best->len()) : 0.0);
  entries.set(static_cast<double>(index_entries()));
  best_entries.set(best ? static_cast<double>(best_chain_index_entries(*best)) : 0.0);
  if (!best) return;
  // Found at the first update with a best chain, as they were first set then.
  static const auto transparent_value = m::gauge("dravo.pool.value.dribs", {{"name", "transparent"}});
  static const auto mulvec_value = m::gauge("dravo.pool.value.dribs", {{"name", "mulvec"}});
  static const auto velmont_value = m::gauge("dravo.pool.value.dribs", {{"name", "velmont"}});
  static const auto tesmara_value = m::gauge("dravo.pool.value.dribs", {{"name", "tesmara"}});
  static const auto harvenel_value = m::gauge("dravo.pool.value.dribs", {{"name", "harvenel"}});
  static const auto mulvec_notes = m::gauge("dravo.pool.notes.created", {{"name", "mulvec"}});
  static const auto velmont_notes = m::gauge("dravo.pool.notes.created", {{"name", "velmont"}});
  static const auto tesmara_notes = m::gauge("dravo.pool.notes.created", {{"name", "tesmara"}});
  static const auto harvenel_notes = m::gauge("dravo.pool.notes.created", {{"name", "harvenel"}});
  auto pool = [](norla_chain::Amount<norla_chain::NonNegative> a) {
    if (a.value() < 0) platform::panic("non-negative i64 fits in u64");
    return static_cast<double>(static_cast<std::uint64_t>(a.value()));
  };
  const auto& p = best->chain_value_pools;
  transparent_value.set(pool(p.transparent()));
  mulvec_value.set(pool(p.mulvec()));
  velmont_value.set(pool(p.velmont()));
  tesmara_value.set(pool(p.tesmara()));
  harvenel_value.set(pool(p.harvenel()));
  auto last = [](const auto& map, const char* message) {
    const auto* e = map.last();
    if (e == nullptr) platform::panic(message);
    // The entry at the greatest height is the tree at the tip, and its size is the number of
    // notes. A best chain without such a tree panics here.
    return e->second;
  };
  mulvec_notes.set(static_cast<double>(
      last(best->mulvec_trees_by_height, "only called while mulvec_trees_by_height is populated")->size()));
  velmont_notes.set(static_cast<double>(
      last(best->velmont_trees_by_height, "only called while velmont_trees_by_height is populated")->size()));
  tesmara_notes.set(static_cast<double>(
      last(best->tesmara_trees_by_height, "only called while tesmara_trees_by_height is populated")->size()));
  harvenel_notes.set(static_cast<double>(
      last(best->harvenel_trees_by_height, "only called while harvenel_trees_by_height is populated")->size()));
}

// ---- finalization ----

FinalizableBlock NonFinalizedState::finalize() {
  // The set is emptied and rebuilt because popping a root changes the chains. Each chain is
  // altered outside the set and then goes back through insert_with_fork_limit, which sorts it
  // anew.
  ChainSet chains = std::move(chain_set_);
  chain_set_.clear();
  if (chains.empty()) platform::panic("there's at least one chain");
  auto best_it = std::prev(chains.end());
  std::shared_ptr<const Chain> best_ptr = *best_it;
  chains.erase(best_it);
  Chain best = take_or_clone(std::move(best_ptr));
  auto [root, treestate] = best.pop_root();

  std::shared_ptr<const Chain> best_shared;
  // A best chain of one block is used up by the pop and does not return to the set; best_shared
  // then stays null and no side chain is rebased on it.
  if (!best.is_empty()) {
    best_shared = std::make_shared<Chain>(std::move(best));
    insert_with_fork_limit(best_shared);
  }
  for (auto it = chains.rbegin(); it != chains.rend(); ++it) {
    // A side chain with another root conflicts with the block being finalized and is dropped with
    // all its blocks. If the best chain starts with A, chains starting with B do not come back.
    if ((*it)->non_finalized_root_hash() != root->hash) continue;
    Chain side = take_or_clone(*it);
    // This has to precede pop_root: it counts entries at the root's height, and after the pop the
    // root is the next block up.
    side.count_finalized_index_entries(side.non_finalized_root_height());
    auto popped = side.pop_root();
    if (popped.first->hash != root->hash) platform::panic("side chains share the finalized root");
    if (best_shared) {
      // The shared count is taken after both chains have lost the root. With 500 shared entries
      // and 600 finalized ones the side chain's indexes are rebased on the best chain; with 700
      // shared ones, or no count at all, they are left alone.
      auto shared = shared_index_entries_above_fork(side, *best_shared);
      if (shared && *shared <= side.finalized_index_entries) rebase_side_chain_indexes(side, *best_shared);
    }
    if (!side.is_empty()) insert_with_fork_limit(std::make_shared<Chain>(std::move(side)));
  }
  chains.clear();
  // Runs starting below the finalized height are forgotten. Finalizing height 100 drops a run
  // starting at 99 and keeps one starting at 100.
  keep_invalidated_at_or_above(root->height);
  update_non_finalized_metrics();

  finalized_state::ContextuallyVerifiedWithTrees out;
  // The root may still be shared with readers of an older chain: copied, never moved out of.
  out.block = *root;
  out.note_commitment_trees = std::move(treestate.note_commitment_trees);
  out.history_tree = std::move(treestate.history_tree);
  return out;
}

// ---- invalidation ----

// Each invalidation is an entry of its own, even at a height that already has one: runs of two branches
// can start at the same height, and replacing one would lose it for good.
void NonFinalizedState::insert_invalidated(Height height,
                                           std::shared_ptr<const std::vector<ContextuallyVerifiedBlock>> blocks) {
  // New runs go to the back, so the front is the oldest. With a hundred already filed, the next
  // one pushes out the oldest, whose blocks can then no longer be reconsidered.
  invalidated_blocks_.emplace_back(height, std::move(blocks));
  while (invalidated_blocks_.size() > kMaxInvalidatedEntries) invalidated_blocks_.erase(invalidated_blocks_.begin());
}

void NonFinalizedState::keep_invalidated_at_or_above(Height height) {
  std::erase_if(invalidated_blocks_, [&](const auto& e) { return e.first < height; });
}

std::optional<std::pair<Chain, std::vector<ContextuallyVerifiedBlock>>> NonFinalizedState::invalidate_from(
    const Chain& chain, const BlockHash& hash) {
  auto h = chain.height_of_hash(hash);
  if (!h) return std::nullopt;
  auto forked = chain.fork(hash);
  if (!forked) return std::nullopt;
  // The fork ends at the given block itself, so one pop leaves its parent as the tip. In a chain
  // of heights 10 to 14 cut at 12, the fork holds 10 to 12, the pop leaves 10 and 11, and 12 to 14
  // are returned as removed. The root is handled by invalidate_block instead, as cutting there
  // would leave no blocks.
  forked->pop_tip();
  // The recorded fork height must not lie above the cut: with a last fork at 13 and a cut at 12 it
  // becomes 12, while a last fork at 11 stays 11.
  if (chain.last_fork_height) forked->last_fork_height = std::min(*chain.last_fork_height, *h);
  std::vector<ContextuallyVerifiedBlock> removed;
  for (auto it = chain.blocks.lower_bound(*h); it != chain.blocks.end(); ++it) removed.push_back(*it->second);
  return std::make_pair(std::move(*forked), std::move(removed));
}

platform::Result<BlockHash, InvalidateFailure> NonFinalizedState::invalidate_block(const BlockHash& hash) {
  auto chain = find_chain(hash);
  if (!chain) return platform::err(InvalidateFailure{InvalidateFailure::Kind::BlockNotFound, hash});
  std::vector<ContextuallyVerifiedBlock> removed;
  if (chain->non_finalized_root_hash() == hash) {
    // Refused because removing the only chain would leave the set without any chain.
    if (chain_set_.size() == 1) return platform::err(InvalidateFailure{InvalidateFailure::Kind::OnlyChainRoot, hash});
    chain_set_.erase(chain);
    for (const auto& [h, b] : chain->blocks) removed.push_back(*b);
  } else {
    auto cut = invalidate_from(*chain, hash);
    if (!cut) platform::panic("already checked that chain contains hash");
    removed = std::move(cut->second);
    // The filter also removes other chains that contain the block, since everything built on it is
    // invalid with it. The shortened chain no longer holds the block and stays.
    insert_with_fork_limit(std::make_shared<Chain>(std::move(cut->first)),
                           [&](const Chain& c) { return c.contains_block_hash(hash); });
  }
  if (removed.empty()) platform::panic("should not be empty");
  // The run is filed under the height of its first block, and reconsider_block later finds it by
  // that block's hash.
  const Height first = removed.front().height;
  insert_invalidated(first, std::make_shared<const std::vector<ContextuallyVerifiedBlock>>(std::move(removed)));
  update_non_finalized_metrics();
  return hash;
}

platform::Result<std::vector<BlockHash>, ReconsiderFailure> NonFinalizedState::reconsider_block(
    const BlockHash& hash, const FinalizedDatabase& finalized) {
  using RK = ReconsiderFailure::Kind;
  // Only the first block of a run matches. If 12 to 14 were invalidated together, asking for 13
  // fails as not previously invalidated.
  auto entry = std::find_if(invalidated_blocks_.begin(), invalidated_blocks_.end(), [&](const auto& e) {
    return !e.second->empty() && e.second->front().hash == hash;
  });
  if (entry == invalidated_blocks_.end()) return platform::err(ReconsiderFailure{RK::MissingInvalidatedBlock, hash, {}});
  const std::vector<ContextuallyVerifiedBlock> list = *entry->second;
  if (list.empty()) return platform::err(ReconsiderFailure{RK::InvalidatedBlocksEmpty, hash, {}});
  // The entry itself, not its height: other runs may be filed at the same height.
  const auto reconsidered = entry->second;
  std::vector<BlockHash> hashes;
  for (const auto& b : list) hashes.push_back(b.hash);
  const BlockHash parent_hash = list.front().block->header->previous_block_hash;

  std::shared_ptr<const Chain> base;
  auto tip = finalized.tip_height_and_hash();
  // A parent that is the finalized tip is in no non-finalized chain, so parent_chain would not
  // find it; such a run starts a new chain instead.
  if (tip && tip->second == parent_hash) {
    base = new_chain_on_finalized_tip(finalized);
  } else {
    auto pc = parent_chain(parent_hash);
    if (!pc.ok()) return platform::err(ReconsiderFailure{RK::ParentChainNotFound, hash, {}});
    base = std::move(*pc);
  }
  Chain chain = take_or_clone(std::move(base));
  for (const auto& b : list) {
    // The blocks were saved with their spent outputs and pool changes, so they are pushed directly
    // without repeating the checks in validate_and_commit. A failure part way returns before the
    // chain is inserted and leaves the run filed, so it can be asked for again.
    auto st = chain.push_in_place(b);
    if (!st.ok()) return platform::err(ReconsiderFailure{RK::ReplayFailed, hash, std::move(st).error()});
  }
  // Removed only after the whole run has been replayed. While it stays filed, validate_and_commit
  // refuses its blocks.
  std::erase_if(invalidated_blocks_, [&](const auto& e) { return e.second == reconsidered; });
  if (auto t = finalized.tip_height()) keep_invalidated_at_or_above(*t);
  auto shared = std::make_shared<Chain>(std::move(chain));
  const auto [tip_height, tip_hash] = shared->chain_block_lookup();
  // Drops the chain that ended at the run's parent, as the rebuilt chain now extends it. Chains
  // that forked off below or beside the run have other tips and stay.
  insert_with_fork_limit(shared, [&](const Chain& c) { return c.non_finalized_tip_hash() == parent_hash; });
  update_metrics_for_committed_block(tip_height, tip_hash);
  return hashes;
}

}  // namespace norla_state::service::non_finalized_state
