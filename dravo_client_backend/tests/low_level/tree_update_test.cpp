// The anchor-retention test and the checkpoints each pool lacks at the heights the others or the policy need.
#include <gtest/gtest.h>

#include "dravo_client_backend/data_api/low_level/tree_update.hpp"
#include "shardtree/store/memory.hpp"
#include "tesmara/tree.hpp"

namespace dravo_client_backend::data_api::ll::wallet {
namespace tree_update_test {

TEST(AnchorRetention, RetainedHeights) {
  struct Case {
    const char* name;
    std::optional<AnchorRetentionPolicy> policy;
    BlockHeight from, to;
    std::vector<BlockHeight> want;
  };
  const Case cases[] = {
      {"interval 10 tripled from 200", AnchorRetentionPolicy{100, {10}, 200}, 150, 250,
       {150, 160, 170, 180, 190, 210, 240}},
      {"two intervals, no tripling", AnchorRetentionPolicy{0, {10, 15}, std::nullopt}, 28, 46, {30, 40, 45}},
      {"below the minimum", AnchorRetentionPolicy{100, {10}, std::nullopt}, 50, 110, {100, 110}},
      {"no policy", std::nullopt, 0, 100, {}},
      {"up to the largest height", AnchorRetentionPolicy{0, {1u << 31}, std::nullopt}, UINT32_MAX - 3, UINT32_MAX, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(retained_heights(c.policy, c.from, c.to), c.want) << c.name;
  EXPECT_FALSE(is_retained(AnchorRetentionPolicy{0, {10, 15}, std::nullopt}, 35));
  EXPECT_TRUE(is_retained(AnchorRetentionPolicy{0, {1}, 5}, 6));
  EXPECT_FALSE(is_retained(AnchorRetentionPolicy{0, {2}, 5}, 8));
}

Checkpoint at(std::uint64_t p) { return Checkpoint::at_position(Position(p)); }

TEST(MissingCheckpoints, EachPoolTakesItsLatestStateBelow) {
  // Only Tesmara has checkpoints at 105 and 110; Velmont has one at 103, Harvenel nothing and an empty prior tree.
  std::array<PoolCheckpoints, 3> pools{
      PoolCheckpoints{{{103, Position(40)}}, Position(30)},
      PoolCheckpoints{{{105, Position(7)}, {110, Position(9)}}, Position(4)},
      PoolCheckpoints{{}, std::nullopt},
  };
  auto m = missing_checkpoints(pools, 100, 110, std::nullopt);
  EXPECT_EQ(m[0], (std::map<BlockHeight, Checkpoint>{{105, at(40)}, {110, at(40)}}));
  EXPECT_EQ(m[1], (std::map<BlockHeight, Checkpoint>{{103, at(4)}}));
  EXPECT_EQ(m[2], (std::map<BlockHeight, Checkpoint>{
                      {103, Checkpoint::empty()}, {105, Checkpoint::empty()}, {110, Checkpoint::empty()}}));
}

TEST(MissingCheckpoints, PolicyHeightsOfTheRunAreRequiredOfEveryPool) {
  // A run of 151..250 with only one checkpoint, Harvenel's at 200: every pool needs the retained heights above
  // the prior one (150 is the frontier's own).
  std::array<PoolCheckpoints, 3> pools{PoolCheckpoints{{}, Position(9)}, PoolCheckpoints{{}, Position(3)},
                                       PoolCheckpoints{{{200, Position(1)}}, std::nullopt}};
  auto m = missing_checkpoints(pools, 150, 250, AnchorRetentionPolicy{100, {10}, 200});
  std::vector<BlockHeight> heights;
  for (const auto& [h, c] : m[0]) heights.push_back(h);
  EXPECT_EQ(heights, (std::vector<BlockHeight>{160, 170, 180, 190, 200, 210, 240}));
  EXPECT_EQ(m[0].at(240), at(9));
  // Harvenel has its own at 200 and takes that state above it, the empty tree below it.
  EXPECT_EQ(m[2].count(200), 0u);
  EXPECT_EQ(m[2].at(190), Checkpoint::empty());
  EXPECT_EQ(m[2].at(210), at(1));
}

// One pool with a checkpoint of its own at every odd height and missing ones at every even height (another
// pool's), more than the 100 the tree keeps, and every tenth height retained: every checkpoint that survives
// still gives its root, and every retained height survives.
TEST(UpdatePoolTree, MissingCheckpointsPrunedWithTheirLeavesKeepEveryRootComputable) {
  using H = tesmara::MerkleHashTesmara;
  using Store = shardtree::InMemoryShardStorage<H, std::uint32_t>;
  shardtree::ShardTree<H, Store, 32, 16> tree(Store(), 100);
  std::vector<LeafSlot<H>> slots;
  for (std::uint32_t i = 0; i < 150; ++i)
    slots.emplace_back(std::pair{H::from_fp(tesmara::Fp::from_u64(i + 1)),
                                 Retention::checkpoint(2 * i + 1, incrementalmerkletree::LeafMarking::None)});
  auto subtrees = build_chunk_subtrees<H>(Position(0), slots);
  std::array<PoolCheckpoints, 3> pools{PoolCheckpoints{checkpoint_positions(subtrees), std::nullopt},
                                       PoolCheckpoints{{}, std::nullopt}, PoolCheckpoints{{}, std::nullopt}};
  for (std::uint32_t h = 2; h <= 300; h += 2) pools[1].positions[h] = Position(h);
  const AnchorRetentionPolicy policy{10, {10}, std::nullopt};
  auto missing = missing_checkpoints(pools, 0, 300, policy);
  auto r = update_pool_tree<H>("Tesmara", PoolFrontier<H>(), 0, tree, policy, std::move(subtrees), missing[0]);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto retained = tree.store().retained_checkpoint_ids();
  ASSERT_TRUE(retained.ok());
  std::set<std::uint32_t> want_retained;
  for (std::uint32_t h = 10; h <= 300; h += 10) want_retained.insert(h);
  EXPECT_EQ(retained.value(), want_retained);
  std::size_t count = 0;
  ASSERT_TRUE(tree.store()
                  .visit_checkpoints(1000,
                                     [&](const std::uint32_t& id, const Checkpoint&) -> platform::Status<shardtree::Infallible> {
                                       ++count;
                                       auto root = tree.root_as_of_checkpoint(id);
                                       EXPECT_TRUE(root.ok() && root.value()) << "checkpoint " << id;
                                       return {};
                                     })
                  .ok());
  EXPECT_EQ(count, 100u + want_retained.size());
  for (std::uint32_t h : want_retained) EXPECT_TRUE(tree.store().get_checkpoint(h).value()) << h;
}

}  // namespace tree_update_test
}  // namespace dravo_client_backend::data_api::ll::wallet
