/*
 * Checks the append-only frontier against roots computed the slow way from a full list of leaves.
 * Small hand-worked cases pin the ommer order, a run of 300 leaves compares roots at several
 * levels, and the remaining tests cover construction errors, the empty and full extremes and the
 * debug text.
 */
#include "incrementalmerkletree/frontier.hpp"

#include <gtest/gtest.h>

#include "incrementalmerkletree/testing.hpp"

namespace imt = incrementalmerkletree;
using imt::Level;
using imt::Position;
using H = imt::testing::TestHash;
using F32 = imt::Frontier<H, 32>;

namespace {
H leaf(uint64_t i) { return H::from_u64(i); }

// Root of the subtree at (level, index) over the first n leaves, later leaves empty.
H dense_root(const std::vector<H>& leaves, uint8_t level, uint64_t index) {
  // The shift gives the subtree's first leaf. With 5 leaves, (1, 3) starts at 6, so the empty root
  // is returned at once; that cut-off is what keeps a level 32 root affordable.
  uint64_t start = index << level;
  if (start >= leaves.size()) return H::empty_root(Level(level));
  if (level == 0) return leaves[start];
  return H::combine(Level(level - 1), dense_root(leaves, level - 1, 2 * index),
                    dense_root(leaves, level - 1, 2 * index + 1));
}
}  // namespace

TEST(Frontier, AppendMaintainsOmmersAndRoot) {
  imt::NonEmptyFrontier<H> f(leaf(0));
  EXPECT_EQ(f.position(), Position(0));
  EXPECT_TRUE(f.ommers().empty());
  f.append(leaf(1));
  EXPECT_EQ(f.position(), Position(1));
  EXPECT_EQ(f.ommers(), std::vector<H>{leaf(0)});
  f.append(leaf(2));
  f.append(leaf(3));  // p = 2 -> 3: third leaf in front
  H r01 = H::combine(Level(0), leaf(0), leaf(1));
  // Ommers run from the lowest level up: the single leaf 2 comes before the root over leaves 0 and
  // 1.
  EXPECT_EQ(f.ommers(), (std::vector<H>{leaf(2), r01}));
  f.append(leaf(4));  // p = 3 -> 4: carry absorbs both
  H r0123 = H::combine(Level(1), r01, H::combine(Level(0), leaf(2), leaf(3)));
  EXPECT_EQ(f.ommers(), std::vector<H>{r0123});

  // Against a dense tree, for every prefix up to 300 leaves and several levels.
  std::vector<H> leaves{leaf(0)};
  imt::NonEmptyFrontier<H> g(leaf(0));
  for (uint64_t i = 1; i < 300; ++i) {
    g.append(leaf(i));
    leaves.push_back(leaf(i));
    ASSERT_EQ(g.ommers().size(), g.position().past_ommer_count());
    // Levels 0 and 3 look at the subtree holding the newest leaf, at index i >> l. Levels 9 and 12
    // hold the whole tree, since 300 leaves fit in 2^9, and so also test padding with empty roots.
    for (uint8_t l : {0, 3, 9, 12}) {
      ASSERT_EQ(g.root(Level(l)), dense_root(leaves, l, i >> l)) << i << " " << int(l);
    }
  }
  auto full = F32::from_non_empty(g);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->root(), dense_root(leaves, 32, 0));
}

TEST(Frontier, FromPartsChecksOmmersThenDepth) {
  // Position 6 is binary 110; its two set bits call for two ommers, and one is given.
  auto a = F32::from_parts(Position(6), leaf(6), {leaf(1)});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().debug_string(), "PositionMismatch { expected_ommers: 2 }");
  // 2^32 has one set bit, so one ommer is the right count and only the depth check can fail: the
  // last position at depth 32 is 2^32 - 1.
  auto b = F32::from_parts(Position(1ull << 32), leaf(0), {leaf(1)});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().debug_string(), "MaxDepthExceeded { depth: 33 }");
  // Both wrong: the ommer count is reported first.
  auto c = F32::from_parts(Position(1ull << 32), leaf(0), {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), imt::FrontierFailure::position_mismatch(1));
}

TEST(Frontier, EmptyAndFull) {
  F32 e;
  EXPECT_EQ(e.root(), H::empty_root(Level(32)));
  EXPECT_EQ(e.tree_size(), 0u);
  ASSERT_TRUE(e.append(leaf(9)));
  H up = leaf(9);
  // A lone leaf is a left child all the way up, so each level adds an empty root on the right.
  for (uint8_t l = 0; l < 32; ++l) up = H::combine(Level(l), up, H::empty_root(Level(l)));
  EXPECT_EQ(e.root(), up);

  // The last position has 32 set bits and needs 32 ommers; their values do not matter here.
  std::vector<H> ommers(32, leaf(1));
  auto full = F32::from_parts(Position((1ull << 32) - 1), leaf(2), ommers);
  ASSERT_TRUE(full.ok());
  // The copy shows that a refused append leaves the frontier unchanged.
  F32 before = *full;
  EXPECT_FALSE(full->append(leaf(3)));
  EXPECT_EQ(*full, before);
  EXPECT_EQ(full->tree_size(), 1ull << 32);
}

TEST(Frontier, DebugForm) {
  imt::NonEmptyFrontier<H> f(leaf(0));
  f.append(leaf(1));
  EXPECT_EQ(f.debug_string(), "NonEmptyFrontier { position: Position(1), leaf: " + leaf(1).debug_string() +
                                  ", ommers: [" + leaf(0).debug_string() + "] }");
}
