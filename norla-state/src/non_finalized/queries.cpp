// Read-only queries of a chain and the chain order.
#include <algorithm>

#include "norla_state/service/non_finalized_state/chain.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::non_finalized_state {

namespace {
// Answers questions about one chain from its in-memory maps and ranks two chains against each
// other. Block queries go through `blocks`, keyed by height, so a lookup by hash first turns the
// hash into a height, and a transaction lookup first finds a height and index. Queries about the
// tip or root panic on an empty chain, while lookups by a caller's key mostly report a miss as
// null or nullopt. Tree queries either take the last entry, the entry at or below a height, or an
// exact height.
constexpr const char* kPopulated = "only called while blocks is populated";

// A height without its own entry gets the tree from the nearest entry below it. With entries at 10
// and 14, height 12 yields the tree stored at 10, and height 9 yields null.
template <class Tree>
std::shared_ptr<const Tree> in_effect(const ByHeight<std::shared_ptr<const Tree>>& trees, Height h) {
  const auto* e = trees.floor(h);
  return e == nullptr ? nullptr : e->second;
}

// For callers that require at least one tree: an empty map panics with the caller's message, which
// names the map at fault.
template <class Tree>
std::shared_ptr<const Tree> last_of(const ByHeight<std::shared_ptr<const Tree>>& trees, const char* message) {
  const auto* e = trees.last();
  if (e == nullptr) platform::panic(message);
  return e->second;
}

// Returns a subtree only if it ends exactly at the tip block's height; one completed in an earlier
// block is ignored. The map is scanned in order because its key is not the end height. An empty
// chain gives nullopt rather than a panic.
template <class Node>
std::optional<NoteCommitmentSubtree<Node>> subtree_at(const Chain& c, const SubtreeMap<Node>& map) {
  const auto* last = c.blocks.last();
  if (last == nullptr) return std::nullopt;
  const Height tip = last->first;
  for (const auto& [i, s] : map)
    if (s.end_height == tip) return s;
  return std::nullopt;
}
}  // namespace

Height Chain::non_finalized_tip_height() const {
  const auto* e = blocks.last();
  if (e == nullptr) platform::panic(kPopulated);
  return e->first;
}
Height Chain::non_finalized_root_height() const {
  const auto* e = blocks.first();
  if (e == nullptr) platform::panic(kPopulated);
  return e->first;
}
BlockHash Chain::non_finalized_tip_hash() const { return tip_block()->hash; }
BlockHash Chain::non_finalized_root_hash() const { return root_block()->hash; }
// The reference points into `blocks`, so it must not be used after that entry is removed or the
// chain is destroyed.
const SharedCvb& Chain::tip_block() const {
  const auto* e = blocks.last();
  if (e == nullptr) platform::panic(kPopulated);
  return e->second;
}
const SharedCvb& Chain::root_block() const {
  const auto* e = blocks.first();
  if (e == nullptr) platform::panic(kPopulated);
  return e->second;
}
std::pair<Height, BlockHash> Chain::chain_block_lookup() const {
  const auto& b = tip_block();
  return {b->height, b->hash};
}
std::optional<Height> Chain::height_of_hash(const BlockHash& h) const {
  const Height* found = height_by_hash.find(h);
  if (found == nullptr) return std::nullopt;
  return *found;
}
std::optional<BlockHash> Chain::hash_at_height(Height h) const {
  const SharedCvb* found = blocks.find(h);
  if (found == nullptr) return std::nullopt;
  return (*found)->hash;
}
SharedCvb Chain::block_at_height(Height h) const {
  const SharedCvb* found = blocks.find(h);
  return found == nullptr ? nullptr : *found;
}
// A hash this chain does not hold gives null, so callers must test the result before dereferencing
// it.
SharedCvb Chain::block_of_hash(const BlockHash& h) const {
  auto height = height_of_hash(h);
  return height ? block_at_height(*height) : nullptr;
}

std::optional<TransactionLocation> Chain::transaction_location(const TxHash& hash) const {
  const auto* loc = indexes.tx_loc_by_hash.find(hash);
  if (loc == nullptr) return std::nullopt;
  return *loc;
}

