#include <gtest/gtest.h>

#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

Amount<NonNegative> nn(std::int64_t v) { return *Amount<NonNegative>::from_i64(v); }
Hash h(std::uint8_t b) {
  Hash x;
  x.bytes[0] = b;
  return x;
}

TEST(TxMempoolEntry, DescendantsAndDependencies) {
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
  EXPECT_EQ(verbose_mempool_entry(t, txs, &two, nullptr).descendant_fees, 1000u);
}

TEST(TxNullifiers, ChecksVisitPoolsInOrderAndPreferTheBestChain) {
  tx_fixtures::Rng r(1);
  auto d = tx_fixtures::v6(r, 2, 3);
  d.velmont_bundle = tx_fixtures::velmont(r, 2, 0, 0);
  const auto tx = Transaction::from_data(d);
  const Bytes32 second_velmont = d.velmont_bundle->shielded_spends[1].nullifier;
  const Bytes32 first_tesmara = d.tesmara_bundle->actions()[0].nf;
  NullifierLookup finalized = [&](NullifierPool p, const Bytes32& n) { return p == NullifierPool::Velmont && n == second_velmont; };
  NullifierLookup best = [&](NullifierPool p, const Bytes32& n) { return p == NullifierPool::Tesmara && n == first_tesmara; };
  auto e = transaction_nullifiers_unrevealed(finalized, &best, tx);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().pool, NullifierPool::Velmont);
  EXPECT_TRUE(e.error().in_finalized_state);
  EXPECT_EQ(e.error().message().rfind("velmont double-spend: duplicate nullifier: ", 0), 0u);
  EXPECT_NE(e.error().message().find(", in finalized state: true"), std::string::npos);
  NullifierLookup both = [&](NullifierPool p, const Bytes32& n) { return p == NullifierPool::Tesmara && n == first_tesmara; };
  auto b = transaction_nullifiers_unrevealed(both, &both, tx);
  EXPECT_FALSE(b.error().in_finalized_state);  // the best chain is asked first
  EXPECT_TRUE(transaction_nullifiers_unrevealed(finalized, nullptr, Transaction::from_data(tx_fixtures::v1(r))).ok());
  EXPECT_TRUE(transaction_nullifiers_unrevealed(both, nullptr, Transaction::from_data(tx_fixtures::v4(r))).ok());
}

TEST(TxNullifiers, FinalizedRows) {
  EXPECT_EQ(transaction_location_disk_bytes(1'000'000, 3), (std::array<std::uint8_t, 5>{0x0F, 0x42, 0x40, 0x00, 0x03}));
  EXPECT_EQ(transaction_location_disk_bytes(0x1000000, 0x0102), (std::array<std::uint8_t, 5>{0xFF, 0xFF, 0xFF, 0x01, 0x02}));
  tx_fixtures::Rng r(2);
  auto v4 = tx_fixtures::v4(r);  // one JoinSplit and two Velmont spends
  auto rows = transaction_nullifier_rows(Transaction::from_data(v4), 7, 1);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].pool, NullifierPool::Mulvec);
  EXPECT_EQ(rows[1].key, v4.mulvec_bundle->joinsplits[0].nullifiers[1]);
  EXPECT_EQ(rows[2].pool, NullifierPool::Velmont);
  EXPECT_EQ(rows[3].location, rows[0].location);
  auto v6 = tx_fixtures::v6(r, 2, 3);
  v6.velmont_bundle.reset();
  auto rows6 = transaction_nullifier_rows(Transaction::from_data(v6), 7, 1);
  ASSERT_EQ(rows6.size(), 5u);
  EXPECT_EQ(rows6[1].pool, NullifierPool::Tesmara);
  EXPECT_EQ(rows6[2].pool, NullifierPool::Harvenel);
  EXPECT_STREQ(nullifier_column_family(rows6[4].pool), "harvenel_nullifiers");
  EXPECT_TRUE(transaction_nullifier_rows(Transaction::from_data(tx_fixtures::v1(r)), 1, 0).empty());
}

}  // namespace
