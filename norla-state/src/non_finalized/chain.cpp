// The chain record: push, tip pop, fork, root removal, the per-pool tree and anchor maps, and the
// per-block index updates and reverts.
#include "norla_state/service/non_finalized_state/chain.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::non_finalized_state {

namespace tx = norla_chain::transaction;
namespace nc = norla_chain;

// The kind is shifted by 8 bits so that it does not cancel out against the network kind: with both
// equal to 1 the mixed-in value is 0x101, where an unshifted xor would give 0.
std::size_t TransparentAddressHasher::operator()(const TransparentAddress& a) const noexcept {
  return static_cast<std::size_t>(inner(a.hash) ^ (static_cast<std::uint64_t>(a.kind) << 8) ^
                                  static_cast<std::uint64_t>(a.network_kind));
}

const char* revert_position_name(RevertPosition p) { return p == RevertPosition::Root ? "Root" : "Tip"; }

namespace {

Bytes32 root_bytes(const MulvecTree& t) { return t.root(); }
Bytes32 root_bytes(const VelmontTree& t) { return t.root_node().b; }
Bytes32 root_bytes(const TesmaraTree& t) { return t.root_node().b; }

// The tree maps are sparse, because a tree equal to the one before it is not stored again. With
// trees stored at heights 10 and 13, asking for 12 gives the tree of height 10. The result is null
// when nothing is stored at or below the height.
template <class Tree>
std::shared_ptr<const Tree> tree_in_effect(const ByHeight<std::shared_ptr<const Tree>>& trees, Height h) {
  const auto* e = trees.floor(h);
  return e == nullptr ? nullptr : e->second;
}

// Panic texts of one pool, so that one template can serve all four. They are passed in and not
// chosen by tree type, since Tesmara and Harvenel both use TesmaraTree.
struct PoolMessages {
  const char* tree_overwrite;
  const char* anchor_overwrite;
  const char* anchor_presence;
};
constexpr PoolMessages kMulvecMessages{
    "incorrect overwrite of mulvec tree: trees must be reverted then inserted",
    "incorrect overwrite of mulvec anchor: anchors must be reverted then inserted",
    "Mulvec anchor must be present if block was added to chain"};
constexpr PoolMessages kVelmontMessages{
    "incorrect overwrite of velmont tree: trees must be reverted then inserted",
    "incorrect overwrite of velmont anchor: anchors must be reverted then inserted",
    "Velmont anchor must be present if block was added to chain"};
constexpr PoolMessages kTesmaraMessages{
    "incorrect overwrite of tesmara tree: trees must be reverted then inserted",
    "incorrect overwrite of tesmara anchor: anchors must be reverted then inserted",
    "tesmara anchor must be present if block was added to chain"};
constexpr PoolMessages kHarvenelMessages{
    "incorrect overwrite of harvenel tree: trees must be reverted then inserted",
    "incorrect overwrite of harvenel anchor: anchors must be reverted then inserted",
    "harvenel anchor must be present if block was added to chain"};

// Drops every entry at or below `h`.
template <class V>
void erase_up_to(ByHeight<V>& map, Height h) {
  // The first entry is read again after each erase, so no iterator or pointer is used across a
  // change of the map.
  while (const auto* e = map.first()) {
    if (h < e->first) return;
    (void)map.erase(e->first);
  }
}

// Adds `n` to the tally at `h` (a new tally starts at zero).
void add_tally(ByHeight<std::uint64_t>& tallies, Height h, std::uint64_t n) {
  const std::uint64_t* t = tallies.find(h);
  tallies.insert(h, (t == nullptr ? 0 : *t) + n);
}

// One more height at which the root is the anchor.
void add_anchor(AnchorMultiset& anchors, const Bytes32& root) {
  const std::uint32_t* n = anchors.find(root);
  anchors.insert(root, n == nullptr ? 1 : *n + 1);
}

// Keeps three or four maps in step for one height. The tree is stored when it differs from the one
// in effect just below, while the anchor is recorded for the height in either case. If height 10
// has tree A and height 11 leaves it unchanged, 11 gets no tree entry, but it does get an anchor
// entry, and the count of A's root goes to 2.
template <class Tree>
void add_tree_and_anchor(ByHeight<std::shared_ptr<const Tree>>& trees, ByHeight<Bytes32>& anchors_by_height,
                         AnchorMultiset& anchors, const PoolMessages& msg, Height height,
                         const std::shared_ptr<const Tree>& tree,
                         platform::PersistentOrderedMap<Bytes32, std::shared_ptr<const MulvecTree>>* by_anchor) {
  const Bytes32 root = root_bytes(*tree);
  bool store = true;
  // Height 0 has no height below it, and subtracting 1 would wrap, so its tree is stored without a
  // comparison.
  if (height.value > 0) {
    auto prev = tree_in_effect(trees, Height(height.value - 1));
    if (prev && (prev == tree || *prev == *tree)) store = false;
  }
  if (store) {
    if (trees.contains(height)) platform::panic(msg.tree_overwrite);
    trees.insert(height, tree);
  }
  // Since the anchor is recorded at each height, this also catches a second add at a height whose
  // tree was not stored.
  if (anchors_by_height.contains(height)) platform::panic(msg.anchor_overwrite);
  anchors_by_height.insert(height, root);
  add_anchor(anchors, root);
  // The by_anchor map holds Mulvec trees, so the insert must not be compiled for the other tree
  // types.
  if constexpr (std::is_same_v<Tree, MulvecTree>) {
    if (by_anchor != nullptr) by_anchor->insert(root, tree);
  }
}

// Undoes add_tree_and_anchor for the tip's height, or for a root removal at that height and
// everything below it, which includes the entries the constructor made for the finalized tip. The
// caller must have taken the block out of chain.blocks and looked up removed_tree beforehand, as
// the lookup would fail once the entries are gone.
template <class Tree>
void remove_trees_and_anchors(const Chain& chain, ByHeight<std::shared_ptr<const Tree>>& trees,
                              ByHeight<Bytes32>& anchors_by_height, AnchorMultiset& anchors, const PoolMessages& msg,
                              RevertPosition position, Height height, std::shared_ptr<const Tree> removed_tree,
                              std::optional<Height> tip_after,
                              platform::PersistentOrderedMap<Bytes32, std::shared_ptr<const MulvecTree>>* by_anchor) {
  std::vector<Height> heights;
  if (position == RevertPosition::Tip) {
    heights.push_back(height);
  } else {
    // Heights are collected before anything is erased, so the map does not change under the
    // iterator. The anchor map drives the loop because it has an entry for each height, unlike the
    // sparse tree map.
    for (auto it = anchors_by_height.begin(); it != anchors_by_height.end() && it->first <= height; ++it)
      heights.push_back(it->first);
  }
  for (Height h : heights) {
    auto removed = anchors_by_height.erase(h);
    if (!removed) platform::panic(msg.anchor_presence);
    const Bytes32 root = *removed;
    (void)trees.erase(h);
    // The same root may be the anchor at several heights, so it is dropped when its last height
    // goes and otherwise counted down. A count of 2 becomes 1 and the anchor can still be found.
    const std::uint32_t* n = anchors.find(root);
    if (n == nullptr) platform::panic(msg.anchor_presence);
    if (*n == 1) {
      (void)anchors.erase(root);
      if (by_anchor != nullptr) (void)by_anchor->erase(root);
    } else {
      anchors.insert(root, *n - 1);
    }
  }
  // Applies to a root removal that leaves blocks behind; after a tip pop the removed height is
  // above tip_after.
  if (!chain.blocks.empty() && tip_after && height < *tip_after) {
    auto next = height.next();
    if (!next) platform::panic("Norla should never reach the max height in normal operation.");
    // The next height has no tree of its own if it shared the removed one. Say 11 holds B and 12
    // is unchanged: removing 11 erases B, so B is stored again at 12. Without this, tree_in_effect
    // would find nothing for 12 and the heights that share its tree.
    if (!trees.contains(*next)) {
      if (!removed_tree) platform::panic("There should be a cached removed tree.");
      trees.insert(*next, std::move(removed_tree));
    }
  }
}

// Two null pointers count as equal, a null and a tree do not. The pointer test spares the full
// comparison for a shared tree.
template <class Node, class Tree>
bool same_tree(const std::shared_ptr<const Tree>& a, const std::shared_ptr<const Tree>& b) {
  return a == b || (a && b && *a == *b);
}

// Two empty optionals are equal; two subtrees must agree in index, root and end height.
template <class Node>
bool same_subtree(const std::optional<NoteCommitmentSubtree<Node>>& a,
                  const std::optional<NoteCommitmentSubtree<Node>>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->index == b->index && a->root == b->root && a->end_height == b->end_height);
}