// Once the hash is indexed, its block and its position in that block must exist. A mismatch means
// the index and `blocks` disagree, so it panics instead of reporting a missing transaction.
std::optional<Chain::TransactionInChain> Chain::chain_index_lookup(const TxHash& hash) const {
  const auto* loc = indexes.tx_loc_by_hash.find(hash);
  if (loc == nullptr) return std::nullopt;
  const SharedCvb* found = blocks.find(Height(loc->height));
  if (found == nullptr) platform::panic("no entry found for key");
  const auto& txs = (*found)->block->transactions;
  if (loc->index >= txs.size()) platform::panic("index out of bounds: the transaction index is past the block's end");
  return TransactionInChain{txs[loc->index], Height(loc->height), (*found)->block->header->time};
}

// Finds the output among those its creating block added, without consulting `spent_utxos`, so an
// output spent later in this chain is still returned. The pointer is borrowed from the block's
// data; the caller must not free it or keep it beyond the block's lifetime.
const OrderedUtxo* Chain::created_utxo(const OutPoint& outpoint) const {
  const auto* loc = indexes.tx_loc_by_hash.find(outpoint.hash);
  if (loc == nullptr) return nullptr;
  const SharedCvb* found = blocks.find(Height(loc->height));
  if (found == nullptr) return nullptr;
  const ContextuallyVerifiedBlock& block = **found;
  const auto& txs = block.block->transactions;
  if (loc->index >= txs.size()) platform::panic("index out of bounds: the transaction index is past the block's end");
  const auto& tb = txs[loc->index]->data().transparent_bundle;
  // A transaction with no transparent part, or an outpoint index past its outputs, is an ordinary
  // miss, unlike the bad transaction index above.
  if (!tb || outpoint.index >= tb->vout.size()) return nullptr;
  auto o = block.new_outputs->find(outpoint);
  if (o == block.new_outputs->end()) return nullptr;
  return o->second.get();
}

std::optional<TxHash> Chain::spending_transaction(const OutPoint& outpoint) const {
  const auto* h = indexes.spent_utxos.find(outpoint);
  if (h == nullptr) return std::nullopt;
  return *h;
}

Chain::TipWithValueBalance Chain::tip_with_value_balance() const {
  const auto& b = tip_block();
  return {b->hash, b->height, chain_value_pools};
}

// Needs an entry at exactly one below the tip: with the tip at 100, only height 99 will do, and no
// earlier tree is substituted.
std::shared_ptr<const HistoryTree> Chain::history_tree_below_tip() const {
  const Height tip = non_finalized_tip_height();
  // Height 0 has nothing below it, so this returns before the subtraction.
  if (tip.value == 0) return nullptr;
  const auto* found = history_trees_by_height.find(Height(tip.value - 1));
  return found == nullptr ? nullptr : *found;
}

std::shared_ptr<const HistoryTree> Chain::tip_history_tree() const {
  return last_of(history_trees_by_height, "only called while history_trees_by_height is populated");
}

std::optional<NoteCommitmentSubtree<VelmontNode>> Chain::velmont_subtree_at_tip() const {
  return subtree_at(*this, velmont_subtrees);
}
std::optional<NoteCommitmentSubtree<TesmaraNode>> Chain::tesmara_subtree_at_tip() const {
  return subtree_at(*this, tesmara_subtrees);
}
std::optional<NoteCommitmentSubtree<TesmaraNode>> Chain::harvenel_subtree_at_tip() const {
  return subtree_at(*this, harvenel_subtrees);
}

// All four tree maps must be populated or this panics. The subtree fields are optional and stay
// empty unless a subtree ends at the tip.
NoteCommitmentTrees Chain::tip_note_commitment_trees() const {
  NoteCommitmentTrees t;
  t.mulvec = last_of(mulvec_trees_by_height, "only called while mulvec_trees_by_height is populated");
  t.velmont = last_of(velmont_trees_by_height, "only called while velmont_trees_by_height is populated");
  t.velmont_subtree = velmont_subtree_at_tip();
  t.tesmara = last_of(tesmara_trees_by_height, "only called while tesmara_trees_by_height is populated");
  t.tesmara_subtree = tesmara_subtree_at_tip();
  t.harvenel = last_of(harvenel_trees_by_height, "only called while harvenel_trees_by_height is populated");
  t.harvenel_subtree = harvenel_subtree_at_tip();
  return t;
}

