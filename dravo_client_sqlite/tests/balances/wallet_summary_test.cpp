// The wallet snapshot and summary over real wallet files: absent results, the fully scanned height,
// next subtree indexes, the tree-size estimate at the tip, and scan progress per pool (the summary's own
// progress routines) and combined, with blocks in unscanned ranges left out.
#include <gtest/gtest.h>

#include "balance_amounts.hpp"
#include "store_fixture.hpp"
#include "wallet/scanning/progress.hpp"
#include "dravo_client_sqlite/wallet/summary/wallet_summary.hpp"

namespace dravo_client_sqlite::testing {
namespace wallet_summary_test {

using dravo_client_backend::wallet::AccountBalance;
using wallet::Ratio;

const wallet::ConfirmationsPolicy kPolicy{3, 10, false};

struct SummaryFixture : StoreFixture {
  void stored_block(std::uint32_t h, std::optional<std::int64_t> v_size, std::optional<std::int64_t> v_count,
                    std::optional<std::int64_t> t_size = std::nullopt,
                    std::optional<std::int64_t> t_count = std::nullopt) {
    block(h);
    auto r = conn().execute(
        "UPDATE blocks SET velmont_commitment_tree_size = :vs, velmont_output_count = :vc, "
        "tesmara_commitment_tree_size = :ts, tesmara_action_count = :tc WHERE height = :h",
        {{":vs", v_size}, {":vc", v_count}, {":ts", t_size}, {":tc", t_count}, {":h", h}});
    if (!r) ADD_FAILURE() << r.error().text();
  }
};

TEST(WalletSnapshot, AbsentWithoutQueueOrAccounts) {
  SummaryFixture f;
  f.account(1);
  auto s = wallet::get_wallet_snapshot(f.conn(), f.network(), kPolicy);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->has_value());
  auto m = wallet::get_wallet_summary(f.conn(), f.network(), kPolicy);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_value());

  SummaryFixture g;
  g.scan_range(1, 100, 20);
  auto s2 = wallet::get_wallet_snapshot(g.conn(), g.network(), kPolicy);
  ASSERT_TRUE(s2);
  EXPECT_FALSE(s2->has_value());
}

TEST(WalletSnapshot, ChainStateAndBalances) {
  SummaryFixture f;
  const auto a = f.account(1, true, 419200);
  f.account(2, true, 419300);
  f.scan_range(419200, 419300, 20);
  for (std::int64_t i : {0, 1, 2}) f.shard(ShieldedPool::Velmont, i, static_cast<std::uint32_t>(419200 + 10 * i));
  f.shard(ShieldedPool::Tesmara, 0, std::nullopt);
  f.utxo({.tx = f.tx(1, {.mined = 419210}), .address = f.address(a, 1), .value = 4000});
  auto s = wallet::get_wallet_snapshot(f.conn(), f.network(), kPolicy);
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE(s->has_value());
  const auto& snap = **s;
  EXPECT_EQ(snap.chain_tip_height, 419299u);
  EXPECT_EQ(snap.fully_scanned_height, 419199u);  // nothing scanned: birthday - 1
  EXPECT_EQ(snap.next_velmont_subtree_index, 1u);
  EXPECT_EQ(snap.next_tesmara_subtree_index, 0u);
  EXPECT_EQ(snap.next_harvenel_subtree_index, 0u);
  ASSERT_EQ(snap.account_balances.size(), 2u);
  EXPECT_EQ(snap.account_balances.at(f.uuid(1)).transparent_balance, (balance_of({.spendable = 4000})));
  EXPECT_EQ(snap.account_balances.at(f.uuid(2)), AccountBalance{});

  // A scanned range from the birthday whose last block is stored gives the fully scanned height.
  f.exec("DELETE FROM scan_queue");
  f.scan_range(419200, 419251, 10);
  f.scan_range(419251, 419300, 20);
  f.stored_block(419250, 0, 0);
  auto s2 = wallet::get_wallet_snapshot(f.conn(), f.network(), kPolicy);
  ASSERT_TRUE(s2) << s2.error().text();
  EXPECT_EQ((*s2)->fully_scanned_height, 419250u);
}

TEST(WalletSnapshot, ReadFailuresKeepTheirOwnErrors) {
  SummaryFixture f;
  f.account(1, true, 419200);
  f.scan_range(419200, 419251, 10);
  f.stored_block(419250, 0, 0);
  auto fine = wallet::get_wallet_snapshot(f.conn(), f.network(), kPolicy);
  ASSERT_TRUE(fine) << fine.error().text();

  // The fully scanned height comes from the fully scanned block's stored row, so a damaged row fails.
  f.exec("UPDATE blocks SET hash = x'00' WHERE height = 419250");
  EXPECT_FALSE(wallet::get_wallet_snapshot(f.conn(), f.network(), kPolicy));
  f.exec("DELETE FROM blocks");

  // A shard root list that cannot be read (an index no shard can have) is the commitment tree's failure.
  f.shard(ShieldedPool::Harvenel, -1, std::nullopt);
  auto s = wallet::get_wallet_snapshot(f.conn(), f.network(), kPolicy);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), WalletStoreError::Kind::CommitmentTree) << s.error().text();
}

