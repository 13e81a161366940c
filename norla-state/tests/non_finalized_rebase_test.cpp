// The side-chain index rebase on real chains: a side chain's six indexes rebuilt on the best chain's
// nodes keep exactly its own entries, and its unshared-weight tallies restart from the best chain's.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"

namespace {

using namespace nfs_test;
using nfs::Chain;
using Bytes32 = std::array<std::uint8_t, 32>;

// Every entry of every index, comparable.
struct IndexSnapshot {
  std::map<Bytes32, std::pair<std::uint32_t, std::uint16_t>> tx;
  std::map<std::pair<Bytes32, std::uint32_t>, Bytes32> spent;
  std::array<std::map<Bytes32, Bytes32>, 4> nullifiers;
  std::array<std::size_t, 6> sizes{};
  friend bool operator==(const IndexSnapshot&, const IndexSnapshot&) = default;

  static IndexSnapshot of(const Chain& c) {
    const auto& x = c.indexes;
    IndexSnapshot s;
    for (const auto& e : x.tx_loc_by_hash) s.tx[e.first.bytes] = {e.second.height, e.second.index};
    for (const auto& e : x.spent_utxos) s.spent[{e.first.hash.bytes, e.first.index}] = e.second.bytes;
    const decltype(&x.mulvec_nullifiers) maps[] = {&x.mulvec_nullifiers, &x.velmont_nullifiers,
                                                   &x.tesmara_nullifiers, &x.harvenel_nullifiers};
    for (std::size_t i = 0; i < 4; ++i)
      for (const auto& e : *maps[i]) s.nullifiers[i][e.first] = e.second.bytes;
    s.sizes = {x.tx_loc_by_hash.size(),     x.spent_utxos.size(),        x.mulvec_nullifiers.size(),
               x.velmont_nullifiers.size(), x.tesmara_nullifiers.size(), x.harvenel_nullifiers.size()};
    return s;
  }
};

std::uint64_t entries_above(const Chain& c, Height f) {
  std::uint64_t n = 0;
  for (auto it = c.index_entries_by_height.upper_bound(f); it != c.index_entries_by_height.end(); ++it) n += it->second;
  return n;
}

// A best chain of four blocks, each with a shielded spend revealing its own nullifiers.
ChainBuilder best_chain() {
  ChainBuilder best;
  for (std::uint8_t h = 1; h <= 4; ++h) best.push({shielded_spender({Bytes32{h}}, {Bytes32{static_cast<std::uint8_t>(0x40 + h)}}, h)});
  return best;
}

TEST(NonFinalizedRebase, SideChainKeepsItsEntriesOnTheBestChainsNodes) {
  ChainBuilder best = best_chain();
  // The side chain holds the best chain's blocks up to height 2 and two of its own above.
  ChainBuilder side;
  side.chain = *best.chain.fork(best.chain.blocks.at(Height(2))->hash);
  for (std::uint8_t h = 3; h <= 4; ++h)
    side.push({shielded_spender({Bytes32{static_cast<std::uint8_t>(0x50 + h)}}, {}, 20 + h)}, 90'000, 7);
  ASSERT_EQ(*nfs::fork_point_height(side.chain, best.chain), Height(2));
  EXPECT_GT(side.chain.finalized_index_entries, 0u);  // the fork removed the entries of heights 3 and 4

  const IndexSnapshot side_before = IndexSnapshot::of(side.chain);
  const IndexSnapshot best_before = IndexSnapshot::of(best.chain);
  const std::uint64_t cost = *nfs::shared_index_entries_above_fork(side.chain, best.chain);
  EXPECT_EQ(cost, entries_above(side.chain, Height(2)) + entries_above(best.chain, Height(2)));
  auto best_tallies = best.chain.finalized_index_entries_by_height;

  nfs::rebase_side_chain_indexes(side.chain, best.chain);
  EXPECT_EQ(IndexSnapshot::of(side.chain), side_before);  // same keys, values and counts
  EXPECT_EQ(IndexSnapshot::of(best.chain), best_before);  // the best chain is untouched
  // The copies carry the best chain's hasher state, so they can share its nodes.
  EXPECT_EQ(side.chain.indexes.velmont_nullifiers.hasher().key, best.chain.indexes.velmont_nullifiers.hasher().key);
  EXPECT_EQ(side.chain.indexes.tx_loc_by_hash.hasher().inner.key, best.chain.indexes.tx_loc_by_hash.hasher().inner.key);
  EXPECT_EQ(side.chain.finalized_index_entries, 0u);
  best_tallies.insert(Height(4), (best_tallies.contains(Height(4)) ? best_tallies.at(Height(4)) : 0) + cost);
  EXPECT_EQ(side.chain.finalized_index_entries_by_height, best_tallies);
  EXPECT_EQ(side.chain.len(), 4u);  // the blocks stay as they were
}

TEST(NonFinalizedRebase, NoCommonBlockLeavesTheSideChainAlone) {
  ChainBuilder best = best_chain();
  ChainBuilder side;
  side.push({shielded_spender({Bytes32{0x77}}, {}, 31)}, 50'000, 9);  // another first block
  side.chain.finalized_index_entries = 5;
  const IndexSnapshot before = IndexSnapshot::of(side.chain);
  EXPECT_FALSE(nfs::shared_index_entries_above_fork(side.chain, best.chain));
  nfs::rebase_side_chain_indexes(side.chain, best.chain);
  EXPECT_EQ(IndexSnapshot::of(side.chain), before);
  EXPECT_EQ(side.chain.finalized_index_entries, 5u);
}

TEST(NonFinalizedRebase, NothingAboveTheCommonBlockCopiesTheBestChainsIndexes) {
  ChainBuilder best = best_chain();
  best.chain.finalized_index_entries_by_height.insert(Height(2), 9);
  ChainBuilder side;
  side.chain = *best.chain.fork(best.chain.non_finalized_tip_hash());
  side.chain.finalized_index_entries = 3;
  side.chain.finalized_index_entries_by_height.clear();
  EXPECT_EQ(*nfs::shared_index_entries_above_fork(side.chain, best.chain), 0u);
  nfs::rebase_side_chain_indexes(side.chain, best.chain);
  EXPECT_TRUE(side.chain.indexes.tx_loc_by_hash.shares_root_with(best.chain.indexes.tx_loc_by_hash));
  EXPECT_TRUE(side.chain.indexes.velmont_nullifiers.shares_root_with(best.chain.indexes.velmont_nullifiers));
  EXPECT_EQ(side.chain.finalized_index_entries, 0u);
  const std::map<Height, std::uint64_t> expected = {{Height(2), 9}, {Height(4), 0}};  // created at the common tip
  const auto& tallies = side.chain.finalized_index_entries_by_height;
  EXPECT_EQ((std::map<Height, std::uint64_t>(tallies.begin(), tallies.end())), expected);
}

TEST(NonFinalizedRebase, CollectBlockTransactionsBlockByBlock) {
  ChainBuilder best = best_chain();
  std::vector<nfs::SharedCvb> blocks = {best.chain.blocks.at(Height(3)), best.chain.blocks.at(Height(1))};
  const auto txs = nfs::collect_block_transactions(blocks);
  std::vector<norla_chain::transaction::SharedTransaction> expected;
  for (const auto& b : blocks) expected.insert(expected.end(), b->block->transactions.begin(), b->block->transactions.end());
  ASSERT_EQ(txs.size(), 4u);  // a coinbase and a spend per block
  EXPECT_EQ(txs, expected);
  EXPECT_TRUE(nfs::collect_block_transactions({}).empty());
}

}  // namespace
