#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/panic.hpp"
#include "velmont_crypto/tree.hpp"

using namespace velmont_crypto;

namespace {
Node random_node() { return Node::from_base(ternak::ternak_base_random()); }
Node combine(std::size_t level, const Node& l, const Node& r) {
  return Node::from_base(merkle_combine(level, l.repr, r.repr));
}
}  // namespace

// A tree holding four leaves at positions 0..3: every leaf's path leads to the same root, which fixes the
// side each position bit selects at the two lowest levels and the empty siblings above.
TEST(VelmontTree, EveryLeafOfASmallTreeReachesItsRoot) {
  std::vector<Node> leaves = {random_node(), random_node(), random_node(), random_node()};
  Node n10 = combine(0, leaves[0], leaves[1]), n11 = combine(0, leaves[2], leaves[3]);
  Node root = combine(1, n10, n11);
  for (std::uint8_t l = 2; l < kTreeDepth; ++l) root = combine(l, root, velmont_empty_root(l));
  for (std::uint64_t pos = 0; pos < 4; ++pos) {
    std::vector<Node> sib = {leaves[pos ^ 1], pos < 2 ? n11 : n10};
    for (std::uint8_t l = 2; l < kTreeDepth; ++l) sib.push_back(velmont_empty_root(l));
    auto path = AuthPath::from_parts(sib, pos);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(auth_path_root(*path, leaves[pos]), root) << pos;
    // The same siblings under another position lead elsewhere.
    EXPECT_NE(auth_path_root(*AuthPath::from_parts(sib, pos ^ 1), leaves[pos]), root) << pos;
  }
  // The empty tree: the empty leaf with empty siblings reaches the empty tree root.
  std::vector<Node> empty;
  for (std::uint8_t l = 0; l < kTreeDepth; ++l) empty.push_back(velmont_empty_root(l));
  EXPECT_EQ(auth_path_root(*AuthPath::from_parts(empty, 0), velmont_empty_leaf()), velmont_empty_tree_root());
}

TEST(VelmontTree, ExtremePositionsRunLeftOrRightAtEveryLevel) {
  std::vector<Node> sib;
  for (int i = 0; i < kTreeDepth; ++i) sib.push_back(random_node());
  const Node leaf = random_node();
  Node left = leaf, right = leaf;
  for (std::size_t i = 0; i < kTreeDepth; ++i) {
    left = combine(i, left, sib[i]);
    right = combine(i, sib[i], right);
  }
  EXPECT_EQ(auth_path_root(*AuthPath::from_parts(sib, 0), leaf), left);
  EXPECT_EQ(auth_path_root(*AuthPath::from_parts(sib, 0xffffffffULL), leaf), right);
  // Bits above the depth do not take part.
  EXPECT_EQ(auth_path_root(*AuthPath::from_parts(sib, 0x1ffffffffULL), leaf), right);
}

TEST(VelmontTree, PathsAndNodesFromOutsideAreChecked) {
  for (std::size_t n : {0u, 31u, 33u}) EXPECT_FALSE(AuthPath::from_parts(std::vector<Node>(n), 0).has_value()) << n;

  auto q = ternak::ternak_base_to_bytes(-ternak::TernakBase::one());  // q - 1
  auto node = velmont_node_from_bytes(q);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->repr, q);
  q[0] += 1;  // q itself
  EXPECT_FALSE(velmont_node_from_bytes(q).has_value());
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xff);
  EXPECT_FALSE(velmont_node_from_bytes(ff).has_value());
}

TEST(VelmontTree, RandomPathsAndTheAnchorCheck) {
  auto p = random_auth_path();
  EXPECT_EQ(p.position(), 0u);
  ASSERT_EQ(p.siblings().size(), kTreeDepth);
  std::set<std::array<std::uint8_t, 32>> seen;
  for (const auto& s : p.siblings()) {
    EXPECT_TRUE(velmont_node_from_bytes(s.repr).has_value());
    seen.insert(s.repr);
  }
  EXPECT_EQ(seen.size(), kTreeDepth);

  const Node leaf = random_node();
  const Node anchor = auth_path_root(p, leaf);
  const Node other = random_node();
  EXPECT_TRUE(velmont_spend_matches_anchor(5, leaf, p, anchor));
  EXPECT_FALSE(velmont_spend_matches_anchor(5, leaf, p, other));
  EXPECT_FALSE(velmont_spend_matches_anchor(5, random_node(), p, anchor));
  // A zero-value note (a dummy) sits under any anchor.
  EXPECT_TRUE(velmont_spend_matches_anchor(0, leaf, random_auth_path(), other));
}
