/*
 * Compares the texts for where a block is already known, then checks the memory estimate of a
 * semantically verified block against sums written out by hand. One base block is estimated first,
 * and its result is subtracted from those of altered copies, so shared parts cancel and only the
 * altered part remains.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_state/known_block.hpp"
#include "norla_state/semantically_verified_block.hpp"

using namespace norla_state;
using namespace chain_test;

TEST(StateKnownBlock, Texts) {
  const std::pair<KnownBlock, const char*> cases[] = {{KnownBlock::Finalized, "finalized state"},
                                                      {KnownBlock::BestChain, "best chain"},
                                                      {KnownBlock::SideChain, "side chain"},
                                                      {KnownBlock::WriteChannel, "block write channel"},
                                                      {KnownBlock::Queue, "validation/commit queue"}};
  for (auto [k, text] : cases) EXPECT_STREQ(known_block_message(k), text);
  EXPECT_STREQ(known_block_debug(KnownBlock::WriteChannel), "WriteChannel");
  EXPECT_EQ(duplicate_block_message(KnownBlock::Queue), "block hash is a duplicate: already in validation/commit queue");
}

namespace {
SemanticallyVerifiedBlock verified(norla_chain::block::Block b) {
  SemanticallyVerifiedBlock v;
  std::vector<norla_chain::transaction::Hash> hashes;
  // The hashes feed the output map before they move into the shared list, and the block is read by
  // both steps, so it has to move last.
  for (const auto& t : b.transactions) hashes.push_back(t->hash());
  v.new_outputs = norla_chain::transparent::block_ordered_utxos(b, hashes);
  v.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  v.block = std::make_shared<const norla_chain::block::Block>(std::move(b));
  return v;
}
}  // namespace

TEST(StateMemoryEstimate, CountsContentsAndCapacities) {
  norla_chain::block::Block b;
  b.header = test_header();
  tx::TransactionData cb = coinbase_data(5);
  cb.transparent_bundle->vout[0].script_pubkey.assign(25, 0x76);
  b.transactions.reserve(1);
  b.transactions.push_back(share(cb));
  const std::uint64_t serialized = b.dravo_serialized_size();
  ASSERT_EQ(b.transactions.capacity(), 1u);
  SemanticallyVerifiedBlock v = verified(b);
  ASSERT_EQ(v.new_outputs.size(), 1u);
  const std::uint64_t slots = output_map_slots(v.new_outputs);
  EXPECT_GE(slots, 1u);
  // The 25 is the script length set above, and the 8 is the single slot of the transaction list.
  EXPECT_EQ(memory_usage_estimate(v), serialized + 8 + 32 + 25 + 88 * slots + 2760 + 64 + 32);

  // The same contents with more reserved room: 8 per list slot, 88 per map slot.
  norla_chain::block::Block roomy = b;
  // The helper takes its block by value, and a copied list need not keep reserved room, so the
  // expected value reads the capacity held in the result instead of assuming 10.
  roomy.transactions.reserve(10);
  SemanticallyVerifiedBlock w = verified(roomy);
  w.new_outputs = v.new_outputs;
  w.new_outputs.reserve(100);
  const std::uint64_t wider = output_map_slots(w.new_outputs);
  ASSERT_GT(wider, slots);
  EXPECT_EQ(memory_usage_estimate(w) - memory_usage_estimate(v),
            8 * (w.block->transactions.capacity() - 1) + 88 * (wider - slots));

  // A transaction without a transparent part adds 2,760 besides its bytes.
  tx::TransactionData bare;
  bare.version = tx::TxVersion::mulvec(1);
  norla_chain::block::Block two = b;
  two.transactions.push_back(share(bare));
  two.transactions.shrink_to_fit();
  SemanticallyVerifiedBlock x = verified(two);
  x.new_outputs = v.new_outputs;
  auto fewer = *x.transaction_hashes;
  // Dropping the second hash leaves the list as long as in v, so the difference holds no hash
  // bytes, just the added transaction and its list slots.
  fewer.pop_back();
  x.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(fewer));
  EXPECT_EQ(memory_usage_estimate(x) - memory_usage_estimate(v),
            *tx::serialized_size(bare) + 2760 + 8 * (two.transactions.capacity() - 1));
}
