// The follower's set-aside blocks over a real non-finalized state: the best chain taken down to a lower
// block and back up, in one step or several (runs resting on runs, as the node goes down again below an
// earlier cut before it takes the blocks back), across to a side branch and back, a run set aside at the
// height of another, and a walk down that finds a block neither held nor set aside, which brings nothing
// back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kirrow_chain/follow/set_aside.hpp"
#include "../state_fixture.hpp"

namespace set_aside_test {

namespace follow = kirrow_chain::follow;
using chain_fixture::NodeState;
using norla_chain::block::Block;
using norla_chain::block::Hash;

Hash best_tip(const NodeState& n) { return n.non_finalized.best_chain()->non_finalized_tip_hash(); }

// Twelve non-finalized blocks on a finalized genesis and one more block.
struct Twelve {
  NodeState node{1};
  std::vector<std::shared_ptr<const Block>> blocks = node.extend(node.finalized_hash(1), 12);  // heights 2..13
  Hash at(std::uint32_t height) const { return blocks.at(height - 2)->hash(); }
  Hash tip() const { return blocks.back()->hash(); }
  follow::EndOutcome end_at(const Hash& h) {
    return follow::end_best_chain_at(node.non_finalized, node.finalized.db(), h);
  }
};

TEST(SetAside, TheBestChainGoesDownInStepsOfAnyDepthAndComesBackWhole) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> down;  // the heights the node's tip goes down to, one after another
  };
  const Case cases[] = {
      {"one block", {12}},
      {"two blocks", {11}},
      {"three blocks", {10}},
      {"eleven blocks, to the lowest non-finalized block", {2}},
      {"two blocks, then three below them", {11, 8}},
      {"one block at a time, three times", {12, 11, 10}},
      {"one block at a time down to the lowest non-finalized block", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Twelve t;
    for (const std::uint32_t h : c.down) {
      const auto ended = t.end_at(t.at(h));
      EXPECT_TRUE(ended.changed);
      EXPECT_FALSE(ended.restore_error) << *ended.restore_error;
      ASSERT_EQ(best_tip(t.node), t.at(h)) << h;
      EXPECT_TRUE(follow::held_aside(t.node.non_finalized, t.at(h + 1))) << h;
      EXPECT_FALSE(t.node.non_finalized.any_chain_contains(t.tip())) << h;
    }
    // The node takes the blocks back: its tip is the old one again.
    const auto back = t.end_at(t.tip());
    EXPECT_TRUE(back.changed);
    EXPECT_FALSE(back.restore_error) << *back.restore_error;
    ASSERT_EQ(best_tip(t.node), t.tip());
    EXPECT_TRUE(t.node.non_finalized.invalidated_blocks().empty());
    for (std::uint32_t h = 2; h <= 13; ++h)
      EXPECT_EQ(t.node.non_finalized.best_chain()->hash_at_height(norla_chain::block::Height(h)), t.at(h)) << h;
    // A new block on the old tip is committed on the best chain.
    const auto next = t.node.push(t.tip());
    EXPECT_EQ(best_tip(t.node), next->hash());
  }
}

// The node goes down, then back to a block in the middle of what it set aside: the blocks under it come
// back, the ones above it stay aside.
TEST(SetAside, BackToABlockInsideTheSetAsideBlocks) {
  Twelve t;
  ASSERT_TRUE(t.end_at(t.at(4)).changed);  // one run, 5..13
  ASSERT_TRUE(t.end_at(t.at(3)).changed);  // one run, 4, below it
  const auto back = t.end_at(t.at(8));
  EXPECT_TRUE(back.changed);
  EXPECT_FALSE(back.restore_error);
  EXPECT_EQ(best_tip(t.node), t.at(8));
  for (std::uint32_t h = 9; h <= 13; ++h) EXPECT_TRUE(follow::held_aside(t.node.non_finalized, t.at(h))) << h;
  // Then to the old tip.
  EXPECT_TRUE(t.end_at(t.tip()).changed);
  EXPECT_EQ(best_tip(t.node), t.tip());
}

