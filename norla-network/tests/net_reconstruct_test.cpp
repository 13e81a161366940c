/*
 * Follows a compact block from from_block through reconstruct to recover. from_block keeps the
 * coinbase whole and gives the other transactions short ids, reconstruct fills the slots it can
 * from candidate transactions, and recover takes the answer for the empty slots and yields the
 * block. The tests compare the result byte by byte with the original, then feed in wrong answers,
 * equal short ids and misplaced transactions to pin the error for each.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_network/protocol/external/compact.hpp"

using namespace norla_network;
namespace tx = norla_chain::transaction;

namespace {

// A coinbase and `n` transactions under a header that commits to them.
std::shared_ptr<const norla_chain::block::Block> block_of(std::size_t n, std::uint64_t seed = 1) {
  // The block holds its header through a shared pointer, so a copy is changed and put in its
  // place. The Merkle root must be set after the transactions are known, or the rebuilt block
  // would fail the Merkle check.
  auto b = chain_test::transparent_block(n, seed);
  auto h = std::make_shared<norla_chain::block::Header>(*b.header);
  h->merkle_root = norla_chain::block::merkle_root(b.transactions);
  b.header = h;
  return std::make_shared<const norla_chain::block::Block>(std::move(b));
}

// `which` holds positions in the block, where 0 is the coinbase, and each must be below the number
// of transactions.
std::vector<tx::UnminedTx> unmined(const norla_chain::block::Block& b, std::vector<std::size_t> which) {
  std::vector<tx::UnminedTx> out;
  for (auto i : which) out.push_back(tx::unmined_tx_new(b.transactions[i]));
  return out;
}

// Gives an empty string on success, so comparing it with an expected message also fails when the
// call went through.
std::string errtext(const auto& r) { return r.ok() ? "" : r.error().payload_text(); }

TEST(NetReconstruct, SipHashReferenceVector) {
  // Key 00..0f over the empty message and over 00..0e.
  std::vector<std::uint8_t> msg;
  // The key bytes are read low byte first, so 00 to 07 become 0x0706050403020100.
  EXPECT_EQ(siphash24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg), 0x726fdb47dd0e0e31ULL);
  for (std::uint8_t i = 0; i < 15; ++i) msg.push_back(i);
  EXPECT_EQ(siphash24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg), 0xa129ca6149be45e5ULL);
}

TEST(NetReconstruct, BuildRebuildAndRecover) {
  const auto block = block_of(5);
  auto c = from_block(block, 99);
  ASSERT_TRUE(c.ok()) << errtext(c);
  // block_of(5) makes six transactions: five get short ids, and the coinbase is the one sent
  // whole.
  EXPECT_EQ(c->short_ids.size(), 5u);
  ASSERT_EQ(c->prefilled.size(), 1u);
  auto shared = std::make_shared<const CompactBlock>(*c);

  // All candidates present: nothing is missing.
  auto full = reconstruct(shared, unmined(*block, {5, 4, 3, 2, 1}));
  // The candidates come in reverse block order, so slots have to be filled by short id and not by
  // position.
  ASSERT_TRUE(full.ok()) << errtext(full);
  EXPECT_EQ(missing_count(*full), 0u);
  auto done = recover(*full, BlockTransactions{block->hash(), {}});
  ASSERT_TRUE(done.ok()) << errtext(done);
  EXPECT_EQ(norla_chain::block::block_to_bytes(**done), norla_chain::block::block_to_bytes(*block));

  // Two candidates missing: they are asked for in order and completed from the answer.
  auto part = reconstruct(shared, unmined(*block, {1, 3, 5}));
  ASSERT_TRUE(part.ok());
  // Indexes count from the coinbase at 0. With 0 prefilled and 1, 3 and 5 supplied, 2 and 4 are
  // left.
  EXPECT_EQ(missing_indexes(*part), (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(part->debug(), "Reconstruction { transactions: 6, missing: 2 }");
  // The answer must list its transactions in the order of missing_indexes, as the swapped case
  // below shows.
  auto rebuilt = recover(*part, BlockTransactions{block->hash(), {block->transactions[2], block->transactions[4]}});
  ASSERT_TRUE(rebuilt.ok()) << errtext(rebuilt);
  EXPECT_EQ(norla_chain::block::block_to_bytes(**rebuilt), norla_chain::block::block_to_bytes(*block));

  // "swapped" has the right hash and count but the wrong order, "short" gives one transaction for
  // two gaps, and "other block" differs in its hash alone.
  struct Case {
    const char* name;
    BlockTransactions answer;
    std::string want;
  } cases[] = {
      {"swapped", {block->hash(), {block->transactions[4], block->transactions[2]}}, "compact recovery identity or order mismatch"},
      {"short", {block->hash(), {block->transactions[2]}}, "compact recovery hash or count mismatch"},
      {"other block", {norla_chain::block::Hash{}, {block->transactions[2], block->transactions[4]}},
       "compact recovery hash or count mismatch"},
  };
  for (const auto& k : cases) EXPECT_EQ(errtext(recover(*part, k.answer)), k.want) << k.name;
}

TEST(NetReconstruct, AmbiguityAndMisplacedPrefill) {
  const auto block = block_of(3);
  auto c = *from_block(block, 1);
  // Equal short ids make the id ambiguous: both slots stay empty.
  c.short_ids[1] = c.short_ids[0];
  auto r = reconstruct(std::make_shared<const CompactBlock>(c), unmined(*block, {1, 2, 3}));
  ASSERT_TRUE(r.ok());
  // Slot 0 is the coinbase, so short_ids[0] and short_ids[1] belong to slots 1 and 2. Slot 3 keeps
  // an id of its own and is filled.
  EXPECT_EQ(missing_indexes(*r), (std::vector<std::uint64_t>{1, 2}));

  // A prefilled transaction at a wrong index rebuilds into a block with another Merkle root.
  auto m = *from_block(block, 1);
  // Dropping one short id for the added prefilled entry keeps the total at four. Transaction 3 now
  // sits in slot 2, and the id of transaction 2 moves to slot 3, so the order becomes 0, 1, 3, 2.
  m.prefilled.push_back({2, block->transactions[3]});
  m.short_ids.pop_back();
  auto shared = std::make_shared<const CompactBlock>(m);
  auto rr = reconstruct(shared, unmined(*block, {1, 2}));
  ASSERT_TRUE(rr.ok()) << errtext(rr);
  // The answer is sized to whatever is missing, so the count check passes. With no gaps the Merkle
  // check has to refuse the block, and with gaps the identity check comes first.
  EXPECT_EQ(errtext(recover(*rr, BlockTransactions{block->hash(), std::vector<TransactionPtr>(missing_count(*rr), block->transactions[2])})),
            missing_count(*rr) == 0 ? "compact block duplicate transaction or Merkle mismatch"
                                    : "compact recovery identity or order mismatch");

  // A single-transaction block is never smaller as a compact block.
  EXPECT_FALSE(from_block_if_smaller(block_of(0), 5).has_value());
  EXPECT_TRUE(from_block_if_smaller(block_of(40), 5).has_value());
  // No coinbase first: refused.
  auto no_cb = std::make_shared<norla_chain::block::Block>(*block);
  // Works on a copy, since `block` is shared and const. After the swap an ordinary transaction
  // stands first.
  std::swap(no_cb->transactions[0], no_cb->transactions[1]);
  EXPECT_EQ(errtext(from_block(no_cb, 1)), "compact block requires coinbase");
}

}  // namespace
