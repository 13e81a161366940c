// A run of scanned blocks stored into a real wallet file: each pool's tree answers for the checkpoints all
// pools share with the reference tree's witnesses and roots, the retained heights survive pruning, and every
// height with a commitment in any pool checkpoints all three trees.
#include <gtest/gtest.h>

#include <set>

#include "wallet_write_fixture.hpp"

namespace dravo_client_sqlite::wallet::ll_test {
namespace put_blocks_trees_test {

using testing::TempWalletDb;

template <class H>
std::set<std::uint32_t> checkpoint_ids(sql::Connection& c, std::string_view prefix) {
  std::set<std::uint32_t> out;
  for (const auto& r : testing::dump_rows(c, "SELECT checkpoint_id FROM " + std::string(prefix) + "_tree_checkpoints"))
    out.insert(static_cast<std::uint32_t>(std::stoul(r)));
  return out;
}

std::set<std::uint32_t> retained_ids(sql::Connection& c, std::string_view prefix) {
  std::set<std::uint32_t> out;
  for (const auto& r :
       testing::dump_rows(c, "SELECT checkpoint_id FROM " + std::string(prefix) + "_tree_retained_checkpoints"))
    out.insert(static_cast<std::uint32_t>(std::stoul(r)));
  return out;
}

// Every checkpoint the wallet's tree holds has the run's tree state at that height, and every marked leaf at
// or below it has the reference's witness there. Returns the number of witnesses compared.
template <class H>
std::size_t compare_with_reference(sql::Connection& conn, std::string_view prefix, const PoolLeaves<H>& leaves) {
  auto loaded = ct::load_caching_store<H>(ct::PoolShardStore<H>(conn, prefix));
  EXPECT_TRUE(loaded.ok());
  ct::CachingPoolTree<H> wallet_tree(std::move(loaded).value(), ct::kCheckpointLimit);
  RefTree<H> ref = reference_tree(leaves);
  std::vector<Position> marked;
  for (std::size_t i = 0; i < leaves.run.size(); ++i)
    if (leaves.run[i].second.is_marked()) marked.push_back(Position(leaves.prior.size() + i));
  std::size_t compared = 0;
  const auto ids = checkpoint_ids<H>(conn, prefix);
  for (std::uint32_t id : ids) {
    auto cp = wallet_tree.store().get_checkpoint(id);
    EXPECT_TRUE(cp.ok() && cp.value()) << prefix << " checkpoint " << id;
    if (!cp.ok() || !cp.value()) continue;
    EXPECT_EQ(cp.value()->tree_state.position(), leaves.state_at.at(id)) << prefix << " state at " << id;
    auto root = wallet_tree.root_as_of_checkpoint(id);
    auto ref_root = ref.root_as_of_checkpoint(id);
    EXPECT_TRUE(root.ok() && ref_root.ok()) << prefix << " root at " << id;
    if (root.ok() && ref_root.ok()) {
      EXPECT_EQ(root.value(), ref_root.value()) << prefix << " root at " << id;
    }
    const auto at = cp.value()->tree_state.position();
    // The oldest and the newest marked leaf the checkpoint covers, and every one at the newest checkpoint:
    // each reference witness recomputes its subtrees from the leaves.
    std::vector<Position> probe;
    for (Position p : marked)
      if (at && p <= *at) probe.push_back(p);
    if (id != *ids.rbegin() && probe.size() > 2) probe = {probe.front(), probe.back()};
    for (Position p : probe) {
      auto w = wallet_tree.auth_path_at_checkpoint(p, id);
      auto r = ref.auth_path_at_checkpoint(p, id);
      EXPECT_TRUE(w.ok() && w.value()) << prefix << " witness of " << p.value() << " at " << id << ": "
                                       << (w.ok() ? "none" : w.error().message());
      EXPECT_TRUE(r.ok() && r.value());
      if (w.ok() && r.ok() && w.value() && r.value()) {
        EXPECT_EQ(*w.value(), *r.value()) << prefix << " witness of " << p.value() << " at " << id;
        ++compared;
      }
    }
  }
  return compared;
}

TEST(PutBlocksTrees, ThreeHundredBlocksMatchTheReferenceTreesAtEveryCheckpoint) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TempWalletDb db;
  db.migrate_ok({});
  RunShape shape;
  BlockRun run = make_run(shape, rng);
  // Interval 50 from the run's start, tripled from 1200: 1050, 1100, 1150, 1200 (and not 1250, 1300).
  const ll::AnchorRetentionPolicy policy{1001, {50}, 1200};
  const std::set<std::uint32_t> want_retained{1050, 1100, 1150, 1200};

  auto tx = db.conn().transaction();
  ASSERT_TRUE(tx.ok());
  auto r = put_blocks(db.conn(), db.db().network(), {}, run.prior, std::move(run.blocks), policy);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(tx.value().commit().ok());