// A side branch with more work is best; the node prefers the other branch, then the side branch again.
TEST(SetAside, AcrossToTheOtherBranchAndBack) {
  Twelve t;
  const auto side = t.node.extend(t.at(5), 10, 2);  // heights 6..15, more work than 6..13
  ASSERT_EQ(best_tip(t.node), side.back()->hash());
  const auto across = t.end_at(t.tip());
  EXPECT_TRUE(across.changed);
  EXPECT_EQ(best_tip(t.node), t.tip());
  for (const auto& b : side) EXPECT_TRUE(follow::held_aside(t.node.non_finalized, b->hash()));
  // Down on the first branch below the fork, then over to the side branch's tip.
  EXPECT_TRUE(t.end_at(t.at(3)).changed);
  EXPECT_EQ(best_tip(t.node), t.at(3));
  const auto back = t.end_at(side.back()->hash());
  EXPECT_TRUE(back.changed);
  EXPECT_FALSE(back.restore_error) << *back.restore_error;
  EXPECT_EQ(best_tip(t.node), side.back()->hash());
  for (std::uint32_t h = 2; h <= 5; ++h)
    EXPECT_EQ(t.node.non_finalized.best_chain()->hash_at_height(norla_chain::block::Height(h)), t.at(h)) << h;
  // Nothing to do at the tip the best chain already ends at.
  EXPECT_FALSE(t.end_at(side.back()->hash()).changed);
}

// Another block set aside at the height of an earlier run leaves that run in place: the node takes the
// first branch back whole.
TEST(SetAside, ARunSetAsideAtTheHeightOfAnotherComesBack) {
  Twelve t;
  ASSERT_TRUE(t.end_at(t.at(8)).changed);  // 9..13
  ASSERT_TRUE(t.end_at(t.at(5)).changed);  // 6..8
  const auto other = t.node.push(t.at(5), 3);  // another block at height 6
  ASSERT_EQ(best_tip(t.node), other->hash());
  ASSERT_TRUE(t.end_at(t.at(5)).changed);  // the other block, beside 6..8
  EXPECT_TRUE(follow::held_aside(t.node.non_finalized, t.at(8)));
  const auto back = t.end_at(t.tip());
  EXPECT_TRUE(back.changed);
  EXPECT_FALSE(back.restore_error) << *back.restore_error;
  EXPECT_EQ(best_tip(t.node), t.tip());
  EXPECT_TRUE(follow::held_aside(t.node.non_finalized, other->hash()));
}

// The runs under a set-aside block lead to a block the state no longer has (a fork's lower block, dropped
// with the main chain's blocks above the fork point, while the fork's tip was set aside on its own):
// nothing comes back, and the error names the missing block.
TEST(SetAside, AWalkDownThatFindsNothingHeldBringsNothingBack) {
  Twelve t;
  const auto fork = t.node.extend(t.at(6), 2, 3);  // heights 7 and 8, less work than 7..13
  ASSERT_EQ(best_tip(t.node), t.tip());
  ASSERT_TRUE(t.node.non_finalized.invalidate_block(fork[1]->hash()).ok());
  ASSERT_TRUE(t.end_at(t.at(5)).changed);  // 6..13, and the fork's block at height 7 with them
  ASSERT_FALSE(t.node.non_finalized.any_chain_contains(fork[0]->hash()));
  ASSERT_FALSE(follow::held_aside(t.node.non_finalized, fork[0]->hash()));
  const auto back = t.end_at(fork[1]->hash());
  EXPECT_FALSE(back.changed);
  ASSERT_TRUE(back.restore_error);
  EXPECT_NE(back.restore_error->find(fork[0]->hash().to_string()), std::string::npos) << *back.restore_error;
  EXPECT_EQ(best_tip(t.node), t.at(5));
  EXPECT_TRUE(follow::held_aside(t.node.non_finalized, fork[1]->hash()));
  EXPECT_TRUE(follow::held_aside(t.node.non_finalized, t.tip()));
}

}  // namespace set_aside_test