TEST(TreeSizeEstimate, Examples) {
  struct Case {
    const char* name;
    std::function<void(SummaryFixture&)> setup;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"extrapolated from the last two completed shards",
       [](SummaryFixture& f) {
         f.shard(ShieldedPool::Velmont, 2, 900);
         f.shard(ShieldedPool::Velmont, 3, 1000);
         f.stored_block(990, 262000, 5);
       },
       327680},
      {"extrapolated inside the incomplete shard",
       [](SummaryFixture& f) {
         f.shard(ShieldedPool::Velmont, 2, 900);
         f.shard(ShieldedPool::Velmont, 3, 1000);
         f.stored_block(1050, 300000, 5);
       },
       337856},
      {"first shard measured from the activation height",
       [](SummaryFixture& f) { f.shard(ShieldedPool::Velmont, 0, 101); }, 65536 + 999 * 65536 / 100},
      {"no completed shard: from the activation height",
       [](SummaryFixture& f) { f.stored_block(501, 1000, 5); }, 1000 + 1000 * 599 / 500},
      {"nothing to go on", [](SummaryFixture&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SummaryFixture f;
    c.setup(f);
    auto r = wallet::estimate_pool_tree_size(f.conn(), f.network(), ShieldedPool::Velmont, 1, 1100);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

// Birthday 100 with a Velmont birthday size of 1000, recovery up to 110, tip 120. Velmont: blocks
// 105..109 hold 2 commitments each, block 110 starts at 1040 and holds 10, block 120 holds 20 and ends at
// 1140. Tesmara: no birthday size, block 110 starts at 500 and holds 2, block 120 holds 3 and ends at 550.
struct ProgressFixture : SummaryFixture {
  explicit ProgressFixture(bool historic_110 = false) {
    account(1, true, 100);
    exec("UPDATE accounts SET birthday_velmont_tree_size = 1000, recover_until_height = 110");
    if (historic_110) {
      scan_range(100, 110, 10);
      scan_range(110, 111, 20);
      scan_range(111, 121, 10);
    } else {
      scan_range(100, 121, 10);
    }
    for (std::uint32_t h = 105; h < 110; ++h) stored_block(h, 1000 + 2 * (h - 104), 2);
    stored_block(110, 1050, 10, 502, 2);
    stored_block(120, 1140, 20, 550, 3);
  }
};

TEST(ScanProgress, PerPoolAndCombined) {
  ProgressFixture f;
  auto v = wallet::pool_scan_progress(f.conn(), f.network(), ShieldedPool::Velmont, 1, 100, 110, 120);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ((*v)->scan_ratio, (wallet::ProgressRatio{30, 100}));
  EXPECT_EQ((*v)->recovery_ratio, (wallet::ProgressRatio{10, 40}));
  auto t = wallet::pool_scan_progress(f.conn(), f.network(), ShieldedPool::Tesmara, 1, 100, 110, 120);
  ASSERT_TRUE(t) << t.error().text();
  ASSERT_TRUE(t->has_value());
  EXPECT_EQ((*t)->scan_ratio, (wallet::ProgressRatio{5, 50}));
  EXPECT_EQ((*t)->recovery_ratio, std::nullopt);

  auto s = wallet::get_wallet_summary(f.conn(), f.network(), kPolicy);
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->progress.scan, (Ratio{35, 150}));
  EXPECT_EQ((*s)->progress.recovery, (Ratio{10, 40}));
  EXPECT_EQ((*s)->snapshot.chain_tip_height, 120u);

  // Without a recovery height the scan runs from the birthday and recovery is 0/0.
  auto n = wallet::pool_scan_progress(f.conn(), f.network(), ShieldedPool::Velmont, 1, 100, std::nullopt, 120);
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->has_value());
  EXPECT_EQ((*n)->scan_ratio, (wallet::ProgressRatio{40, 140}));
  EXPECT_EQ((*n)->recovery_ratio, (wallet::ProgressRatio{0, 0}));
}

TEST(ScanProgress, BlocksInUnscannedRangesDoNotCount) {
  // Block 110 lies in a Historic range: it is not counted, and the recovery size is interpolated
  // between the birthday and tip sizes: 1000 + 140 * 10 / 20 = 1070.
  ProgressFixture f(true);
  auto v = wallet::pool_scan_progress(f.conn(), f.network(), ShieldedPool::Velmont, 1, 100, 110, 120);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ((*v)->recovery_ratio, (wallet::ProgressRatio{10, 70}));
  EXPECT_EQ((*v)->scan_ratio, (wallet::ProgressRatio{20, 70}));
}

}  // namespace wallet_summary_test
}  // namespace dravo_client_sqlite::testing