  // The prior height is retained by the frontier step only when the policy says so; 1000 is below the minimum.
  for (auto prefix : {ct::kVelmontPrefix, ct::kTesmaraPrefix, ct::kHarvenelPrefix})
    EXPECT_EQ(retained_ids(db.conn(), prefix), want_retained) << prefix;

  const auto v = checkpoint_ids<ll::VelmontNode>(db.conn(), ct::kVelmontPrefix);
  const auto o = checkpoint_ids<ll::TesmaraNode>(db.conn(), ct::kTesmaraPrefix);
  const auto h = checkpoint_ids<ll::TesmaraNode>(db.conn(), ct::kHarvenelPrefix);
  for (std::uint32_t id : want_retained) {
    EXPECT_TRUE(v.count(id) && o.count(id) && h.count(id)) << "retained " << id << " pruned";
  }
  // Every pool holds the same checkpoints: each height where any pool added a commitment, from the oldest one
  // that pruning kept, and the retained heights below it.
  EXPECT_EQ(v, o);
  EXPECT_EQ(v, h);
  std::uint32_t floor = 0;
  for (std::uint32_t id : v)
    if (!want_retained.count(id)) {
      floor = id;
      break;
    }
  std::set<std::uint32_t> want(want_retained.begin(), want_retained.end());
  std::size_t kept = 0;
  for (std::uint32_t height = floor; height <= shape.prior_height + shape.blocks; ++height) {
    auto added = [&](const auto& leaves) {
      auto it = leaves.state_at.find(height);
      auto prev = leaves.state_at.find(height - 1);
      return it != leaves.state_at.end() && prev != leaves.state_at.end() && it->second != prev->second;
    };
    if (added(run.velmont) || added(run.tesmara) || added(run.harvenel)) {
      want.insert(height);
      if (!want_retained.count(height)) ++kept;
    }
  }
  EXPECT_EQ(v, want);
  EXPECT_EQ(kept, ct::kCheckpointLimit);

  EXPECT_GT(compare_with_reference(db.conn(), ct::kVelmontPrefix, run.velmont), 0u);
  EXPECT_GT(compare_with_reference(db.conn(), ct::kTesmaraPrefix, run.tesmara), 0u);
  compare_with_reference(db.conn(), ct::kHarvenelPrefix, run.harvenel);

  // The block rows carry each pool's size and count, and the range is marked scanned.
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT COUNT(*) FROM blocks"), std::vector<std::string>{"300"});
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT velmont_commitment_tree_size, tesmara_commitment_tree_size, "
                                          "harvenel_commitment_tree_size FROM blocks WHERE height = 1300"),
            std::vector<std::string>{std::to_string(run.velmont.prior.size() + run.velmont.run.size()) + "|" +
                                     std::to_string(run.tesmara.run.size()) + "|" +
                                     std::to_string(run.harvenel.prior.size() + run.harvenel.run.size())});
}

TEST(PutBlocksTrees, ConsecutiveRunsContinueTheTreesFromTheirFrontiers) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TempWalletDb db;
  db.migrate_ok({});
  RunShape shape;
  shape.blocks = 60;
  shape.prior_sizes = {0, 0, 0};
  BlockRun whole = make_run(shape, rng);
  // The second call starts from the frontier after block 1030, as the sync engine would hand it over.
  BlockRun first;
  first.prior = whole.prior;
  std::vector<scan::ScannedBlock> second_blocks;
  for (auto& b : whole.blocks) (b.height <= 1030 ? first.blocks : second_blocks).push_back(b);
  ll::PriorChainState mid;
  mid.height = 1030;
  auto upto = [](const auto& leaves, std::uint32_t size) {
    std::vector<std::decay_t<decltype(leaves.run[0].first)>> out;
    for (std::uint32_t i = 0; i < size; ++i) out.push_back(leaves.run[i].first);
    return out;
  };
  const auto& b1030 = first.blocks.back();
  mid.velmont = frontier_of(upto(whole.velmont, b1030.velmont.final_tree_size));
  mid.tesmara = frontier_of(upto(whole.tesmara, b1030.tesmara.final_tree_size));
  mid.harvenel = frontier_of(upto(whole.harvenel, b1030.harvenel.final_tree_size));
  auto r1 = put_blocks(db.conn(), db.db().network(), {}, first.prior, std::move(first.blocks), std::nullopt);
  ASSERT_TRUE(r1.ok()) << r1.error().text();
  auto r2 = put_blocks(db.conn(), db.db().network(), {}, mid, std::move(second_blocks), std::nullopt);
  ASSERT_TRUE(r2.ok()) << r2.error().text();
  EXPECT_TRUE(retained_ids(db.conn(), ct::kVelmontPrefix).empty());
  compare_with_reference(db.conn(), ct::kVelmontPrefix, whole.velmont);
  compare_with_reference(db.conn(), ct::kTesmaraPrefix, whole.tesmara);
  compare_with_reference(db.conn(), ct::kHarvenelPrefix, whole.harvenel);
}

}  // namespace put_blocks_trees_test
}  // namespace dravo_client_sqlite::wallet::ll_test