// Decides in update_parallel whether a precomputed update started from the chain's present trees,
// so any field left out here could let a stale result through.
bool trees_match(const NoteCommitmentTrees& a, const NoteCommitmentTrees& b) {
  return same_tree<void>(a.mulvec, b.mulvec) && same_tree<void>(a.velmont, b.velmont) &&
         same_subtree(a.velmont_subtree, b.velmont_subtree) && same_tree<void>(a.tesmara, b.tesmara) &&
         same_subtree(a.tesmara_subtree, b.tesmara_subtree) && same_tree<void>(a.harvenel, b.harvenel) &&
         same_subtree(a.harvenel_subtree, b.harvenel_subtree);
}

// Takes the shorter of the two lists, so an index below the count is valid in both.
std::size_t tx_count(const ContextuallyVerifiedBlock& b) {
  return std::min(b.block->transactions.size(), b.transaction_hashes->size());
}

// Panics from 65536 on, where the cast would wrap: 65536 would become 0 and point to the wrong
// transaction.
std::uint16_t tx_index16(std::size_t i) {
  if (i >= 65536) platform::panic("the maximum valid index fits in the inner type");
  return static_cast<std::uint16_t>(i);
}

// Calls f for the inputs in order and passes over null outpoints, which a coinbase input carries
// and which refer to no output.
template <class F>
void for_each_spent_outpoint(const tx::Transaction& t, F&& f) {
  if (const auto& tb = t.data().transparent_bundle)
    for (const auto& in : tb->vin)
      if (!in.prevout.is_null()) f(OutPoint{TxHash{in.prevout.hash}, in.prevout.index});
}

// Converting a threshold to work is a 256-bit long division; neighbouring blocks nearly always share their
// threshold, so a few recent conversions are kept per thread.
nc::work::Work block_work(const ContextuallyVerifiedBlock& b) {
  struct Entry {
    std::uint32_t bits = 0;
    nc::work::Work work;
    // Tells a blank slot from a filled one, whose threshold bits could otherwise match the default
    // 0.
    bool used = false;
  };
  thread_local std::array<Entry, 4> recent{};
  thread_local std::size_t next = 0;
  const auto threshold = b.block->header->difficulty_threshold;
  for (const auto& e : recent)
    if (e.used && e.bits == threshold.bits()) return e.work;
  auto w = threshold.to_work();
  if (!w) platform::panic("work has already been validated");
  // The slots are filled in a ring, 0, 1, 2, 3 and then 0 again, so the oldest conversion is
  // overwritten. Both variables are thread_local and need no lock.
  recent[next] = Entry{threshold.bits(), *w, true};
  next = (next + 1) % recent.size();
  return *w;
}

}  // namespace

