/*
 * Tests how runs of consecutive leaves and the parts of a frontier become subtrees. The helpers
 * give the leaf at position p the hash h(p), so a result can be checked by looking up a position.
 * The cases follow the path from a minimal tree built on its own, through range ends and pruning,
 * to insertion into a target subtree. Expected addresses are (level, index) pairs, where (l, i)
 * covers positions i·2^l up to but not including (i+1)·2^l.
 */
#include "support.hpp"

namespace shardtree::test {
namespace {

using Leaves = std::vector<std::pair<H, Ret>>;
// Both ends are inclusive: run(3, 9) gives seven leaves.
Leaves run(uint64_t first, uint64_t last, Ret r = Ret::ephemeral()) {
  Leaves v;
  for (uint64_t p = first; p <= last; ++p) v.emplace_back(h(p), r);
  return v;
}
// Here the end is exclusive. The remainder in the result is an iterator into v, so a caller that
// reads it must keep v alive.
auto build(uint64_t start, uint64_t end, uint8_t prune_below, const Leaves& v) {
  return build_from_leaves<H, uint32_t>(P(start), P(end), Level(prune_below), v.begin(), v.end());
}
std::vector<Address> addrs(const std::vector<IncompleteNode>& r) {
  std::vector<Address> out;
  for (const auto& n : r) out.push_back(n.address);
  return out;
}

TEST(Batch, MinimalTreesAndRecords) {
  TraceRecorder rec;
  Leaves a = run(3, 9);
  auto r = build(3, 64, 0, a);
  ASSERT_TRUE(r.has_value());
  // Leaf 3 lies in 0..7 and leaf 9 in 8..15, so level 4 is the lowest root that covers both.
  EXPECT_EQ(r->subtree.root_addr, A(4, 0));
  // The gaps right of the leaves come first, 10..11 and 12..15, then those to the left, 2 and
  // 0..1, each side going outward from the leaves.
  EXPECT_EQ(addrs(r->incomplete), (std::vector<Address>{A(1, 5), A(2, 3), A(0, 2), A(1, 0)}));
  EXPECT_EQ(r->last_position, P(9));
  EXPECT_TRUE(r->remainder == a.cend());
  EXPECT_TRUE(rec.saw("Initial fragments: [Address { level: Level(0), index: 3 }, Address { level: Level(2), index: 1 }, "
                      "Address { level: Level(1), index: 4 }]"));
  EXPECT_TRUE(rec.saw("Building minimal tree at Address { level: Level(4), index: 0 }"));
  for (uint64_t p = 3; p <= 9; ++p) EXPECT_EQ(r->subtree.leaf_value_at(P(p))->hash, h(p));
  // Truncation at 10 makes the right-hand gaps count as empty, so just the left ones are missing,
  // now listed from left to right.
  EXPECT_EQ(compute_root<H>(r->subtree, P(10)).error(), (std::vector<Address>{A(1, 0), A(0, 2)}));

  Leaves b = run(6, 9);
  auto s = build(6, 64, 0, b);
  EXPECT_EQ(s->subtree.root_addr, A(4, 0));
  EXPECT_EQ(addrs(s->incomplete), (std::vector<Address>{A(1, 5), A(2, 3), A(1, 2), A(2, 0)}));

  Leaves one = run(5, 5);
  auto o = build(5, 64, 0, one);
  // A single leaf is already a minimal tree, so there is no padding and nothing to record.
  EXPECT_EQ(o->subtree.root_addr, A(0, 5));
  EXPECT_TRUE(o->incomplete.empty());

  // Cleared so that the messages checked below can come only from the empty build.
  rec.events.clear();
  Leaves none;
  EXPECT_FALSE(build(0, 64, 0, none).has_value());
  EXPECT_TRUE(rec.saw("Creating minimal tree for insertion"));
  EXPECT_TRUE(rec.saw("Initial fragments: []"));
  EXPECT_FALSE(build(4, 4, 0, a).has_value());  // empty range
}

TEST(Batch, RangeEndStopsAndRemainderContinues) {
  Leaves v = run(14, 20);
  // Leaves 14 and 15 fit below the end, 16; the remainder then points at index 2, the leaf for
  // position 16.
  auto first = build(14, 16, 0, v);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->last_position, P(15));
  EXPECT_EQ(first->remainder - v.cbegin(), 2);
  // Leaves carry no position of their own, so the start must be the position of the first one left
  // over.
  auto second = build_from_leaves<H, uint32_t>(P(16), P(32), Level(0), first->remainder, v.cend());
  EXPECT_EQ(second->last_position, P(20));
}

TEST(Batch, PruneBelowCollapsesAndFlagsSurvive) {
  auto plain = build(0, 4, 2, run(0, 3));
  ASSERT_TRUE(plain->subtree.root.is_leaf());
  EXPECT_EQ(plain->subtree.root_addr, A(2, 0));
  EXPECT_EQ(plain->subtree.root.leaf_value()->hash, comb(1, comb(0, h(0), h(1)), comb(0, h(2), h(3))));

  Leaves cp = run(0, 3);
  // The checkpoint sits on the right-hand side of both joins, 2 with 3 and then 0..1 with 2..3, so
  // it blocks neither and moves up to the level-2 leaf.
  cp[3].second = Ret::checkpoint(7, LeafMarking::None);
  auto c = build(0, 4, 2, cp);
  ASSERT_TRUE(c->subtree.root.is_leaf());
  EXPECT_EQ(c->subtree.root.leaf_value()->flags.bits, CP);
  EXPECT_EQ(c->checkpoints, (std::map<uint32_t, Position>{{7, P(3)}}));

  Leaves mk = run(0, 3);
  mk[1].second = Ret::marked();
  auto m = build(0, 4, 2, mk);
  ASSERT_TRUE(m->subtree.root.is_parent());
  EXPECT_TRUE(m->subtree.root.as_parent()->left.is_parent());   // the pair holding the mark
  EXPECT_TRUE(m->subtree.root.as_parent()->right.is_leaf());    // the other pair collapsed

  Leaves twice = run(0, 2);
  twice[0].second = Ret::checkpoint(4, LeafMarking::None);
  twice[2].second = Ret::checkpoint(4, LeafMarking::None);
  // When an identifier occurs twice the later position wins: 2, not 0.
  EXPECT_EQ(build(0, 4, 0, twice)->checkpoints.at(4), P(2));
}

TEST(Batch, InsertLeafBatch) {
  LT target{A(4, 1), nil()};
  Leaves one = run(31, 31);
  // The target covers 16..31, so a start of 32 is just past it and is refused.
  auto end = insert_leaf_batch<H, uint32_t>(target, P(32), one.begin(), one.end());
  EXPECT_EQ(end.error(), InsertionFailure::out_of_range(P(32), P(16), P(32)));
  EXPECT_EQ(end.error().message(), "Attempted insertion point Position(32) is not in range Position(16)..Position(32)");
  auto last = insert_leaf_batch<H, uint32_t>(target, P(31), one.begin(), one.end());
  ASSERT_TRUE(last.ok());
  ASSERT_TRUE(last.value().has_value());
  // The result is rooted at the target's address, not at the leaf's as in a bare build. The
  // records are therefore the siblings on the whole way up: 30, 28..29, 24..27 and 16..23.
  EXPECT_EQ(last.value()->subtree.root_addr, A(4, 1));
  EXPECT_EQ(last.value()->subtree.leaf_value_at(P(31))->hash, h(31));
  // The insertion's records follow the assembly's.
  EXPECT_EQ(addrs(last.value()->incomplete), (std::vector<Address>{A(0, 30), A(1, 14), A(2, 6), A(3, 2)}));
}

TEST(Batch, FrontierParts) {
  // Position 5 (bits 101): ommers leaf 4 (level 0) and the root of 0..3 (level 2).
  auto f = incrementalmerkletree::NonEmptyFrontier<H>::from_parts(P(5), h(5), {h(4), h(403)}).value();
  auto inside = insert_frontier_parts<H, uint32_t>(LT{A(4, 0), nil()}, f, Ret::marked());
  ASSERT_TRUE(inside.ok());
  // Level 4 covers both ommers, so nothing is left over for a supertree.
  EXPECT_FALSE(inside.value().second.has_value());
  const LT& s = inside.value().first;
  EXPECT_EQ(s.leaf_value_at(P(5))->flags.bits, MK);
  EXPECT_EQ(s.leaf_value_at(P(4))->flags.bits, 0);
  EXPECT_EQ(s.subtree_at(A(2, 0))->root.leaf_value()->hash, h(403));

  // Ommers above the target's level become a supertree with Nil on the target's own path.
  auto super = insert_frontier_parts<H, uint32_t>(LT{A(2, 1), nil()}, f, Ret::ephemeral());
  ASSERT_TRUE(super.ok());
  ASSERT_TRUE(super.value().second.has_value());
  // The target covers 4..7 and the level-2 ommer covers 0..3; their common parent is (3, 0).
  EXPECT_EQ(super.value().second->root_addr, A(3, 0));
  EXPECT_EQ(super.value().second->root, parent(hleaf(h(403)), nil()));

  // Position 12 (bits 1100) inside (2, 3): building stops where the shard level is reached.
  auto g = incrementalmerkletree::NonEmptyFrontier<H>::from_parts(P(12), h(12), {h(1201), h(1202)}).value();
  // The ommers stand for 8..11 at level 2 and 0..7 at level 3. Both lie outside 12..15, so both go
  // into the supertree.
  auto up = insert_frontier_parts<H, uint32_t>(LT{A(2, 3), nil()}, g, Ret::ephemeral());
  EXPECT_EQ(up.value().second->root_addr, A(4, 0));
  EXPECT_EQ(up.value().second->root, parent(hleaf(h(1202)), parent(hleaf(h(1201)), nil())));

  auto out = insert_frontier_parts<H, uint32_t>(LT{A(2, 0), nil()}, f, Ret::marked());
  EXPECT_EQ(out.error(), InsertionFailure::out_of_range(P(5), P(0), P(4)));
}

}  // namespace
}  // namespace shardtree::test