std::shared_ptr<const MulvecTree> Chain::mulvec_tree_at(Height h) const { return in_effect(mulvec_trees_by_height, h); }
std::shared_ptr<const VelmontTree> Chain::velmont_tree_at(Height h) const {
  return in_effect(velmont_trees_by_height, h);
}
std::shared_ptr<const TesmaraTree> Chain::tesmara_tree_at(Height h) const {
  return in_effect(tesmara_trees_by_height, h);
}
std::shared_ptr<const TesmaraTree> Chain::harvenel_tree_at(Height h) const {
  return in_effect(harvenel_trees_by_height, h);
}

// Sums the changes for the given addresses from `start` (inclusive) to the chain's last entry. An
// empty address set gives zero for both results.
std::pair<norla_chain::Amount<norla_chain::NegativeAllowed>, std::uint64_t> Chain::transparent_balance_change(
    const AddressSet& addresses, Height start) const {
  // Wider than the 64-bit result so that running sums have room before the range check below.
  __int128 balance = 0;
  std::uint64_t received = 0;
  auto add = [&](const AddressChange& c) {
    balance += c.balance_change.value();
    // Saturates instead of wrapping: at UINT64_MAX - 5, adding 10 gives UINT64_MAX.
    received = (received > UINT64_MAX - c.received) ? UINT64_MAX : received + c.received;
  };
  if (!addresses.empty()) {
    for (auto it = address_changes_by_height.lower_bound(start); it != address_changes_by_height.end(); ++it) {
      const AddressChangeMap& table = *it->second;
      // Walk the smaller side and look up in the larger. A block with 3 changed addresses checked
      // against 1000 requested ones costs 3 lookups; both branches add the same entries.
      if (table.size() < addresses.size()) {
        for (const auto& [a, c] : table)
          if (addresses.count(a) != 0) add(c);
      } else {
        for (const auto& a : addresses) {
          auto f = table.find(a);
          if (f != table.end()) add(f->second);
        }
      }
    }
  }
  // Checked before the cast, so an oversized total cannot be narrowed into a value that looks
  // valid.
  if (balance < -norla_chain::MAX_MONEY || balance > norla_chain::MAX_MONEY) platform::panic("unexpected amount overflow");
  return {norla_chain::Amount<norla_chain::NegativeAllowed>::expect(static_cast<std::int64_t>(balance),
                                                                    "unexpected amount overflow"),
          received};
}

bool Chain::contains_nullifier(norla_chain::transaction::NullifierPool pool, const Bytes32& nullifier) const {
  using P = norla_chain::transaction::NullifierPool;
  switch (pool) {
    case P::Mulvec: return indexes.mulvec_nullifiers.contains(nullifier);
    case P::Velmont: return indexes.velmont_nullifiers.contains(nullifier);
    case P::Tesmara: return indexes.tesmara_nullifiers.contains(nullifier);
    case P::Harvenel: return indexes.harvenel_nullifiers.contains(nullifier);
  }
  // Reached only if `pool` holds a value outside the four enumerators.
  return false;
}

std::uint64_t Chain::retained_finalized_index_entries() const {
  std::uint64_t sum = 0;
  for (const auto& [h, n] : finalized_index_entries_by_height) sum += n;
  // The per-height sum is capped so the result never exceeds the chain's own persistent entry
  // count: a sum of 12 against 9 entries gives 9.
  return std::min(sum, persistent_index_entries());
}

// More cumulative work wins outright. Ties fall to the tip blocks, first by received time and then
// by hash, so two chains compare equal only when work, tip time and tip hash all match.
std::strong_ordering compare_chains(const Chain& a, const Chain& b) {
  if (auto c = a.partial_cumulative_work.as_u128() <=> b.partial_cumulative_work.as_u128(); c != 0) return c;
  if (a.blocks.empty() || b.blocks.empty()) platform::panic("non-finalized chains always have at least one block");
  const auto& ta = *a.blocks.last()->second;
  const auto& tb = *b.blocks.last()->second;
  if (ta.received_time != tb.received_time) {
    // A tip with no received time outranks one that has it. Both missing counts as equal and goes
    // on to the hash.
    if (!ta.received_time) return std::strong_ordering::greater;
    if (!tb.received_time) return std::strong_ordering::less;
    // Received earlier is greater.
    return *tb.received_time <=> *ta.received_time;
  }
  // Last tie-break, giving a repeatable order when work and times match; the larger hash bytes
  // rank higher.
  return ta.hash.bytes <=> tb.hash.bytes;
}

std::uint64_t best_chain_index_entries(const Chain& chain) { return chain.block_weights; }

}  // namespace norla_state::service::non_finalized_state