// A block operation's span with the block's height and hash (the hash text is made only for an enabled span).
platform::log::Span block_span(const char* name, const ContextuallyVerifiedBlock& b) {
  const platform::log::Span span = platform::log::info_span(kNonFinalizedTarget, name,
                                                            {{"height", b.height.value}, platform::log::Field::empty("hash")});
  if (span.is_enabled()) span.record({{"hash", b.hash.to_string()}});
  return span;
}

// The per-block index work of a push and of the reverts.
struct ChainOps {
  // The checks of a push that can refuse the block, in the order a refusal is reported, before anything
  // changes: the nullifiers (each new one against the chain's and the block's earlier ones), then the pools.
  static platform::Result<ValuePools, ValidateContextError> check_except_trees(const Chain& c,
                                                                              const ContextuallyVerifiedBlock& b) {
    using K = ValidateContextError::Kind;
    const auto& x = c.indexes;
    const std::size_t n = tx_count(b);
    // Holds the first duplicate found. The loops stop as soon as it is set, so the refusal names
    // the earliest one in transaction order and, within a transaction, in the order Mulvec,
    // Velmont, Tesmara, Harvenel.
    std::optional<ValidateContextError> dup;
    // The map covers the blocks already in the chain and seen covers this block up to here.
    // Without seen, two transactions of the same block could spend the same nullifier, since
    // neither is in the map yet.
    auto check_nf = [&dup](const auto& nullifiers, const auto& map, std::set<Bytes32>& seen, K kind) {
      for (const Bytes32& nf : nullifiers) {
        if (dup) return;
        if (map.contains(nf) || !seen.insert(nf).second) dup = ValidateContextError::duplicate_nullifier(kind, nf, false);
      }
    };
    std::set<Bytes32> mulvec, velmont, tesmara, harvenel;
    for (std::size_t i = 0; i < n && !dup; ++i) {
      const tx::Transaction& t = *b.block->transactions[i];
      check_nf(t.mulvec_nullifiers(), x.mulvec_nullifiers, mulvec, K::DuplicateMulvecNullifier);
      if (dup) break;
      check_nf(t.velmont_nullifiers(), x.velmont_nullifiers, velmont, K::DuplicateVelmontNullifier);
      if (dup) break;
      check_nf(t.tesmara_nullifiers(), x.tesmara_nullifiers, tesmara, K::DuplicateTesmaraNullifier);
      if (dup) break;
      check_nf(t.harvenel_nullifiers(), x.harvenel_nullifiers, harvenel, K::DuplicateHarvenelNullifier);
    }
    if (dup) return platform::err(std::move(*dup));
    // Works out the new totals without storing them; update_parallel hands them to
    // update_except_trees once the remaining checks have passed.
    auto pools = nc::value_balance::add_to_chain_value_pool(c.chain_value_pools, b.chain_value_pool_change);
    if (!pools.ok())
      return platform::err(
          ValidateContextError::add_value_pool(pools.error(), c.chain_value_pools, b.chain_value_pool_change, b.height));
    return *pools;
  }

