/*
 * Checks that spend_auth_paths picks the selected notes of one pool, looks up each one's
 * authentication path in that pool's tree at the anchor checkpoint and pairs the note with the
 * converted path. Small trees of 20 leaves are built with chosen leaves marked, because only those
 * can be witnessed later. The tests cover note order, the root a converted path leads to, and the
 * failures that end the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "dravo_client_backend/spend_auth_paths.hpp"
#include "incrementalmerkletree/testing.hpp"
#include "shardtree/store/memory.hpp"

namespace spend_auth_paths_test {

using namespace dravo_client_backend;
using H = incrementalmerkletree::testing::TestHash;
using Ret = incrementalmerkletree::Retention<std::uint32_t>;
using Store = shardtree::InMemoryShardStorage<H, std::uint32_t>;
using Tree = shardtree::ShardTree<H, Store, 8, 4>;

// A tree with leaves 0..19 where the leaves listed in `marked` are marked, checkpointed at height 100.
Tree make_tree(std::initializer_list<std::uint64_t> marked) {
  Tree t(Store(), 100);
  std::vector<std::pair<H, Ret>> leaves;
  // Twenty leaves are more than one shard of 2^4 = 16 holds, so the tree reaches into a second
  // shard.
  for (std::uint64_t p = 0; p < 20; ++p) {
    const bool mark = std::find(marked.begin(), marked.end(), p) != marked.end();
    // A leaf has a single retention, so the last one carries the checkpoint and, if listed, its
    // mark inside it. Being last, the checkpoint covers all 20 leaves.
    Ret r = p == 19 ? Ret::checkpoint(100, mark ? incrementalmerkletree::LeafMarking::Marked
                                                : incrementalmerkletree::LeafMarking::None)
                    : (mark ? Ret::marked() : Ret::ephemeral());
    // The leaf hash comes from the position alone, so a test can rebuild leaf 3 as H::from_u64(3).
    leaves.emplace_back(H::from_u64(p), r);
  }
  auto built = shardtree::build_from_leaves<H, std::uint32_t>(Position(0), Position(256), incrementalmerkletree::Level(4),
                                                              leaves.cbegin(), leaves.cend());
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(t.insert_tree(std::move(built->subtree), built->checkpoints).ok());
  return t;
}

using Note = std::string;
// The 8 has to match the depth of Tree, since a path holds one sibling per level.
auto action_path = [](const shardtree::AuthPath<H>& p) { return to_action_path<8>(p); };

TEST(SpendAuthPaths, SplitsPoolsKeepsOrderAndVerifies) {
  Tree tesmara = make_tree({3, 5, 11});
  Tree harvenel = make_tree({2, 7});
  // The pools are interleaved and the positions descend within each pool. A result grouped wrongly
  // or sorted by position would therefore differ from the expected t-11, t-3 and h-7, h-2. The
  // Velmont note belongs in neither result.
  std::vector<SelectedNote<Note>> notes = {
      {ShieldedPool::Tesmara, "t-11", Position(11)}, {ShieldedPool::Harvenel, "h-7", Position(7)},
      {ShieldedPool::Tesmara, "t-3", Position(3)},   {ShieldedPool::Velmont, "v-1", Position(1)},
      {ShieldedPool::Harvenel, "h-2", Position(2)},
  };
  // The outer value is the result of the query and the inner one the root, which may be absent.
  auto root = tesmara.root_as_of_checkpoint(100).value().value();
  auto t = spend_auth_paths(notes, ShieldedPool::Tesmara, tesmara, 100, action_path);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0].first, "t-11");
  EXPECT_EQ((*t)[1].first, "t-3");
  EXPECT_EQ((*t)[0].second.position, 11u);
  // The converted path still authenticates the leaf against the anchor.
  shardtree::AuthPath<H> back{Position((*t)[1].second.position),
                              std::vector<H>((*t)[1].second.auth_path.begin(), (*t)[1].second.auth_path.end())};
  EXPECT_EQ(back.root(H::from_u64(3)), root);

  auto h = spend_auth_paths(notes, ShieldedPool::Harvenel, harvenel, 100, action_path);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0].first, "h-7");
  EXPECT_EQ((*h)[1].first, "h-2");
}

TEST(SpendAuthPaths, FailuresStopTheWalk) {
  Tree tesmara = make_tree({3, 11});
  std::vector<SelectedNote<Note>> notes = {
      {ShieldedPool::Tesmara, "a", Position(3)},
      {ShieldedPool::Tesmara, "b", Position(4)},  // not marked: cannot be witnessed
      {ShieldedPool::Tesmara, "c", Position(11)},
  };
  // The first note has a valid path, yet the call returns only the error: one note that fails
  // discards what was gathered before it.
  auto r = spend_auth_paths(notes, ShieldedPool::Tesmara, tesmara, 100, action_path);
  ASSERT_FALSE(r.ok());

  // No checkpoint 99 was ever made. The tree reports an unknown checkpoint as pruned, so this also
  // shows what a wrong anchor height looks like.
  auto pruned = spend_auth_paths(notes, ShieldedPool::Tesmara, tesmara, 99, action_path);
  ASSERT_FALSE(pruned.ok());
  EXPECT_EQ(pruned.error().debug_string(), "Query(CheckpointPruned)");

  // No note of the tree's pool: an empty result, even with an unknown anchor.
  auto none = spend_auth_paths(notes, ShieldedPool::Velmont, tesmara, 99, [](const auto& p) { return p; });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace spend_auth_paths_test
