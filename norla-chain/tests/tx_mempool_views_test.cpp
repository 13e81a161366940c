/*
 * Checks two views built for the mempool: the verbose entry, which sums a transaction with its
 * descendants, and the walk over a transaction's nullifiers. The entry tests pass small hand-made
 * inputs and look at the totals, while the nullifier test takes its expected order from the same
 * bundles the transaction was built from.
 */
#include <gtest/gtest.h>

#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

using chain_test::nn;
Hash h(std::uint8_t b) {
  Hash x;
  x.bytes[0] = b;
  return x;
}

TEST(TxMempoolEntry, DescendantsAndDependencies) {
  // No time, height or relations: the entry then counts itself alone, and time and height become
  // 0.
  const MempoolEntryInput t{h(1), 250, nn(1000), std::nullopt, std::nullopt};
  auto alone = verbose_mempool_entry(t, {}, nullptr, nullptr);
  EXPECT_EQ(alone.descendant_count, 1u);
  EXPECT_EQ(alone.descendant_size, 250u);
  EXPECT_EQ(alone.descendant_fees, 1000u);
  EXPECT_EQ(alone.time, 0);
  EXPECT_EQ(alone.height, 0u);
  EXPECT_TRUE(alone.depends.empty());

  std::map<Hash, MempoolEntryInput> txs;
  txs[h(2)] = MempoolEntryInput{h(2), 100, nn(10), 5, 7};
  const std::set<Hash> desc = {h(2), h(3)};  // h(3) is not in the mempool map
  const std::set<Hash> deps = {h(9)};
  auto e = verbose_mempool_entry(MempoolEntryInput{h(1), 250, nn(1000), 1'700'000'000, 42}, txs, &desc, &deps);
  // The transaction itself counts too, as does h(3), though it is absent from the map and adds
  // nothing else: size 250 + 100, fees 1000 + 10.
  EXPECT_EQ(e.descendant_count, 3u);
  EXPECT_EQ(e.descendant_size, 350u);
  EXPECT_EQ(e.descendant_fees, 1010u);
  ASSERT_EQ(e.depends.size(), 1u);
  EXPECT_EQ(e.depends[0], h(9).to_hex());
  EXPECT_EQ(e.size, 250u);
  EXPECT_EQ(e.fee, nn(1000));
  EXPECT_EQ(e.modified_fee, nn(1000));
  EXPECT_EQ(e.time, 1'700'000'000);
  EXPECT_EQ(e.height, 42u);
  // A descendant total out of range restarts from 0.
  txs[h(3)] = MempoolEntryInput{h(3), 1, nn(MAX_MONEY), {}, {}};
  txs[h(4)] = MempoolEntryInput{h(4), 1, nn(MAX_MONEY), {}, {}};
  const std::set<Hash> two = {h(3), h(4)};
  // Twice MAX_MONEY is out of range, so the descendants' sum falls back to 0 and the transaction's
  // own 1000 remains.
  EXPECT_EQ(verbose_mempool_entry(t, txs, &two, nullptr).descendant_fees, 1000u);
}

TEST(TxNullifiers, VisitedPoolByPoolInAccessorOrder) {
  tx_fixtures::Rng r(1);
  auto d = tx_fixtures::v6(r, 2, 3);
  d.velmont_bundle = tx_fixtures::velmont(r, 2, 0, 0);
  std::vector<std::pair<NullifierPool, Bytes32>> seen;
  for_each_transaction_nullifier(Transaction::from_data(d), [&](NullifierPool p, const Bytes32& n) { seen.emplace_back(p, n); });
  // 2 Velmont, 2 Tesmara and 3 Harvenel nullifiers, pool after pool.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0], std::make_pair(NullifierPool::Velmont, d.velmont_bundle->shielded_spends[0].nullifier));
  EXPECT_EQ(seen[1], std::make_pair(NullifierPool::Velmont, d.velmont_bundle->shielded_spends[1].nullifier));
  EXPECT_EQ(seen[2], std::make_pair(NullifierPool::Tesmara, d.tesmara_bundle->actions()[0].nf));
  EXPECT_EQ(seen[3].first, NullifierPool::Tesmara);
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(seen[i].first, NullifierPool::Harvenel) << i;
  EXPECT_STREQ(nullifier_column_family(NullifierPool::Harvenel), "harvenel_nullifiers");
  std::size_t none = 0;
  for_each_transaction_nullifier(Transaction::from_data(tx_fixtures::v1(r)), [&](auto, const auto&) { ++none; });
  EXPECT_EQ(none, 0u);
}

}  // namespace
