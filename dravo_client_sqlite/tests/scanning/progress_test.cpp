/*
 * Checks the arithmetic behind sync progress, from adding ratios and extrapolating tree sizes up
 * to the figure for the whole wallet. Progress is a count of scanned outputs over the expected
 * growth of a note commitment tree, split into a scan part and an optional recovery part. When the
 * tip is not scanned, its tree size is estimated from shard ends and stored blocks, and that
 * estimate feeds the denominators. Divisions are on integers, so expected values are truncated.
 */
#include <gtest/gtest.h>

#include "scan_fixture.hpp"
#include "wallet/scanning/progress.hpp"

namespace dravo_client_sqlite::wallet {
namespace progress_test {

using testing::ScanDb;
using dravo_protocol::WalletNetwork;
using R = ProgressRatio;

TEST(ScanProgress, AdditionAndExtrapolation) {
  struct Add {
    ScanProgressReport a, b, want;
  };
  // Numerators and denominators are added separately, so 3/10 and 5/10 give 8/20, not 8/10. A
  // recovery part present on one side only is taken over unchanged, and 0/0 adds nothing.
  const Add adds[] = {
      {{{3, 10}, std::nullopt}, {{5, 10}, std::nullopt}, {{8, 20}, std::nullopt}},
      {{{3, 10}, std::nullopt}, {{5, 10}, R{1, 4}}, {{8, 20}, R{1, 4}}},
      {{{30, 100}, R{10, 40}}, {{5, 50}, std::nullopt}, {{35, 150}, R{10, 40}}},
      {{{1, 2}, R{1, 2}}, {{1, 2}, R{0, 0}}, {{2, 4}, R{1, 2}}},
  };
  for (const auto& c : adds) EXPECT_EQ(add_scan_progress(c.a, c.b), c.want);

  struct Ex {
    std::uint64_t s;
    std::uint32_t h;
    std::uint64_t i;
    std::uint32_t he, t;
    std::optional<std::uint64_t> want;
  };
  // Shard 0 ends with 65536 leaves at height 100. From there to 70000 at height 200 the tree grew
  // by 4464 in 100 blocks, so height 300 gives 74464. A known height equal to the shard's end
  // height leaves no span to measure a rate, hence no result.
  const Ex exs[] = {
      {70000, 200, 0, 100, 300, 74464},
      {70000, 200, 0, 100, 150, 70000},   // target below the known height
      {60000, 200, 0, 100, 300, 60000},   // below the end of the shard
      {70000, 100, 0, 100, 300, std::nullopt},
  };
  for (const auto& c : exs) EXPECT_EQ(extrapolate_tree_size(c.s, c.h, incrementalmerkletree::Address(incrementalmerkletree::Level(16), c.i), c.he, c.t), c.want) << c.s << " " << c.t;
}

TEST(ScanProgress, TipSizeEstimates) {
  ScanDb db;
  db.add_shard(ShieldedPool::Velmont, 2, 900);
  db.add_shard(ShieldedPool::Velmont, 3, 1000);
  db.add_shard(ShieldedPool::Velmont, 4, std::nullopt);
  for (std::uint32_t h : {950u, 1000u}) db.add_block(h, 200000);
  // No block lies above the end of shard 3, so the last two completed shards set the rate: 65536
  // leaves between 900 and 1000. From 262144 at height 1000, another 100 blocks give 327680.
  EXPECT_EQ(estimate_pool_tree_size(db.conn(), db.network(), ShieldedPool::Velmont, 1, 1100).value(), 327680u);
  // A block above the last completed shard gives a newer rate: 300000 - 262144 = 37856 in 50
  // blocks, and 50 more blocks reach 337856.
  db.add_block(1050, 300000);
  EXPECT_EQ(estimate_pool_tree_size(db.conn(), db.network(), ShieldedPool::Velmont, 1, 1100).value(), 337856u);

  // Shard 0 only: extrapolated from the activation height.
  ScanDb first;
  first.add_shard(ShieldedPool::Tesmara, 0, 101);
  EXPECT_EQ(estimate_pool_tree_size(first.conn(), first.network(), ShieldedPool::Tesmara, 1, 201).value(),
            2u * 65536u);
  // An activation at the shard's own end height leaves a span of zero blocks, so there is no
  // estimate instead of a division by zero.
  EXPECT_EQ(estimate_pool_tree_size(first.conn(), first.network(), ShieldedPool::Tesmara, 101, 201).value(),
            std::nullopt);
  // No completed shard: the scanned size, grown at its mean rate since the activation.
  ScanDb none;
  none.add_block(101, 1000, 50);
  // 1000 leaves in the 100 blocks from 1 to 101 double by height 201; Tesmara goes from 50 to 100
  // in the same way.
  EXPECT_EQ(estimate_pool_tree_size(none.conn(), none.network(), ShieldedPool::Velmont, 1, 201).value(), 2000u);
  EXPECT_EQ(estimate_pool_tree_size(none.conn(), none.network(), ShieldedPool::Tesmara, 1, 201).value(), 100u);
}

// Blocks 100..109 with 10 Velmont outputs each; the tree held 1000 before block 100.
class PoolProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_account(100);
    db_.exec("UPDATE accounts SET birthday_velmont_tree_size = 1000");
    // Sizes are those after each block, so block 100 has 1010 and block 109 has 1100.
    for (std::uint32_t h = 100; h <= 109; ++h) db_.add_block(h, 1000 + 10 * (h - 99), 0, 10, 0);
    db_.set_queue({{100, 110, 10}});
  }
  ScanDb db_;
};

