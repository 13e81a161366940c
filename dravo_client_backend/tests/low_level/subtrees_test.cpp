// Chunk subtrees of a run of commitments: their shape, the flags of their leaves, their checkpoint maps,
// and the cutting of a run into chunks.
#include <gtest/gtest.h>

#include "dravo_client_backend/data_api/low_level/subtrees.hpp"
#include "tesmara/tree.hpp"

namespace dravo_client_backend::data_api::ll::wallet {
namespace subtrees_test {

using H = tesmara::MerkleHashTesmara;
using incrementalmerkletree::Address;
using incrementalmerkletree::LeafMarking;
using shardtree::RetentionFlags;
using Tree = shardtree::PrunableSubtree<H>;

// Turns a small integer into a tree hash, so a test can tell from the hash which leaf it got back.
H node(std::uint64_t v) { return H::from_fp(tesmara::Fp::from_u64(v)); }

// Slot i holds the hash of first_value + i and the retention for i. That index counts from the
// start of the run and is not a tree position.
std::vector<LeafSlot<H>> slots(std::uint64_t first_value, std::size_t n, auto retention_of) {
  std::vector<LeafSlot<H>> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(std::pair{node(first_value + i), retention_of(i)});
  return out;
}

// Searches depth first for an empty part. A node that is neither nil nor a parent is a leaf and
// ends its branch with false.
bool has_nil(const Tree& t) {
  if (t.is_nil()) return true;
  if (auto* p = t.as_parent()) return has_nil(p->left) || has_nil(p->right);
  return false;
}

TEST(ChunkSubtrees, ShapeFollowsTheChunksPositions) {
  struct Case {
    const char* name;
    std::uint64_t start;
    std::size_t count;
    Address root;
    bool nil;
  };
  // The root is the smallest aligned subtree that covers the range. Positions 3 to 5 cross 4, so
  // they need level 3, index 0 (0 to 7), with 0 to 2 and 6 to 7 empty. Positions 1024 to 1026 fit
  // into four leaves, giving level 2 and index 1024 / 4 = 256. Positions 14 to 17 cross 16 and
  // need level 5.
  const Case cases[] = {
      {"single leaf", 7, 1, Address(Level(0), 7), false},
      {"odd start: the left part up to the root is empty", 3, 3, Address(Level(3), 0), true},
      {"a full aligned chunk", 2048, 1024, Address(Level(10), 2), false},
      {"aligned but short", 1024, 3, Address(Level(2), 256), true},
      {"across a level-4 boundary", 14, 4, Address(Level(5), 0), true},
  };
  for (const auto& c : cases) {
    // Every third leaf marked, so that not everything collapses into one pruned leaf.
    auto s = slots(100, c.count, [](std::size_t i) { return i % 3 == 0 ? Retention::marked() : Retention::ephemeral(); });
    auto got = subtree_from_leaves<H>(Position(c.start), Position(c.start + c.count), kSubtreePruneBelow, s);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->tree.root_addr, c.root) << c.name;
    EXPECT_EQ(has_nil(got->tree.root), c.nil) << c.name;
    EXPECT_EQ(got->first, Position(c.start)) << c.name;
    EXPECT_EQ(got->end, Position(c.start + c.count)) << c.name;
    // Only the marked leaves are looked up, since ephemeral ones may have been pruned into a
    // parent's hash.
    for (std::size_t i = 0; i < c.count; i += 3) {
      const auto* v = got->tree.leaf_value_at(Position(c.start + i));
      ASSERT_NE(v, nullptr) << c.name << " marked leaf " << i;
      EXPECT_EQ(v->hash, node(100 + i)) << c.name;
      EXPECT_EQ(v->flags.bits, RetentionFlags::MARKED) << c.name;
    }
    // A chunk that starts at 0 has no earlier position, and the unsigned subtraction would wrap
    // round to a huge one.
    if (c.start > 0) {
      EXPECT_EQ(got->tree.leaf_value_at(Position(c.start - 1)), nullptr) << c.name;
    }
    // Building the subtree moves each leaf out of its slot, which leaves an empty optional behind.
    for (const auto& slot : s) EXPECT_FALSE(slot.has_value()) << c.name << ": a slot was not taken";
  }
}

TEST(ChunkSubtrees, LeafFlagsAndCheckpointMap) {
  const Retention rs[] = {Retention::checkpoint(50, LeafMarking::None), Retention::checkpoint(51, LeafMarking::Marked),
                          Retention::checkpoint(52, LeafMarking::Reference), Retention::reference(),
                          Retention::checkpoint(51, LeafMarking::None)};
  // The flags are bits: checkpoint 1, marked 2, reference 4. A marked checkpoint is thus 1 + 2 = 3
  // and a reference checkpoint 1 + 4 = 5.
  const std::uint8_t flags[] = {1, 3, 5, 4, 1};
  auto s = slots(1, 5, [&](std::size_t i) { return rs[i]; });
  auto got = subtree_from_leaves<H>(Position(8), Position(13), kSubtreePruneBelow, s);
  ASSERT_TRUE(got);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto* v = got->tree.leaf_value_at(Position(8 + i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->flags.bits, flags[i]) << i;
  }
  // The later leaf with id 51 wins.
  const std::map<BlockHeight, Position> want{{50, Position(8)}, {51, Position(12)}, {52, Position(10)}};
  EXPECT_EQ(got->checkpoints, want);
}

TEST(ChunkSubtrees, TakesAtMostTheRangeAndNothingFromAnEmptySequence) {
  // Six leaves are offered for a range of four. Slots 0 to 3 are used up, while 4 and 5 keep their
  // values for a later call.
  auto s = slots(1, 6, [](std::size_t) { return Retention::marked(); });
  auto got = subtree_from_leaves<H>(Position(0), Position(4), kSubtreePruneBelow, s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->end, Position(4));
  EXPECT_FALSE(s[3].has_value());
  EXPECT_TRUE(s[4].has_value() && s[5].has_value());
  // With no leaves there is no subtree, although the range 9 to 20 is not empty itself.
  std::vector<LeafSlot<H>> none;
  EXPECT_FALSE(subtree_from_leaves<H>(Position(9), Position(20), kSubtreePruneBelow, none));
}

TEST(ChunkSubtrees, RunsAreCutIntoChunksOf1024FromTheTreeSize) {
  // Leaves 99, 199 and so on up to 2099 are checkpoints with ids 0 to 20, which makes 21 in all.
  auto s = slots(1, 2100, [](std::size_t i) {
    return i % 100 == 99 ? Retention::checkpoint(static_cast<BlockHeight>(i / 100), LeafMarking::None)
                         : Retention::ephemeral();
  });
  auto chunks = build_chunk_subtrees<H>(Position(5), s);
  ASSERT_EQ(chunks.size(), 3u);
  // Chunks are counted from the start position, not aligned to multiples of 1024: 5 + 1024 = 1029,
  // then 2053, and the remaining 2100 - 2048 = 52 leaves end at 2105.
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{5, 1029}, {1029, 2053}, {2053, 2105}};
  std::map<BlockHeight, Position> all;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].first, Position(ranges[i].first)) << i;
    EXPECT_EQ(chunks[i].end, Position(ranges[i].second)) << i;
    // A checkpoint must belong to the chunk that holds its leaf, with the end exclusive. Merging
    // the maps then shows that none is lost at a cut.
    for (const auto& [id, p] : chunks[i].checkpoints) {
      EXPECT_TRUE(chunks[i].first <= p && p < chunks[i].end);
      all[id] = p;
    }
  }
  ASSERT_EQ(all.size(), 21u);
  // Positions are absolute in the tree, not relative to the chunk: id 10 is leaf 1099, so position
  // 1104, which lies in the second chunk.
  for (const auto& [id, p] : all) EXPECT_EQ(p, Position(5 + 100 * id + 99));
  for (const auto& slot : s) EXPECT_FALSE(slot.has_value());
  std::vector<LeafSlot<H>> empty;
  EXPECT_TRUE(build_chunk_subtrees<H>(Position(0), empty).empty());
}

}  // namespace subtrees_test
}  // namespace dravo_client_backend::data_api::ll::wallet