  // The index work of a push that `check_except_trees` has passed; it cannot fail.
  static void update_except_trees(Chain& c, const ContextuallyVerifiedBlock& b, const ValuePools& pools) {
    const platform::log::Span span = block_span("update_chain_tip_with_block_except_trees", b);
    const platform::log::SpanGuard entered = span.enter();
    // Panics instead of refusing the block: a hash that is already present breaks the chain's own
    // rule that a block occurs once.
    if (!c.height_by_hash.insert(b.hash, b.height)) platform::panic("block heights must be unique within a single chain");
    c.partial_cumulative_work += block_work(b);

    const std::size_t n = tx_count(b);
    const auto& txs = b.block->transactions;
    const auto& hashes = *b.transaction_hashes;
    auto& x = c.indexes;
    for (std::size_t i = 0; i < n; ++i) {
      const TxHash& hash = hashes[i];
      const tx::Transaction& t = *txs[i];
      // The result of insert is not looked at, because check_except_trees has shown these
      // nullifiers to be new to the chain and the block. Calling this function without that check
      // would hide duplicates.
      auto add_nf = [&hash](const auto& nullifiers, auto& map) {
        for (const Bytes32& nf : nullifiers) map.insert(nf, hash);
      };
      add_nf(t.mulvec_nullifiers(), x.mulvec_nullifiers);
      add_nf(t.velmont_nullifiers(), x.velmont_nullifiers);
      add_nf(t.tesmara_nullifiers(), x.tesmara_nullifiers);
      add_nf(t.harvenel_nullifiers(), x.harvenel_nullifiers);

      const std::uint16_t idx = tx_index16(i);
      if (!x.tx_loc_by_hash.insert(hash, TransactionLocation{b.height.value, idx}))
        platform::panic("transactions must be unique within a single chain");
      for_each_spent_outpoint(t, [&](const OutPoint& op) {
        if (!x.spent_utxos.insert(op, hash)) platform::panic("unexpected duplicate spent output: should be checked earlier");
      });
    }

    // Transparent address index of the block.
    struct Acc {
      // Wider than 64 bits so that sums over a block cannot overflow before the range check
      // further down.
      __int128 balance = 0;
      std::uint64_t received = 0;
      AddressChange change;
    };
    std::unordered_map<TransparentAddress, Acc, TransparentAddressHasher> accs;
    const bool mainnet = c.network.is_mainnet();
    // Lists a transaction once for an address, however many of its outputs and inputs belong to
    // that address. Comparing with the last entry is enough because transactions are visited in
    // order.
    auto note_tx = [&](Acc& a, std::uint16_t idx, const TxHash& hash) {
      auto& list = a.change.transactions;
      if (list.empty() || list.back().first.height != b.height.value || list.back().first.index != idx)
        list.emplace_back(TransactionLocation{b.height.value, idx}, hash);
    };
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t idx = tx_index16(i);
      const TxHash& hash = hashes[i];
      const tx::Transaction& t = *txs[i];
      const auto& tb = t.data().transparent_bundle;
      if (!tb) continue;
      for (std::size_t j = 0; j < tb->vout.size(); ++j) {
        if (j > 0xFFFFFFFFull) platform::panic("valid indexes fit in u32");
        const OutPoint op{hash, static_cast<std::uint32_t>(j)};
        auto it = b.new_outputs->find(op);
        // The output is taken from new_outputs because the entry there also carries the height and
        // transaction index needed for its location.
        if (it == b.new_outputs->end()) platform::panic("new_outputs contains all created UTXOs");
        const auto& utxo = it->second;
        auto addr = nc::transparent::transparent_address_from_lock_script(utxo->utxo.output, mainnet);
        // An output whose lock script gives no address is left out of the address index.
        if (!addr) continue;
        Acc& a = accs[*addr];
        note_tx(a, idx, hash);
        const std::int64_t v = utxo->utxo.output.value.value();
        if (v < 0) platform::panic("non-negative i64 fits in u64");
        a.balance += v;
        const std::uint64_t uv = static_cast<std::uint64_t>(v);
        // Saturates instead of wrapping: with 3 left below UINT64_MAX, adding 5 gives UINT64_MAX
        // and not 1.
        a.received = (a.received > UINT64_MAX - uv) ? UINT64_MAX : a.received + uv;
        a.change.created_outputs.emplace_back(
            OutputLocation{TransactionLocation{utxo->utxo.height, tx_index16(utxo->tx_index_in_block)},
                           static_cast<std::uint32_t>(j)},
            utxo);
      }
      // Outputs are handled before inputs, but both pass through note_tx with the same index, so a
      // transaction that pays and spends for one address still has one entry.
      for_each_spent_outpoint(t, [&](const OutPoint& op) {
        auto it = b.spent_outputs->find(op);
        if (it == b.spent_outputs->end()) platform::panic("unexpected missing spent output: all spent outputs must be indexed");
        const OrderedUtxo& spent = it->second;
        auto addr = nc::transparent::transparent_address_from_lock_script(spent.utxo.output, mainnet);
        if (!addr) return;
        Acc& a = accs[*addr];
        note_tx(a, idx, hash);
        a.balance -= spent.utxo.output.value.value();
        // The location is that of the output being spent, taken from the transaction that created
        // it; the spending transaction is recorded through note_tx.
        a.change.spent_locations.push_back(OutputLocation{
            TransactionLocation{spent.utxo.height, tx_index16(spent.tx_index_in_block)}, op.index});
      });
    }
    auto changes = std::make_shared<AddressChangeMap>();
    changes->reserve(accs.size());
    for (auto& [addr, a] : accs) {
      // Must come before the narrowing cast below, which relies on the balance fitting into 64
      // bits.
      if (a.balance < -nc::MAX_MONEY || a.balance > nc::MAX_MONEY)
        platform::panic("one block can't move more than the money supply for an address");
      a.change.balance_change =
          nc::Amount<nc::NegativeAllowed>::expect(static_cast<std::int64_t>(a.balance), "within the money range");
      a.change.received = a.received;
      // Spends were collected in the order of the block's inputs; the sort puts them in order of
      // output location.
      std::stable_sort(a.change.spent_locations.begin(), a.change.spent_locations.end());
      changes->emplace(addr, std::move(a.change));
    }
    // Stored for each block, even when no address was touched, because revert panics if the entry
    // is missing.
    c.address_changes_by_height.insert(b.height, std::move(changes));

    const std::uint64_t size = finalized_state::block_serialized_size(*b.block);

