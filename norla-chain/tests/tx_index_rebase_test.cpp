#include <gtest/gtest.h>

#include "norla_chain/transaction/index_rebase.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using tx_fixtures::Rng;

std::shared_ptr<const ChainBlock> make_block(std::uint32_t height, std::uint8_t tag, Rng& r) {
  auto b = std::make_shared<ChainBlock>();
  b->height = height;
  b->hash[0] = tag;
  b->hash[1] = static_cast<std::uint8_t>(height);
  // A coinbase, a spend with a JoinSplit and Velmont spends, and a version-6 transaction.
  auto cb = tx_fixtures::v1(r);
  cb.transparent_bundle->vin = {TxIn{RawOutPoint{Bytes32{}, 0xFFFFFFFF}, transparent::push_value_bytes(height + 20), 0}};
  cb.transparent_bundle->vin[0].script_sig.push_back(tag);
  for (auto d : {cb, tx_fixtures::v4(r), tx_fixtures::v6(r, 2, 3)}) {
    auto tx = std::make_shared<const Transaction>(Transaction::from_data(d));
    b->transaction_hashes.push_back(tx->hash());
    b->transactions.push_back(tx);
  }
  return b;
}

// Every entry of every index, as a comparable snapshot.
struct Snapshot {
  std::map<Bytes32, std::pair<std::uint32_t, std::uint16_t>> tx;
  std::map<std::pair<Bytes32, std::uint32_t>, Bytes32> spent;
  std::array<std::map<Bytes32, Bytes32>, 4> nullifiers;
  std::array<std::size_t, 6> sizes{};
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const ChainIndexes& x) {
  Snapshot s;
  for (const auto& e : x.tx_loc_by_hash) s.tx[e.first.bytes] = {e.second.height, e.second.index};
  for (const auto& e : x.spent_utxos) s.spent[{e.first.hash.bytes, e.first.index}] = e.second.bytes;
  const decltype(&x.mulvec_nullifiers) maps[] = {&x.mulvec_nullifiers, &x.velmont_nullifiers, &x.tesmara_nullifiers,
                                                 &x.harvenel_nullifiers};
  for (int i = 0; i < 4; ++i)
    for (const auto& e : *maps[i]) s.nullifiers[static_cast<std::size_t>(i)][e.first] = e.second.bytes;
  s.sizes = {x.tx_loc_by_hash.size(), x.spent_utxos.size(), x.mulvec_nullifiers.size(),
             x.velmont_nullifiers.size(), x.tesmara_nullifiers.size(), x.harvenel_nullifiers.size()};
  return s;
}

TEST(TxIndexRebase, SideChainKeepsItsEntriesAndSharesTheBestChainsNodes) {
  Rng r(1);
  IndexedChain best;
  for (std::uint32_t h = 1; h <= 4; ++h) index_block(best, make_block(h, 0xB0, r));
  // The side chain holds the same blocks up to height 2 and its own above.
  IndexedChain side;
  for (std::uint32_t h = 1; h <= 4; ++h) {
    if (h <= 2) index_block(side, best.blocks.at(h));
    else index_block(side, make_block(h, 0x5E, r));
  }
  side.unshared_weight_since_rebase = 77;
  const Snapshot before = snapshot(side.indexes);
  EXPECT_EQ(*common_prefix_height(side, best), 2u);
  const std::uint64_t cost = *rebase_cost(side, best);
  EXPECT_EQ(cost, best.index_weight_by_height.find(3)[0] + *best.index_weight_by_height.find(4) +
                      *side.index_weight_by_height.find(3) + *side.index_weight_by_height.find(4));
  rebase_side_chain_indexes(side, best);
  EXPECT_EQ(snapshot(side.indexes), before);  // same keys, values and counts
  EXPECT_EQ(side.indexes.tesmara_nullifiers.hasher().key, best.indexes.tesmara_nullifiers.hasher().key);
  EXPECT_EQ(side.unshared_weight_since_rebase, 0u);
  EXPECT_EQ(*side.unshared_weight_by_tip_height.find(4), cost);
  // The best chain is untouched.
  IndexedChain fresh_best;
  for (const auto& [h, b] : best.blocks) index_block(fresh_best, b);
  EXPECT_EQ(snapshot(best.indexes), snapshot(fresh_best.indexes));
}

TEST(TxIndexRebase, NoCommonBlockLeavesTheSideChainAlone) {
  Rng r(2);
  IndexedChain best, side;
  index_block(best, make_block(1, 0xB0, r));
  index_block(side, make_block(1, 0x5E, r));
  side.unshared_weight_since_rebase = 5;
  const Snapshot before = snapshot(side.indexes);
  EXPECT_FALSE(rebase_cost(side, best).has_value());
  rebase_side_chain_indexes(side, best);
  EXPECT_EQ(snapshot(side.indexes), before);
  EXPECT_EQ(side.unshared_weight_since_rebase, 5u);
}

TEST(TxIndexRebase, NothingAboveTheCommonBlock) {
  Rng r(3);
  IndexedChain best;
  for (std::uint32_t h = 1; h <= 3; ++h) index_block(best, make_block(h, 0xB0, r));
  best.unshared_weight_by_tip_height.insert(2, 9);
  IndexedChain side;
  for (std::uint32_t h = 1; h <= 3; ++h) index_block(side, best.blocks.at(h));
  EXPECT_EQ(*rebase_cost(side, best), 0u);
  rebase_side_chain_indexes(side, best);
  EXPECT_TRUE(side.indexes.tx_loc_by_hash.shares_root_with(best.indexes.tx_loc_by_hash));
  EXPECT_EQ(*side.unshared_weight_by_tip_height.find(2), 9u);
  EXPECT_EQ(*side.unshared_weight_by_tip_height.find(3), 0u);  // created at the common tip
  // Coinbase transactions add locations but no spent outputs.
  EXPECT_EQ(side.indexes.tx_loc_by_hash.size(), 9u);
  EXPECT_EQ(side.indexes.spent_utxos.size(), 3u * (1 + 2));  // the v4 input and the two v6 inputs per block
}

}  // namespace