TEST_F(PoolProgress, CountsScannedCommitmentsAgainstTheTip) {
  auto p = pool_scan_progress(db_.conn(), db_.network(), ShieldedPool::Velmont, 1, 100, std::nullopt, 109).value();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scan_ratio, (R{100, 100}));
  EXPECT_EQ(p->recovery_ratio, (R{0, 0}));

  // A rewound range no longer counts, even with its blocks stored.
  db_.set_queue({{100, 105, 10}, {105, 107, 20}, {107, 110, 10}});
  p = pool_scan_progress(db_.conn(), db_.network(), ShieldedPool::Velmont, 1, 100, std::nullopt, 109).value();
  EXPECT_EQ(p->scan_ratio, (R{80, 100}));
}

TEST_F(PoolProgress, RecoverySplitsTheSpan) {
  // The recovery height itself belongs to the scan part, so blocks 100 to 104 fall on one side and
  // 105 to 109 on the other.
  auto p = pool_scan_progress(db_.conn(), db_.network(), ShieldedPool::Velmont, 1, 100, 105, 109).value();
  ASSERT_TRUE(p);
  // Recovery 100..105: 50 of 1000..1050; scan from 105: 50 of 1050..1100.
  EXPECT_EQ(p->recovery_ratio, (R{50, 50}));
  EXPECT_EQ(p->scan_ratio, (R{50, 50}));
  // A recovery height past the stored blocks is interpolated towards the estimated tip size:
  // tip 1100 + 1100 * 31 / 108 = 1415, recovery size 1000 + 415 * 20 / 40 = 1207.
  p = pool_scan_progress(db_.conn(), db_.network(), ShieldedPool::Velmont, 1, 100, 120, 140).value();
  ASSERT_TRUE(p);
  // The two denominators split the growth from 1000 to 1415: 207 up to height 120 and 208 beyond
  // it. The 100 scanned outputs all lie below 120, so the scan part starts at 0.
  EXPECT_EQ(p->recovery_ratio, (R{100, 207}));
  EXPECT_EQ(p->scan_ratio, (R{0, 208}));
}

TEST_F(PoolProgress, WalletProgressAndItsGates) {
  ScanDb empty;
  empty.add_account(100);
  EXPECT_EQ(wallet_scan_progress(empty.conn(), empty.network()).value(), std::nullopt);  // empty queue

  auto w = wallet_scan_progress(db_.conn(), db_.network()).value();
  ASSERT_TRUE(w);
  // Tesmara's tree stays empty: it adds 0/0.
  EXPECT_EQ(w->scan_ratio, (R{100, 100}));

  // Without a Nu5 height, Tesmara reports nothing and reads nothing.
  WalletNetwork::RegtestHeights h;
  h.fill(1u);
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu5)] = std::nullopt;
  // A database without tables shows the order of the checks: Tesmara must return before its first
  // query, while Velmont, still active, reaches the tables and fails.
  auto bare = sql::Connection::open_in_memory().value();
  EXPECT_EQ(tesmara_scan_progress(bare, WalletNetwork::regtest(h), 100, std::nullopt, 109).value(), std::nullopt);
  EXPECT_FALSE(velmont_scan_progress(bare, WalletNetwork::regtest(h), 100, std::nullopt, 109));  // no tables
}

TEST(ScanProgress, NextSubtreeIndex) {
  ScanDb db;
  EXPECT_EQ(next_subtree_index(db.conn(), ShieldedPool::Harvenel).value(), 0u);
  db.add_shard(ShieldedPool::Harvenel, 0, 10);
  EXPECT_EQ(next_subtree_index(db.conn(), ShieldedPool::Harvenel).value(), 0u);
  db.add_shard(ShieldedPool::Harvenel, 1, 20);
  db.add_shard(ShieldedPool::Harvenel, 2, std::nullopt);
  // The result is the highest index whose shard has a known end height, so shard 2 does not count.
  // It is 0 both for an empty table and when only shard 0 is complete.
  EXPECT_EQ(next_subtree_index(db.conn(), ShieldedPool::Harvenel).value(), 1u);
}

}  // namespace progress_test
}  // namespace dravo_client_sqlite::wallet