    // These totals already include this block, so they are assigned and not added.
    c.chain_value_pools = pools;
    c.block_info_by_height.insert(b.height, BlockInfo{pools, static_cast<std::uint32_t>(size)});
  }

  // Has a checking half and a changing half. Trees, value pools and history are first worked out
  // in local copies, where an error can still be returned. From update_except_trees on the chain
  // is modified, and a broken rule panics because there is no way back.
  static platform::Status<ValidateContextError> update_parallel(Chain& c, const ContextuallyVerifiedBlock& b,
                                                               const PrecomputedTreeUpdate* pre) {
    const platform::log::Span span = block_span("update_chain_tip_with_block_parallel", b);
    const platform::log::SpanGuard entered = span.enter();
    NoteCommitmentTrees trees = c.tip_note_commitment_trees();
    // Every check that can refuse the block runs before the chain changes, in the order a refusal is
    // reported (trees, indexes, history): a refused block leaves the chain as it was, so a chain that has
    // no other owner can be extended in place.
    if (pre != nullptr && pre->block.get() == b.block.get() && trees_match(pre->before, trees)) {
      trees = pre->after;
    } else {
      // Changes the local set of trees, so an error here leaves the chain's own trees alone.
      auto st = norla_chain::parallel::tree::note_commitment_trees_update_with_block(trees, *b.block);
      if (!st.ok()) return platform::err(ValidateContextError::note_commitment_tree_error(st.error()));
    }
    auto pools = check_except_trees(c, b);
    if (!pools.ok()) return platform::err(std::move(pools).error());

    // The roots the chain's last trees have once this block's are added (an unchanged tree is not stored
    // again, but its root is the same).
    norla_chain::history_tree::TreeRoots roots;
    roots.velmont = root_bytes(*trees.velmont);
    roots.tesmara = root_bytes(*trees.tesmara);
    roots.harvenel = root_bytes(*trees.harvenel);
    const auto* last_history = c.history_trees_by_height.last();
    // The constructor puts an entry in at the finalized tip height, so even a chain without blocks
    // has a history tree to build on.
    if (last_history == nullptr) platform::panic("only called while history_trees_by_height is populated");
    // Pushes onto a copy, because the stored tree belongs to the height below and is needed again
    // when this block is popped.
    auto history = std::make_shared<HistoryTree>(*last_history->second);
    auto pushed = history->push(c.network, *b.block, roots);
    if (!pushed.ok())
      return platform::err(ValidateContextError::history_tree_error(
          std::make_shared<const norla_chain::history_tree::HistoryTreeError>(pushed.error())));

    // Nothing from here on may return an error, since a half-added block would stay in the chain.
    update_except_trees(c, b, *pools);
    c.add_mulvec_tree_and_anchor(b.height, trees.mulvec);
    c.add_velmont_tree_and_anchor(b.height, trees.velmont);
    c.add_tesmara_tree_and_anchor(b.height, trees.tesmara);
    c.add_harvenel_tree_and_anchor(b.height, trees.harvenel);
    // A subtree is present when this block completed one. There is at most one for a pool, and
    // pop_tip and pop_root rely on that.
    if (trees.velmont_subtree) c.velmont_subtrees.insert(trees.velmont_subtree->index, *trees.velmont_subtree);
    if (trees.tesmara_subtree) c.tesmara_subtrees.insert(trees.tesmara_subtree->index, *trees.tesmara_subtree);
    if (trees.harvenel_subtree) c.harvenel_subtrees.insert(trees.harvenel_subtree->index, *trees.harvenel_subtree);
    if (c.history_trees_by_height.contains(b.height))
      platform::panic("incorrect overwrite of history tree: trees must be reverted then inserted");
    c.history_trees_by_height.insert(b.height, std::move(history));
    return {};
  }

  // Undoes the effects of one block for pop_tip and pop_root. The block must already be out of
  // c.blocks, because the height of the remaining tip is read from there. Missing entries panic in
  // most steps, as they mean that the maps no longer agree with the blocks.
  static void revert(Chain& c, const ContextuallyVerifiedBlock& b, RevertPosition position) {
    const platform::log::Span span =
        platform::log::info_span(kNonFinalizedTarget, "revert_chain_with",
                                 {{"position", revert_position_name(position)}, {"height", b.height.value},
                                  platform::log::Field::empty("hash")});
    if (span.is_enabled()) span.record({{"hash", b.hash.to_string()}});
    const platform::log::SpanGuard entered = span.enter();
    if (!c.height_by_hash.erase(b.hash)) platform::panic("hash must be present if block was added to chain");
    if (!c.address_changes_by_height.erase(b.height))
      platform::panic("address changes must be present if block was added to chain");
    // Subtracts the value that the push added, worked out again from the same header threshold.
    c.partial_cumulative_work -= block_work(b);

    auto& x = c.indexes;
    // Uses the same count as the push, so the same transactions are removed that were added.
    const std::size_t n = tx_count(b);
    for (std::size_t i = 0; i < n; ++i) {
      const tx::Transaction& t = *b.block->transactions[i];
      for_each_spent_outpoint(t, [&](const OutPoint& op) {
        if (!x.spent_utxos.erase(op)) platform::panic("spent_utxos must be present if block was added to chain");
      });
      if (!x.tx_loc_by_hash.erase((*b.transaction_hashes)[i]))
        platform::panic("transactions must be present if block was added to chain");
      // Erases by nullifier alone; this is right because a nullifier occurs at most once in the
      // chain.
      auto rm = [](const auto& nullifiers, auto& map) {
        for (const Bytes32& nf : nullifiers)
          if (!map.erase(nf)) platform::panic("nullifier must be present if block was added to chain");
      };
      rm(t.mulvec_nullifiers(), x.mulvec_nullifiers);
      rm(t.velmont_nullifiers(), x.velmont_nullifiers);
      rm(t.tesmara_nullifiers(), x.tesmara_nullifiers);
      rm(t.harvenel_nullifiers(), x.harvenel_nullifiers);
    }

    const bool root = position == RevertPosition::Root;
    // Stays empty if the removed block was the last one, and then no tree is carried over to a
    // next height.
    std::optional<Height> tip_after;
    if (const auto* tip = c.blocks.last()) tip_after = tip->first;
    // The tree in effect is looked up in the argument, before the call erases it. A tip pop passes
    // null, since no height above it could need the tree. The same holds for the three pools
    // below.
    c.remove_mulvec_trees_and_anchors(position, b.height,
                                      root ? tree_in_effect(c.mulvec_trees_by_height, b.height) : nullptr, tip_after);
    c.remove_velmont_trees_and_anchors(position, b.height,
                                       root ? tree_in_effect(c.velmont_trees_by_height, b.height) : nullptr, tip_after);
    c.remove_tesmara_trees_and_anchors(position, b.height,
                                       root ? tree_in_effect(c.tesmara_trees_by_height, b.height) : nullptr, tip_after);
    c.remove_harvenel_trees_and_anchors(
        position, b.height, root ? tree_in_effect(c.harvenel_trees_by_height, b.height) : nullptr, tip_after);

    // A tip pop goes back to the state of the height below, so the block's history tree is dropped
    // and its pool change is taken off again.
    if (!root) {
      if (!c.history_trees_by_height.erase(b.height))
        platform::panic("History tree must be present if block was added to chain");
      // Adding the negated change brings back the totals from before the push. These were valid
      // then, so an error here means that the books do not match.
      auto pools = nc::value_balance::add_to_chain_value_pool(c.chain_value_pools, b.chain_value_pool_change.neg());
      if (!pools.ok()) platform::panic("reverting the tip will leave the pools in a previously valid state");
      c.chain_value_pools = *pools;
    } else {
      // For a root removal the pool totals stay as they are: the block leaves the front of the
      // chain, but its change is still part of the total at the tip. History trees go up to and
      // including the root, along with the one of the former finalized tip.
      erase_up_to(c.history_trees_by_height, b.height);
    }
    (void)c.block_info_by_height.erase(b.height);
  }
};

