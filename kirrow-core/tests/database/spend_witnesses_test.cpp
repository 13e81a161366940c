// Spend witnesses at the anchor checkpoint over a real wallet file's Tesmara tree.
#include <gtest/gtest.h>

#include "components/database/spend_witnesses.hpp"
#include "wallet_ops_fixture.hpp"

namespace kirrow_core::database {
namespace spend_witnesses_test {

namespace tree = dravo_client_sqlite::wallet::commitment_tree;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;
using H = tree::MerkleHashTesmara;
using Witnesses = testing::WalletOpsFixture;

TEST_F(Witnesses, PathsAtTheAnchorCheckpointLeadToTheAnchor) {
  // Hashing two empty leaves gives a valid node that is not itself the empty leaf, so a tree that
  // holds it has a root different from the empty one.
  const H leaf = H::combine(Level(0), H::empty_root(Level(0)), H::empty_root(Level(0)));
  {
    // The block closes this raw connection and its tree before the wallet's own connection reads
    // the file.
    auto conn = testing::raw_connection(db.path());
    tree::PoolShardTree<H> t(tree::PoolShardStore<H>(conn, tree::kTesmaraPrefix), tree::kCheckpointLimit);
    incrementalmerkletree::Frontier<H, 32> frontier;
    ASSERT_TRUE(frontier.append(leaf));
    // The checkpoint id 10 is the anchor height asked for below. The mark on the leaf makes the
    // tree keep what a path for position 0 needs.
    ASSERT_TRUE(t.insert_frontier(frontier, incrementalmerkletree::Retention<std::uint32_t>::checkpoint(
                                                10, incrementalmerkletree::LeafMarking::Marked))
                    .ok());
  }
  const std::vector<Position> notes{Position(0)};
  auto w = write_wallet_tesmara_spend_witnesses(c, 10, notes);
  ASSERT_TRUE(w.ok()) << w.error().message();
  ASSERT_EQ(w->paths.size(), 1u);
  // The path is proved by use: hashing the leaf upwards along it must arrive at the anchor. The
  // next check rules out an anchor that is merely the empty root.
  EXPECT_EQ(w->paths[0].root(leaf), w->anchor);
  EXPECT_NE(w->anchor, H::empty_root(Level(32)));

  // A note the checkpoint does not reach fails the whole pool, as the tree reports it.
  const std::vector<Position> with_later{Position(0), Position(1)};
  auto later = write_wallet_tesmara_spend_witnesses(c, 10, with_later);
  // Position 0 alone succeeded above, yet no partial result comes back once position 1 fails.
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().kind, SpendWitnessError::Kind::Tree);
  EXPECT_EQ(later.error().message(), "Tree does not contain a root at address Address { level: Level(0), index: 1 }");

  // No note of the pool: the anchor alone.
  auto none = write_wallet_tesmara_spend_witnesses(c, 10, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->anchor, w->anchor);
  EXPECT_TRUE(none->paths.empty());

  // No checkpoint at the anchor height, in this pool or another: the missing-anchor error.
  for (auto r : {write_wallet_tesmara_spend_witnesses(c, 11, notes), write_wallet_harvenel_spend_witnesses(c, 10, notes)}) {
    // The first call asks Tesmara for height 11, where it has no checkpoint. The second asks
    // Harvenel for height 10, which only Tesmara has.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SpendWitnessError::Kind::MissingAnchor);
  }
  auto velmont = write_wallet_velmont_spend_witnesses(c, 12, {});
  ASSERT_FALSE(velmont.ok());
  EXPECT_EQ(velmont.error().message(), "Unable to compute anchor for block height BlockHeight(12)");
}

TEST_F(Witnesses, ACheckpointOfTheEmptyTreeAnchorsAtTheEmptyRoot) {
  // The same call is made before and after the checkpoint row is added, so the row alone turns the
  // error into an anchor.
  auto before = write_wallet_velmont_spend_witnesses(c, 10, {});
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, SpendWitnessError::Kind::MissingAnchor);
  // A NULL position records a checkpoint taken while the tree had no leaf. Harvenel gets no such
  // row.
  exec("INSERT INTO velmont_tree_checkpoints VALUES (10, NULL); INSERT INTO tesmara_tree_checkpoints VALUES (10, NULL);");
  auto velmont = write_wallet_velmont_spend_witnesses(c, 10, {});
  ASSERT_TRUE(velmont.ok()) << velmont.error().message();
  EXPECT_EQ(velmont->anchor, tree::VelmontNodeHash::empty_root(Level(32)));
  auto tesmara = write_wallet_tesmara_spend_witnesses(c, 10, {});
  ASSERT_TRUE(tesmara.ok()) << tesmara.error().message();
  EXPECT_EQ(tesmara->anchor, H::empty_root(Level(32)));
  // Checkpoints of the other two pools at height 10 do not stand in for one of its own.
  auto harvenel = write_wallet_harvenel_spend_witnesses(c, 10, {});
  ASSERT_FALSE(harvenel.ok());
  EXPECT_EQ(harvenel.error().kind, SpendWitnessError::Kind::MissingAnchor);
}

}  // namespace spend_witnesses_test
}  // namespace kirrow_core::database
