#include "support.hpp"

namespace shardtree::test {
namespace {

// (3, 0) over positions 0..7: left (2, 0) a parent of leaves 0..3 with (1,1) pruned to a leaf;
// right (2, 1) Nil.
LT sample() {
  T left = parent(parent(leaf(0), leaf(1)), leaf(23));
  return LT{A(3, 0), parent(left, nil())};
}

TEST(Tree, LeafValueAt) {
  LT t = sample();
  ASSERT_NE(t.leaf_value_at(P(1)), nullptr);
  EXPECT_EQ(t.leaf_value_at(P(1))->hash, h(1));
  EXPECT_EQ(t.leaf_value_at(P(2)), nullptr);  // under a pruned leaf at level 1
  EXPECT_EQ(t.leaf_value_at(P(5)), nullptr);  // under Nil
  EXPECT_EQ(t.leaf_value_at(P(8)), nullptr);  // outside the range
}

TEST(Tree, SubtreeAt) {
  LT t = sample();
  auto whole = t.subtree_at(A(3, 0));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->root.identity(), t.root.identity());
  auto nil_child = t.subtree_at(A(2, 1));
  ASSERT_TRUE(nil_child.has_value());
  EXPECT_TRUE(nil_child->root.is_nil());
  EXPECT_FALSE(t.subtree_at(A(1, 2)).has_value());  // below Nil
  EXPECT_FALSE(t.subtree_at(A(0, 3)).has_value());  // below a pruned leaf
  EXPECT_FALSE(t.subtree_at(A(0, 9)).has_value());  // outside
  auto pruned = t.subtree_at(A(1, 1));
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->root.leaf_value()->hash, h(23));
}

TEST(Tree, SplitAtLevel) {
  EXPECT_EQ(sample().split_at_level(Level(3)).size(), 1u);
  EXPECT_EQ(sample().split_at_level(Level(9)).front().root_addr, A(3, 0));
  auto pieces = sample().split_at_level(Level(1));
  ASSERT_EQ(pieces.size(), 2u);  // the Nil at (2, 1) is above level 1 and dropped
  EXPECT_EQ(pieces[0].root_addr, A(1, 0));
  EXPECT_EQ(pieces[1].root_addr, A(1, 1));
  EXPECT_TRUE(pieces[0].root.is_parent());
  EXPECT_TRUE(pieces[1].root.is_leaf());
}

TEST(Tree, DebugForm) {
  LT t{A(1, 2), aparent(h(7), leaf(4, CP | MK), nil())};
  std::string h7 = h(7).debug_string(), h4 = h(4).debug_string();
  EXPECT_EQ(located_debug<H>(t), "LocatedTree { root_addr: Address { level: Level(1), index: 2 }, root: Tree(Parent { ann: Some(" +
                                     h7 + "), left: Tree(Leaf { value: (" + h4 +
                                     ", RetentionFlags(CHECKPOINT | MARKED)) }), right: Tree(Nil) }) }");
}

TEST(Tree, ChangedCopyLeavesOriginal) {
  LT t = sample();
  LT copy = t;
  auto changed = insert_located_subtree<H>(copy, LT{A(0, 5), leaf(5, MK)}, true);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(t, sample());
  EXPECT_EQ(copy, sample());
  EXPECT_NE(changed.value().first, sample());
  // The untouched left half is shared, not copied.
  EXPECT_EQ(changed.value().first.root.as_parent()->left.identity(), t.root.as_parent()->left.identity());
}

}  // namespace
}  // namespace shardtree::test