// Seeds the maps with the finalized tip's trees although the chain has no blocks yet. The first
// push needs them: it extends the tip's trees and the last history tree, and compares its own
// trees with those one height below.
Chain::Chain(norla_chain::parameters::Network net, Height finalized_tip_height,
             std::shared_ptr<const MulvecTree> mulvec_tree, std::shared_ptr<const VelmontTree> velmont_tree,
             std::shared_ptr<const TesmaraTree> tesmara_tree, std::shared_ptr<const TesmaraTree> harvenel_tree,
             std::shared_ptr<const HistoryTree> history_tree, ValuePools finalized_tip_pools)
    : network(std::move(net)), chain_value_pools(finalized_tip_pools) {
  add_mulvec_tree_and_anchor(finalized_tip_height, std::move(mulvec_tree));
  add_velmont_tree_and_anchor(finalized_tip_height, std::move(velmont_tree));
  add_tesmara_tree_and_anchor(finalized_tip_height, std::move(tesmara_tree));
  add_harvenel_tree_and_anchor(finalized_tip_height, std::move(harvenel_tree));
  // A null history tree is replaced by an empty one, so that the stored pointers can be used
  // without a null test.
  if (!history_tree) history_tree = std::make_shared<HistoryTree>();
  if (history_trees_by_height.contains(finalized_tip_height))
    platform::panic("incorrect overwrite of history tree: trees must be reverted then inserted");
  history_trees_by_height.insert(finalized_tip_height, std::move(history_tree));
}

// Passes the map from anchor to tree as well, so that a whole Mulvec tree can be found by its
// root; the other pools keep counts of anchors and pass null.
void Chain::add_mulvec_tree_and_anchor(Height height, std::shared_ptr<const MulvecTree> tree) {
  add_tree_and_anchor(mulvec_trees_by_height, mulvec_anchors_by_height, mulvec_anchors, kMulvecMessages, height, tree,
                      &mulvec_trees_by_anchor);
}
void Chain::add_velmont_tree_and_anchor(Height height, std::shared_ptr<const VelmontTree> tree) {
  add_tree_and_anchor(velmont_trees_by_height, velmont_anchors_by_height, velmont_anchors, kVelmontMessages, height,
                      tree, nullptr);
}
void Chain::add_tesmara_tree_and_anchor(Height height, std::shared_ptr<const TesmaraTree> tree) {
  add_tree_and_anchor(tesmara_trees_by_height, tesmara_anchors_by_height, tesmara_anchors, kTesmaraMessages, height,
                      tree, nullptr);
}
void Chain::add_harvenel_tree_and_anchor(Height height, std::shared_ptr<const TesmaraTree> tree) {
  add_tree_and_anchor(harvenel_trees_by_height, harvenel_anchors_by_height, harvenel_anchors, kHarvenelMessages,
                      height, tree, nullptr);
}

// Hands over the same anchor map as the add function, so the tree leaves it together with the last
// height that uses the anchor.
void Chain::remove_mulvec_trees_and_anchors(RevertPosition position, Height height,
                                            std::shared_ptr<const MulvecTree> removed_tree,
                                            std::optional<Height> tip_after) {
  remove_trees_and_anchors(*this, mulvec_trees_by_height, mulvec_anchors_by_height, mulvec_anchors, kMulvecMessages,
                           position, height, std::move(removed_tree), tip_after, &mulvec_trees_by_anchor);
}
void Chain::remove_velmont_trees_and_anchors(RevertPosition position, Height height,
                                             std::shared_ptr<const VelmontTree> removed_tree,
                                             std::optional<Height> tip_after) {
  remove_trees_and_anchors(*this, velmont_trees_by_height, velmont_anchors_by_height, velmont_anchors,
                           kVelmontMessages, position, height, std::move(removed_tree), tip_after, nullptr);
}
void Chain::remove_tesmara_trees_and_anchors(RevertPosition position, Height height,
                                             std::shared_ptr<const TesmaraTree> removed_tree,
                                             std::optional<Height> tip_after) {
  remove_trees_and_anchors(*this, tesmara_trees_by_height, tesmara_anchors_by_height, tesmara_anchors,
                           kTesmaraMessages, position, height, std::move(removed_tree), tip_after, nullptr);
}
void Chain::remove_harvenel_trees_and_anchors(RevertPosition position, Height height,
                                              std::shared_ptr<const TesmaraTree> removed_tree,
                                              std::optional<Height> tip_after) {
  remove_trees_and_anchors(*this, harvenel_trees_by_height, harvenel_anchors_by_height, harvenel_anchors,
                           kHarvenelMessages, position, height, std::move(removed_tree), tip_after, nullptr);
}

// Works on its own copy of the chain. When the block is refused that copy is dropped and the error
// returned, so a chain the caller kept is unaffected.
platform::Result<Chain, ValidateContextError> Chain::push(Chain chain, ContextuallyVerifiedBlock block,
                                                          const PrecomputedTreeUpdate* precomputed) {
  auto st = chain.push_in_place(std::move(block), precomputed);
  if (!st.ok()) return platform::err(std::move(st).error());
  return chain;
}

