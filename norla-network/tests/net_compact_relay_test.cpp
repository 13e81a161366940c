#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_network/peer/compact_relay.hpp"

using namespace norla_chain;
using namespace norla_network;
using namespace chain_test;

namespace {
const parameters::Network& regtest() {
  static const parameters::Network n = parameters::Network::default_regtest();
  return n;
}
Block with_root(Block b) {
  auto h = std::make_shared<block::Header>(*b.header);
  h->merkle_root = block::merkle_root(b.transactions);
  b.header = h;
  return b;
}
std::string body_error(const Block& b) {
  auto r = check_compact_body(b, regtest());
  return r.ok() ? "" : r.error().message();
}
}  // namespace

TEST(NetCompactRelay, BodyCheckOrder) {
  const Block good = with_root(transparent_block(5));
  EXPECT_EQ(body_error(good), "");
  auto fut = spawn_compact_body_check(std::make_shared<const Block>(good), regtest());
  EXPECT_TRUE(fut.get().ok());

  // Exactly 2,000,000 bytes passes the size step; one byte more fails with the size text before any
  // consensus rule (this block's Merkle root is wrong as well).
  tx_fixtures::Rng r(1);
  Block big;
  big.header = test_header();
  big.transactions.push_back(share(coinbase_data(5)));
  tx::TransactionData filler = tx_fixtures::v1(r);
  filler.transparent_bundle->vout[0].script_pubkey.clear();
  const std::uint64_t base = *tx::serialized_size(filler);
  // Many equal transactions and one sized to land exactly on the limit.
  while (big.dravo_serialized_size() + 10000 + base < block::MAX_BLOCK_BYTES) {
    tx::TransactionData d = filler;
    d.transparent_bundle->vout[0].script_pubkey.assign(10000, 0x51);
    d.lock_time = static_cast<std::uint32_t>(big.transactions.size());
    big.transactions.push_back(share(d));
  }
  const std::uint64_t left = block::MAX_BLOCK_BYTES - big.dravo_serialized_size();
  tx::TransactionData last = filler;
  // Script length L costs L + compact_size_len(L) more bytes than an empty script.
  std::size_t l = static_cast<std::size_t>(left - base);
  while (l + compact_size_len(l) - 1 > left - base) --l;
  last.transparent_bundle->vout[0].script_pubkey.assign(l, 0x51);
  big.transactions.push_back(share(last));
  ASSERT_EQ(big.dravo_serialized_size(), block::MAX_BLOCK_BYTES);
  const Block exact = with_root(big);
  EXPECT_EQ(body_error(exact), "");
  last.transparent_bundle->vout[0].script_pubkey.push_back(0x51);
  big.transactions.back() = share(last);
  ASSERT_EQ(big.dravo_serialized_size(), block::MAX_BLOCK_BYTES + 1);
  EXPECT_EQ(body_error(big), "compact body exceeds the block byte limit");

  // A first transaction that is not a coinbase fails the position step even with the right root.
  Block no_coinbase = good;
  no_coinbase.transactions.erase(no_coinbase.transactions.begin());
  no_coinbase = with_root(no_coinbase);
  auto e = check_compact_body(no_coinbase, regtest());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().block.kind, ConsensusBlockError::Kind::CoinbasePosition);
  EXPECT_EQ(e.error().block.transaction_message(), "first transaction must be coinbase");

  // A transaction listed twice fails the Merkle step (the root of the list matches the header).
  Block twice = good;
  twice.transactions.push_back(twice.transactions[1]);
  twice = with_root(twice);
  EXPECT_EQ(body_error(twice), "block contains duplicate transactions");
  Block wrong_root = good;
  wrong_root.transactions.pop_back();
  EXPECT_EQ(body_error(wrong_root), "block has mismatched merkle root");
}

TEST(NetCompactRelay, BudgetTest) {
  const Block b = transparent_block(6);
  std::vector<std::uint64_t> sizes;
  for (const auto& t : b.transactions) sizes.push_back(*tx::serialized_size(t->data()));
  const std::vector<std::uint64_t> want = {1, 3, 4};
  const std::uint64_t total = sizes[1] + sizes[3] + sizes[4];
  auto exact = relay_budget_fits(true, total, want, b.transactions);
  EXPECT_TRUE(exact.fits);
  EXPECT_EQ(exact.remaining, 0u);
  auto roomy = relay_budget_fits(true, total + 10, want, b.transactions);
  EXPECT_TRUE(roomy.fits);
  EXPECT_EQ(roomy.remaining, 10u);
  auto tight = relay_budget_fits(true, total - 1, want, b.transactions);
  EXPECT_FALSE(tight.fits);
  EXPECT_EQ(tight.remaining, total - 1);  // left as the caller had it
  EXPECT_FALSE(relay_budget_fits(false, total, want, b.transactions).fits);
  // An index past the block is refused, never read.
  const std::vector<std::uint64_t> outside = {1, 99};
  auto out = relay_budget_fits(true, 1'000'000, outside, b.transactions);
  EXPECT_FALSE(out.fits);
  EXPECT_EQ(out.remaining, 1'000'000u);
  EXPECT_EQ(block_transactions_fixed_size(252), 33u);
  EXPECT_EQ(block_transactions_fixed_size(253), 35u);
  EXPECT_EQ(block_transactions_fixed_size(65536), 37u);
}
