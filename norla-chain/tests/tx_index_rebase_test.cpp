// The key-level rebuild of a side chain's indexes: which keys a run of blocks contributes to each index.
#include <gtest/gtest.h>

#include "norla_chain/transaction/index_rebase.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "platform/panic.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using tx_fixtures::Rng;

// Indexes holding the entries of the transactions as a chain's push adds them.
ChainIndexes indexed(const std::vector<SharedTransaction>& txs, std::uint32_t height) {
  ChainIndexes x;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const Transaction& tx = *txs[i];
    const Hash id = tx.hash();
    x.tx_loc_by_hash.insert(id, TransactionLocation{height, static_cast<std::uint16_t>(i)});
    if (const auto& t = tx.data().transparent_bundle)
      for (const auto& in : t->vin)
        if (!in.prevout.is_null()) x.spent_utxos.insert(transparent::OutPoint{Hash{in.prevout.hash}, in.prevout.index}, id);
    for (const Bytes32& n : tx.mulvec_nullifiers()) x.mulvec_nullifiers.insert(n, id);
    for (const Bytes32& n : tx.velmont_nullifiers()) x.velmont_nullifiers.insert(n, id);
    for (const Bytes32& n : tx.tesmara_nullifiers()) x.tesmara_nullifiers.insert(n, id);
    for (const Bytes32& n : tx.harvenel_nullifiers()) x.harvenel_nullifiers.insert(n, id);
  }
  return x;
}

TEST(TxIndexRebase, EachIndexTakesOnlyItsOwnKeys) {
  Rng r(1);
  auto cb = tx_fixtures::v1(r);
  cb.transparent_bundle->vin = {TxIn{RawOutPoint{Bytes32{}, 0xFFFFFFFF}, transparent::push_value_bytes(21), 0}};
  auto v6 = tx_fixtures::v6(r, 2, 3);
  v6.velmont_bundle.reset();
  std::vector<SharedTransaction> txs;
  std::vector<Hash> hashes;
  for (const auto& d : {cb, v6}) {
    txs.push_back(std::make_shared<const Transaction>(Transaction::from_data(d)));
    hashes.push_back(txs.back()->hash());
  }
  const ChainIndexes side = indexed(txs, 1);
  const ChainIndexes best;  // nothing in common above the fork point
  const IndexedBlockRun run{{&hashes}, txs};
  const ChainIndexes out = rebased_indexes(side, best, run, IndexedBlockRun{});
  EXPECT_EQ(out.tx_loc_by_hash.size(), 2u);
  EXPECT_EQ(out.spent_utxos.size(), v6.transparent_bundle ? v6.transparent_bundle->vin.size() : 0u);  // no coinbase outpoint
  EXPECT_EQ(out.mulvec_nullifiers.size(), 0u);
  EXPECT_EQ(out.velmont_nullifiers.size(), 0u);
  EXPECT_EQ(out.tesmara_nullifiers.size(), 2u);
  EXPECT_EQ(out.harvenel_nullifiers.size(), 3u);
  EXPECT_EQ(out.tx_loc_by_hash.find(hashes[1])->index, 1u);
  EXPECT_EQ(out.velmont_nullifiers.hasher().key, best.velmont_nullifiers.hasher().key);

  // The best chain's own keys above the fork point are dropped from the copy.
  const ChainIndexes best_with = indexed(txs, 1);
  const ChainIndexes dropped = rebased_indexes(ChainIndexes{}, best_with, IndexedBlockRun{}, run);
  EXPECT_EQ(dropped.total_entries(), 0u);

  // A side chain missing an entry of its own blocks is a broken invariant.
  EXPECT_THROW((void)rebased_indexes(ChainIndexes{}, best, run, IndexedBlockRun{}), platform::Panic);
}

}  // namespace