// Adds the block to the indexes first and to blocks last. A refusal returns before any weight is
// counted, because update_parallel leaves the chain as it was.
platform::Status<ValidateContextError> Chain::push_in_place(ContextuallyVerifiedBlock block,
                                                           const PrecomputedTreeUpdate* precomputed) {
  // Taken before the update, so the difference afterwards is the number of index entries this
  // block added.
  const std::uint64_t before = persistent_index_entries();
  auto st = ChainOps::update_parallel(*this, block, precomputed);
  if (!st.ok()) return st;
  const Height h = block.height;
  // Takes off the weight of a block already stored at this height, so that replacing it would not
  // count both; with no such block it does nothing.
  forget_block_weight(h);
  const std::uint64_t entries = persistent_index_entries() - before;
  index_entries_by_height.insert(h, entries);
  // A block weighs its new outputs, its index entries and 1 for itself: 3 outputs and 7 entries
  // give 11. forget_block_weight must subtract the same sum.
  block_weights += block.new_outputs->size() + entries + 1;
  // Moves the block away, so it has to follow the uses of its height and outputs.
  blocks.insert(h, std::make_shared<const ContextuallyVerifiedBlock>(std::move(block)));
  return {};
}

// Has to be called while the block and its entry count are still in their maps, as the weight is
// worked out from both. An unknown height changes nothing.
void Chain::forget_block_weight(Height h) {
  const SharedCvb* block = blocks.find(h);
  if (block == nullptr) return;
  const std::uint64_t* entries = index_entries_by_height.find(h);
  block_weights -= (*block)->new_outputs->size() + (entries == nullptr ? 0 : *entries) + 1;
}

// Removes the highest block in a fixed order: its weight while its data is still there, then the
// block, then its subtrees, and last the index entries through revert, which needs the block to be
// gone from blocks.
void Chain::pop_tip() {
  const auto* tip = blocks.last();
  if (tip == nullptr) platform::panic("only called while blocks is populated");
  const Height h = tip->first;
  forget_block_weight(h);
  // The pointer from last() must not be used after this erase, which is why the height was copied.
  // The shared block stays alive here for the revert.
  SharedCvb block = *blocks.erase(h);
  (void)index_entries_by_height.erase(h);
  // Looking at the last subtree is enough, since a block adds at most one for each pool and the
  // tip's is the newest. It goes if it ended at the popped height.
  auto drop_subtree = [h](auto& m) {
    if (const auto* e = m.last(); e != nullptr && e->second.end_height == h) (void)m.erase(e->first);
  };
  drop_subtree(velmont_subtrees);
  drop_subtree(tesmara_subtrees);
  drop_subtree(harvenel_subtrees);
  // A chain of a single block cannot be popped this way; its owner has to drop the whole chain.
  if (blocks.empty()) platform::panic("Non-finalized chains must have at least one block to be valid");
  ChainOps::revert(*this, *block, RevertPosition::Tip);
}

// Copies the chain and pops blocks until fork_hash is the tip. With blocks 10 to 13 and a fork at
// 11, it pops 13 and then 12. Returns nothing if the hash is not in this chain, and a plain copy
// if it is already the tip.
std::optional<Chain> Chain::fork(const BlockHash& fork_hash) const {
  if (!height_by_hash.contains(fork_hash)) return std::nullopt;
  Chain c = *this;
  for (;;) {
    const auto* tip = c.blocks.last();
    if (tip == nullptr) platform::panic("only called while blocks is populated");
    if (tip->second->hash == fork_hash) return c;
    // Must come before pop_tip, which erases the entry count of this height.
    c.count_finalized_index_entries(tip->first);
    c.pop_tip();
    const auto* new_tip = c.blocks.last();
    if (new_tip == nullptr) platform::panic("only called while blocks is populated");
    // Set after each pop, so at the end it holds the height of the fork block; in a copy that
    // needed no pop it keeps the value it had.
    c.last_fork_height = new_tip->first;
  }
}

// Takes the lowest block off and returns it with the trees as they stood after it. The trees are
// gathered first, since the revert erases them along with the heights below.
std::pair<SharedCvb, Treestate> Chain::pop_root() {
  const auto* first = blocks.first();
  if (first == nullptr) platform::panic("only called while blocks is populated");
  const Height root = first->first;
  constexpr const char* kMissing = "The treestate must be present for the root height.";
  Treestate ts;
  // Looked up as the tree in effect, because the root block may have left a tree unchanged and
  // have no entry of its own. The history tree is stored for each block and is looked up by its
  // exact height.
  auto m = tree_in_effect(mulvec_trees_by_height, root);
  auto v = tree_in_effect(velmont_trees_by_height, root);
  auto t = tree_in_effect(tesmara_trees_by_height, root);
  auto hv = tree_in_effect(harvenel_trees_by_height, root);
  const auto* hist = history_trees_by_height.find(root);
  if (!m || !v || !t || !hv || hist == nullptr) platform::panic(kMissing);
  ts.note_commitment_trees.mulvec = m;
  ts.note_commitment_trees.velmont = v;
  ts.note_commitment_trees.tesmara = t;
  ts.note_commitment_trees.harvenel = hv;
  ts.history_tree = *hist;
  auto take_subtree = [root](auto& map, auto& out) {
    for (const auto& [i, s] : map)
      if (s.end_height == root) {
        // Copied out before the erase, because s refers into the map.
        out = s;
        (void)map.erase(map.first()->first);
        // Leaves the loop at once, as the erase has changed the map that is being walked.
        return;
      }
  };
  take_subtree(velmont_subtrees, ts.note_commitment_trees.velmont_subtree);
  take_subtree(tesmara_subtrees, ts.note_commitment_trees.tesmara_subtree);
  take_subtree(harvenel_subtrees, ts.note_commitment_trees.harvenel_subtree);

  // The same order as in pop_tip: the weight first, then the block, then the revert. Unlike there,
  // the chain may end up empty.
  forget_block_weight(root);
  SharedCvb block = *blocks.erase(root);
  (void)index_entries_by_height.erase(root);
  ChainOps::revert(*this, *block, RevertPosition::Root);
  if (const auto* new_root = blocks.first()) {
    // Tallies are kept by tip height. Those below the new root are dropped: with a new root at 12,
    // the tallies at 10 and 11 go and the one at 12 stays.
    while (const auto* e = finalized_index_entries_by_height.first()) {
      if (!(e->first < new_root->first)) break;
      (void)finalized_index_entries_by_height.erase(e->first);
    }
  } else {
    finalized_index_entries_by_height.clear();
  }
  return {std::move(block), std::move(ts)};
}

