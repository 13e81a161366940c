/*
 * Splits a legacy witness into pieces that fit a shard tree and merges them into the stored shards
 * and cap. witness_shard_nodes builds past, future and tip separately, cuts them at the shard's
 * level, and joins the parts above it with combine_located. import_legacy_witness loads the shard,
 * has it converted, hands shard and supertree to the tree, then deals with a tip in a later shard.
 * The conversion finishes before the first write, so a malformed witness is refused with the store
 * unchanged.
 */
#pragma once
// Moving a legacy incremental witness into a shard tree: the witnessed leaf and its ommers (the
// past), the filled right siblings (the future) and the growing cursor subtree (the tip).
#include <optional>
#include <tuple>

#include "incrementalmerkletree/legacy.hpp"
#include "shardtree/shardtree.hpp"

namespace shardtree {

using incrementalmerkletree::CommitmentTree;
using incrementalmerkletree::IncrementalWitness;

template <TreeHash H>
struct WitnessShardNodes {
  // The input shard with the past and future merged in, and the tip as well when it lies in the
  // same shard.
  LocatedPrunableSubtree<H> shard;
  // Absent when no ommer or filled root lies above the shard's level.
  std::optional<LocatedPrunableSubtree<H>> supertree;
  std::optional<LocatedPrunableSubtree<H>> tip;
};

namespace detail {

// With one side absent the other is returned as it is. Otherwise both are inserted in turn into an
// empty tree at their common ancestor, and a failure of either insertion is passed on.
template <TreeHash H>
platform::Result<std::optional<LocatedPrunableSubtree<H>>, InsertionFailure> combine_located(
    std::optional<LocatedPrunableSubtree<H>> a, std::optional<LocatedPrunableSubtree<H>> b, bool marked) {
  if (!a) return b;
  if (!b) return a;
  Address anc = Address::common_ancestor(a->root_addr, b->root_addr);
  LocatedPrunableSubtree<H> acc{anc, PrunableSubtree<H>()};
  auto r1 = insert_located_subtree<H>(acc, std::move(*a), marked);
  if (!r1.ok()) return platform::err(std::move(r1).error());
  auto r2 = insert_located_subtree<H>(r1.value().first, std::move(*b), marked);
  if (!r2.ok()) return platform::err(std::move(r2).error());
  return std::optional(std::move(r2).value().first);
}

}  // namespace detail

// The nodes of `w` for the shard holding its witnessed leaf, the ommers and filled roots above
// that shard, and the cursor's nodes when they fall into a later shard.
template <TreeHash H, uint8_t DEPTH = 32>
platform::Result<WitnessShardNodes<H>, InsertionFailure> witness_shard_nodes(const LocatedPrunableSubtree<H>& shard,
                                                                            const IncrementalWitness<H>& w) {
  using T = PrunableSubtree<H>;
  using LT = LocatedPrunableSubtree<H>;
  auto wp = w.witnessed_position();
  // A witness over the empty tree has no witnessed leaf to import.
  if (!wp) return platform::err(InsertionFailure::input_malformed(shard.root_addr));
  Position p = *wp;
  Address sa = shard.root_addr;
  if (!sa.contains_position(p))
    return platform::err(InsertionFailure::out_of_range(p, sa.position_range_start(), sa.position_range_end()));
  const uint8_t s = sa.level().value();
  // The leaves after the witnessed one must still fit in the tree.
  if (Position tip = *w.tip_position(); tip.value() >> DEPTH != 0)
    return platform::err(InsertionFailure::input_malformed(Address(Level(0), tip.value())));
  auto frontier = w.tree().to_frontier();
  // The leaf is marked, not a checkpoint, so the uint32_t identifier type merely satisfies the
  // template.
  auto past = insert_frontier_parts<H, uint32_t>(shard, *frontier.value(), Retention<uint32_t>::marked());
  if (!past.ok()) return platform::err(std::move(past).error());
  auto [past_shard, past_super] = std::move(past).value();

  const auto& filled = w.filled();
  size_t fi = 0;
  // Starts as Nil because the past already supplies the witnessed leaf and its left siblings; this
  // tree adds the right siblings.
  T node;
  uint64_t q = p.value();
  uint8_t lvl = 0;
  // Filled roots are used from the lowest level up, one per left child on the path. For p = 4 and
  // s = 2, filled[0] is leaf 5 and filled[1] is the node over 6 and 7.
  for (; lvl < s; ++lvl, q >>= 1) {
    if ((q & 1) == 0) {
      if (fi >= filled.size()) break;
      node = T::parent(std::nullopt, std::move(node), T::leaf({filled[fi++], RetentionFlags()}));
    } else {
      node = T::parent(std::nullopt, T(), std::move(node));
    }
  }
  // When the filled roots run out early, lvl is below s and this is a smaller subtree on the path
  // to the witnessed leaf.
  LT future{Address(Level(lvl), p.value() >> lvl), std::move(node)};
  std::optional<LT> future_super;
  if (lvl == s && fi < filled.size()) {
    uint8_t l = s;
    uint64_t qq = p.value() >> s;
    std::optional<T> st;
    for (; fi < filled.size(); ++fi) {
      // A right child takes its left sibling from the past, so the climb passes it without using a
      // filled root. For p = 4 and s = 2, qq starts at 1, l moves to 3, and filled[2] is the node
      // over 8 to 15.
      while (qq & 1) {
        if (l >= DEPTH) return platform::err(InsertionFailure::input_malformed(Address(Level(l), qq)));
        if (st) st = T::parent(std::nullopt, T(), std::move(*st));
        ++l;
        qq >>= 1;
      }
      // A sibling at level l needs a parent at l + 1, which may not exceed DEPTH; surplus filled
      // roots are refused here.
      if (l >= DEPTH) return platform::err(InsertionFailure::input_malformed(Address(Level(l), qq)));
      st = T::parent(std::nullopt, st ? std::move(*st) : T(), T::leaf({filled[fi], RetentionFlags()}));
      ++l;
      qq >>= 1;
    }
    future_super = LT{Address(Level(l), qq), std::move(*st)};
  }

  std::optional<LT> tip, tip_super;
  if (w.cursor() && w.cursor()->size() > 0) {
    const auto& cur = *w.cursor();
    Position t = *w.tip_position();
    // The witness decoder refuses such a cursor; met anyway, it is a broken invariant.
    if (!cur.right() && !cur.left()) platform::panic("Cannot have an empty leaf for a non-empty tree");
    const H& cursor_leaf = cur.right() ? *cur.right() : *cur.left();
    std::vector<H> ommers = cur.ommers();
    size_t oi = 0;
    T tn = T::leaf({cursor_leaf, RetentionFlags(RetentionFlags::CHECKPOINT)});
    uint64_t qt = t.value();
    uint8_t tl = 0;
    // The mirror of the future: left siblings come from the cursor's ommers and right siblings are
    // empty. With a cursor holding just leaf 6 and s = 2, the first step pairs 6 with Nil, then
    // the ommers run out and the tip stays at level 1, index 3.
    for (; tl < s; ++tl, qt >>= 1) {
      if ((qt & 1) == 0) {
        tn = T::parent(std::nullopt, std::move(tn), T());
      } else {
        if (oi >= ommers.size()) break;
        tn = T::parent(std::nullopt, T::leaf({ommers[oi++], RetentionFlags()}), std::move(tn));
      }
    }
    tip = LT{Address(Level(tl), t.value() >> tl), std::move(tn)};
    if (tl == s && oi < ommers.size()) {
      uint8_t l = s;
      uint64_t qq = t.value() >> s;
      std::optional<T> st;
      for (; oi < ommers.size(); ++oi) {
        // Once qq is 0 its low bit stays clear, so the DEPTH test is what ends this climb.
        while ((qq & 1) == 0) {
          if (l >= DEPTH) return platform::err(InsertionFailure::input_malformed(Address(Level(l), qq)));
          if (st) st = T::parent(std::nullopt, std::move(*st), T());
          ++l;
          qq >>= 1;
        }
        if (l >= DEPTH) return platform::err(InsertionFailure::input_malformed(Address(Level(l), qq)));
        st = T::parent(std::nullopt, T::leaf({ommers[oi], RetentionFlags()}), st ? std::move(*st) : T());
        ++l;
        qq >>= 1;
      }
      tip_super = LT{Address(Level(l), qq), std::move(*st)};
    }
  }

  auto with_future = insert_located_subtree<H>(past_shard, std::move(future), true);
  if (!with_future.ok()) return platform::err(std::move(with_future).error());
  LT out_shard = std::move(with_future).value().first;
  auto super = detail::combine_located<H>(std::move(past_super), std::move(future_super), true);
  if (!super.ok()) return platform::err(std::move(super).error());
  std::optional<LT> separate_tip;
  if (tip) {
    // The tip's root is at or below the shard's level, so it lies wholly inside this shard or
    // wholly outside it.
    if (sa.contains(tip->root_addr)) {
      auto with_tip = insert_located_subtree<H>(out_shard, std::move(*tip), false);
      if (!with_tip.ok()) return platform::err(std::move(with_tip).error());
      out_shard = std::move(with_tip).value().first;
    } else {
      separate_tip = std::move(tip);
    }
  }
  auto all_super = detail::combine_located<H>(std::move(super).value(), std::move(tip_super), false);
  if (!all_super.ok()) return platform::err(std::move(all_super).error());
  return WitnessShardNodes<H>{std::move(out_shard), std::move(all_super).value(), std::move(separate_tip)};
}

// Merges the nodes of a legacy witness into `tree`, checked against what the tree knows. The
// checkpoint identifier does not change the result.
template <TreeHash H, ShardStorage S, uint8_t DEPTH, uint8_t SH>
typename ShardTree<H, S, DEPTH, SH>::Status import_legacy_witness(ShardTree<H, S, DEPTH, SH>& tree,
                                                                  const IncrementalWitness<H>& w,
                                                                  const typename S::CheckpointId& /*checkpoint_id*/) {
  using Tr = ShardTree<H, S, DEPTH, SH>;
  using LT = LocatedPrunableSubtree<H>;
  using F = typename Tr::Failure;
  auto wp = w.witnessed_position();
  // The position is needed here to choose the shard, before witness_shard_nodes makes its own
  // check.
  if (!wp) return platform::err(F(InsertionFailure::input_malformed(Tr::root_addr())));
  Address shard_addr = Tr::subtree_addr(*wp);
  auto shard = Tr::lift(tree.store().get_shard(shard_addr));
  if (!shard.ok()) return platform::err(std::move(shard).error());
  // A shard that is not stored yet starts as an empty tree at its address.
  LT target = shard.value() ? std::move(*shard.value()) : LT{shard_addr, PrunableSubtree<H>()};
  auto nodes = witness_shard_nodes<H, DEPTH>(target, w);
  if (!nodes.ok()) return platform::err(F(std::move(nodes).error()));
  auto parts = std::move(nodes).value();
  BRELM_TRY_VOID(tree.insert_shard_and_cap(std::move(parts.shard), std::move(parts.supertree), true));
  if (parts.tip) {
    // The tip's root is no higher than a shard, so the start of its range is enough to identify
    // the shard.
    Address tip_shard_addr = Tr::subtree_addr(parts.tip->root_addr.position_range_start());
    auto ts = Tr::lift(tree.store().get_shard(tip_shard_addr));
    if (!ts.ok()) return platform::err(std::move(ts).error());
    LT tip_target = ts.value() ? std::move(*ts.value()) : LT{tip_shard_addr, PrunableSubtree<H>()};
    auto ins = insert_located_subtree<H>(tip_target, std::move(*parts.tip), false);
    if (!ins.ok()) return platform::err(F(std::move(ins).error()));
    LT updated = std::move(ins).value().first;
    // A shard with gaps may have no computable root, and then there is nothing to compare with the
    // cap. The check precedes put_shard so that a mismatch returns before this shard is written.
    if (root_is_computable<H>(updated.root)) {
      auto cap = Tr::lift(tree.store().get_cap());
      if (!cap.ok()) return platform::err(std::move(cap).error());
      BRELM_TRY_VOID(tree.check_subtree_root(LT{Tr::root_addr(), std::move(cap).value()}, updated));
    }
    BRELM_TRY_VOID(Tr::lift(tree.store().put_shard(std::move(updated))));
  }
  return {};
}

}  // namespace shardtree
