// Parent/child links of mempool transactions.
#include <gtest/gtest.h>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/dependency_graph.hpp"

using namespace mempool_test;

namespace {
// Takes the same small numbers the tests pass to hash_of, so an expected set reads like the
// transaction numbers in the edges.
TxHashSet ids(std::initializer_list<std::uint32_t> ns) {
  TxHashSet s;
  for (auto n : ns) s.insert(hash_of(n));
  return s;
}
}  // namespace

TEST(MempoolDependencyGraphTest, ChainRemovesChildAndGrandchild) {
  DependencyGraph g;
  // op(n, i) names output i of transaction n, so an edge built from a0 makes transaction 1 the
  // parent of transaction 2.
  const tp::OutPoint a0 = op(1, 0), b0 = op(2, 0);
  g.add_edges(hash_of(2), std::span(&a0, 1));
  g.add_edges(hash_of(3), std::span(&b0, 1));
  // The starting transaction is not part of the result: 2 is reached through a0, and 3 only
  // through 2.
  EXPECT_EQ(g.remove_descendants(hash_of(1)), ids({2, 3}));
  EXPECT_TRUE(g.parents_of().empty());
  EXPECT_TRUE(g.children_of().empty());
}

TEST(MempoolDependencyGraphTest, ChildOfTwoParentsLeavesTheOtherParent) {
  DependencyGraph g;
  const std::vector<tp::OutPoint> both{op(1, 0), op(2, 1)};
  g.add_edges(hash_of(3), both);
  ASSERT_NE(g.parents(hash_of(3)), nullptr);
  EXPECT_EQ(*g.parents(hash_of(3)), ids({1, 2}));
  EXPECT_EQ(g.children_of().at(hash_of(1)), ids({3}));
  EXPECT_EQ(g.children_of().at(hash_of(2)), ids({3}));

  // Transaction 3 must also vanish from the child set of parent 2. It was the only child there, so
  // the key itself goes instead of keeping an empty set.
  EXPECT_EQ(g.remove_descendants(hash_of(1)), ids({3}));
  EXPECT_FALSE(g.children_of().contains(hash_of(2)));
  EXPECT_EQ(g.parents(hash_of(3)), nullptr);
}

TEST(MempoolDependencyGraphTest, DiamondIsReportedOnce) {
  DependencyGraph g;
  // Transactions 2 and 3 spend different outputs of 1, and 4 spends both of them, so the walk from
  // 1 meets 4 on two paths.
  const tp::OutPoint a0 = op(1, 0), a1 = op(1, 1);
  const std::vector<tp::OutPoint> bc{op(2, 0), op(3, 0)};
  g.add_edges(hash_of(2), std::span(&a0, 1));
  g.add_edges(hash_of(3), std::span(&a1, 1));
  g.add_edges(hash_of(4), bc);
  EXPECT_EQ(g.remove_descendants(hash_of(1)), ids({2, 3, 4}));
  EXPECT_TRUE(g.parents_of().empty());
  EXPECT_TRUE(g.children_of().empty());
}

TEST(MempoolDependencyGraphTest, ForgetMinedParentsAndEmptyEdges) {
  DependencyGraph g;
  const tp::OutPoint a0 = op(1, 0);
  g.add_edges(hash_of(2), std::span(&a0, 1));
  // With nothing spent no entry is made, so parents() gives null, not a pointer to an empty set.
  g.add_edges(hash_of(9), std::span<const tp::OutPoint>{});
  EXPECT_EQ(g.parents(hash_of(9)), nullptr);

  // Mining 1 cuts the link on both sides but keeps 2: a later removal of the descendants of 1
  // finds nothing to take along.
  g.forget_mined_parents(ids({1}));
  EXPECT_EQ(g.parents(hash_of(2)), nullptr);
  EXPECT_TRUE(g.remove_descendants(hash_of(1)).empty());

  g.add_edges(hash_of(2), std::span(&a0, 1));
  g.clear();
  EXPECT_TRUE(g.parents_of().empty());
  EXPECT_TRUE(g.children_of().empty());
}