// Records the index entries of the given height both in the tally of the current tip and in the
// running total. A height without a count adds 0.
void Chain::count_finalized_index_entries(Height height) {
  const std::uint64_t* found = index_entries_by_height.find(height);
  const std::uint64_t n = found == nullptr ? 0 : *found;
  // The tally is filed under the chain's tip at the time of the call. In fork this is the block
  // about to be popped, so each popped block gets its own tally.
  const Height tip = non_finalized_tip_height();
  add_tally(finalized_index_entries_by_height, tip, n);
  finalized_index_entries += n;
}

// To avoid the copy the caller has to move its pointer in; one that it keeps raises the use count
// and leads to a copy. After the move no one may use the old object.
Chain take_or_clone(std::shared_ptr<const Chain> chain) {
  // A chain that readers may hold is copied, map by map in constant time; the last owner's is moved out of.
  // Every chain is made as a mutable `Chain`, so the move is sound.
  if (chain.use_count() == 1) return std::move(const_cast<Chain&>(*chain));
  return *chain;
}

// Keeps the order of the blocks and of the transactions inside them. The result holds shared
// pointers, so the transactions themselves are not copied.
std::vector<norla_chain::transaction::SharedTransaction> collect_block_transactions(const std::vector<SharedCvb>& blocks) {
  std::vector<norla_chain::transaction::SharedTransaction> out;
  for (const auto& b : blocks) out.insert(out.end(), b->block->transactions.begin(), b->block->transactions.end());
  return out;
}

namespace {
// The chain's blocks above `f`, lowest first.
std::vector<SharedCvb> blocks_above(const Chain& c, Height f) {
  std::vector<SharedCvb> out;
  // upper_bound starts strictly above f, so the fork block, which both chains have, is left out.
  for (auto it = c.blocks.upper_bound(f); it != c.blocks.end(); ++it) out.push_back(it->second);
  return out;
}
// The index keys of the blocks; the hash lists are borrowed, so the blocks must outlive the run.
tx::IndexedBlockRun index_run(const std::vector<SharedCvb>& blocks) {
  tx::IndexedBlockRun run;
  for (const auto& b : blocks) run.transaction_hashes.push_back(b->transaction_hashes.get());
  run.transactions = collect_block_transactions(blocks);
  return run;
}
// Adds up the entry counts of the heights strictly above f: counts of 4, 5 and 6 at heights 20, 21
// and 22 give 11 for f = 20.
std::uint64_t entries_above(const Chain& c, Height f) {
  std::uint64_t n = 0;
  for (auto it = c.index_entries_by_height.upper_bound(f); it != c.index_entries_by_height.end(); ++it) n += it->second;
  return n;
}
}  // namespace

// Walks both chains upward from their roots in step and returns the last height where height and
// hash agree. If the blocks are a, b, c and a, b, d at heights 10 to 12, the result is 11.
std::optional<Height> fork_point_height(const Chain& a, const Chain& b) {
  std::optional<Height> last;
  auto ia = a.blocks.begin();
  auto ib = b.blocks.begin();
  for (; ia != a.blocks.end() && ib != b.blocks.end(); ++ia, ++ib) {
    // Chains whose roots differ stop at the first pair and give no fork point, even if they had
    // blocks in common further up.
    if (ia->first != ib->first || ia->second->hash != ib->second->hash) break;
    last = ia->first;
  }
  return last;
}

// Gives the index entries that the two chains do not have in common, counted on both sides of the
// fork. Without a common block there is no result, which is different from 0, the result for two
// identical chains.
std::optional<std::uint64_t> shared_index_entries_above_fork(const Chain& a, const Chain& b) {
  auto f = fork_point_height(a, b);
  if (!f) return std::nullopt;
  return entries_above(a, *f) + entries_above(b, *f);
}

// Rebuilds the side chain's index maps on the basis of the best chain's, using the blocks that
// each has above the fork point. The best chain is not changed. Chains without a common block are
// left as they are.
void rebase_side_chain_indexes(Chain& side, const Chain& best) {
  auto f = fork_point_height(side, best);
  if (!f) return;
  const std::vector<SharedCvb> side_above = blocks_above(side, *f);
  const std::vector<SharedCvb> best_above = blocks_above(best, *f);
  // The block lists above must stay alive during this call, since the runs made from them point to
  // their hash lists.
  side.indexes = tx::rebased_indexes(side.indexes, best.indexes, index_run(side_above), index_run(best_above));
  // The entries the maps held for departed blocks are now shared with the best chain; what the two hold
  // above the fork point is the new unshared weight, tallied at the higher tip.
  if (side.blocks.empty() || best.blocks.empty()) platform::panic("only called while blocks is populated");
  // Both chains were found to have a block in common, so after the check above each has a last
  // block to read.
  const Height tip = std::max(side.blocks.last()->first, best.blocks.last()->first);
  // Example: with the fork at 20, a side chain holding 4 and 5 entries at 21 and 22, and a best
  // chain holding 3, 3 and 2 at 21 to 23, w is 17 and is tallied at height 23.
  const std::uint64_t w = entries_above(side, *f) + entries_above(best, *f);
  // Copied before the new tally is added; the other way round the copy would overwrite it.
  side.finalized_index_entries_by_height = best.finalized_index_entries_by_height;
  add_tally(side.finalized_index_entries_by_height, tip, w);
  side.finalized_index_entries = 0;
}

}  // namespace norla_state::service::non_finalized_state
