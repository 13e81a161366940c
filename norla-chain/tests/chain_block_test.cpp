#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization.hpp"

using namespace norla_chain;
using namespace norla_chain::block;
using namespace chain_test;

namespace {

// Offset of transaction k in the block's bytes.
std::size_t tx_offset(const Block& b, std::size_t k) {
  std::size_t at = b.header->dravo_serialized_size() + compact_size_len(b.transactions.size());
  for (std::size_t i = 0; i < k; ++i) at += *tx::serialized_size(b.transactions[i]->data());
  return at;
}

struct Outcome {
  bool ok;
  std::vector<std::uint8_t> reencoded;
  std::size_t position;
  SerializationError error;
};

Outcome read_with(const std::vector<std::uint8_t>& bytes, bool parallel) {
  SliceReader r(bytes);
  auto b = parallel ? read_block_from_slice(r) : read_block_sequential(r);
  if (!b.ok()) return {false, {}, r.position(), b.error()};
  return {true, block_to_bytes(*b), r.position(), {}};
}

void expect_same_outcome(const std::vector<std::uint8_t>& bytes, bool expect_ok) {
  const Outcome seq = read_with(bytes, false);
  const Outcome par = read_with(bytes, true);
  ASSERT_EQ(seq.ok, expect_ok) << (seq.ok ? "" : seq.error.debug());
  ASSERT_EQ(par.ok, seq.ok);
  if (seq.ok) {
    EXPECT_EQ(par.reencoded, seq.reencoded);
    EXPECT_EQ(par.position, seq.position);
  } else {
    EXPECT_EQ(par.error, seq.error) << par.error.debug() << " vs " << seq.error.debug();
  }
}

}  // namespace

TEST(ChainBlock, RoundTripAndSize) {
  const Block b = mixed_block(40);
  const auto bytes = block_to_bytes(b);
  EXPECT_EQ(b.dravo_serialized_size(), bytes.size());
  auto back = block_from_bytes(bytes);
  ASSERT_TRUE(back.ok()) << back.error().debug();
  ASSERT_EQ(back->transactions.size(), b.transactions.size());
  for (std::size_t i = 0; i < b.transactions.size(); ++i)
    EXPECT_EQ(back->transactions[i]->hash(), b.transactions[i]->hash()) << i;
  EXPECT_EQ(block_to_bytes(*back), bytes);
  EXPECT_EQ(back->hash(), b.header->hash());
  EXPECT_EQ(back->coinbase_height(), Height(5));
}

TEST(ChainBlock, ParallelPathMatchesSequential) {
  for (std::size_t n : {62u, 63u, 64u, 65u, 150u, 400u}) {
    SCOPED_TRACE(n);
    const Block b = mixed_block(n, n);
    const auto bytes = block_to_bytes(b);
    expect_same_outcome(bytes, true);
    SliceReader r(bytes);
    ASSERT_TRUE(read_block_from_slice(r).ok());
    // Blocks of 64 transactions or more (coinbase included) take the fast path.
    EXPECT_EQ(block::detail::last_read_was_parallel(), n + 1 >= 64);
  }
  // Many small transactions: the first span batches start after 64 transactions.
  expect_same_outcome(block_to_bytes(transparent_block(3000)), true);
}

TEST(ChainBlock, MalformedTransactionGivesTheSameErrorOnBothPaths) {
  const Block b = transparent_block(300, 9);
  const auto good = block_to_bytes(b);
  for (std::size_t k : {1u, 63u, 64u, 100u, 299u}) {
    SCOPED_TRACE(k);
    const std::size_t at = tx_offset(b, k);
    const auto& in = b.transactions[k]->data().transparent_bundle->vin;
    std::size_t value_at = at + 4 + 1;
    for (const auto& i : in) value_at += 36 + compact_size_len(i.script_sig.size()) + i.script_sig.size() + 4;
    value_at += 1;

    // A value beyond the money supply: the skimmer follows it, the parser refuses it.
    auto bad_value = good;
    for (int j = 0; j < 8; ++j) bad_value[value_at + j] = 0xff;
    expect_same_outcome(bad_value, false);

    // A version the skimmer cannot follow.
    auto bad_version = good;
    bad_version[at] = 0;
    bad_version[at + 1] = 0;
    bad_version[at + 2] = 0;
    bad_version[at + 3] = 0;
    expect_same_outcome(bad_version, false);

    // Cut inside the transaction.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at + 20));
    expect_same_outcome(cut, false);
  }
}

TEST(ChainBlock, TrailingBytesAreLeftUnread) {
  for (std::size_t n : {10u, 100u}) {
    auto bytes = block_to_bytes(transparent_block(n));
    const std::size_t len = bytes.size();
    bytes.push_back(0xee);
    bytes.push_back(0xef);
    for (bool parallel : {false, true}) {
      SliceReader r(bytes);
      auto b = parallel ? read_block_from_slice(r) : read_block_sequential(r);
      ASSERT_TRUE(b.ok());
      EXPECT_EQ(r.position(), len);
    }
  }
}

TEST(ChainBlock, CountLimits) {
  const auto header = dravo_serialize_to_vec(*test_header()).value();
  auto with_count = [&](const char* cs) {
    auto bytes = header;
    const auto c = hex(cs);
    bytes.insert(bytes.end(), c.begin(), c.end());
    return bytes;
  };
  struct Case {
    const char* count;
    bool io;  // accepted up front, then the data runs out
    const char* parse;
  };
  const Case cases[] = {
      {"fd ad 90", true, nullptr},                                       // 37,037
      {"fd ae 90", false, "Vector longer than max_allocation"},          // 37,038
      {"fd 10 00", false, "non-canonical CompactSize"},
      {"fe 01 00 20 00", false, "CompactSize larger than protocol message limit"},
      {"00", false, nullptr},                                            // empty list: accepted
  };
  for (const Case& c : cases) {
    std::string h = c.count;
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    const auto bytes = with_count(h.c_str());
    for (bool parallel : {false, true}) {
      SliceReader r(bytes);
      auto b = parallel ? read_block_from_slice(r) : read_block_sequential(r);
      if (c.parse) {
        ASSERT_FALSE(b.ok()) << h;
        EXPECT_TRUE(b.error().is_parse(c.parse)) << h << " " << b.error().debug();
      } else if (c.io) {
        ASSERT_FALSE(b.ok()) << h;
        EXPECT_EQ(b.error().kind(), SerializationErrorKind::Io) << h;
      } else {
        ASSERT_TRUE(b.ok()) << h;
        EXPECT_TRUE(b->transactions.empty());
        EXPECT_FALSE(b->coinbase_height().has_value());
      }
    }
  }
}

TEST(ChainBlock, ByteLimitAndMeanSizeRule) {
  // Over 2,000,000 bytes of large transparent transactions: the read ends at the limit.
  tx_fixtures::Rng r(3);
  Block big;
  big.header = test_header();
  big.transactions.push_back(share(coinbase_data(5)));
  while (big.dravo_serialized_size() <= MAX_BLOCK_BYTES + 1000) {
    tx::TransactionData d = tx_fixtures::v1(r);
    d.transparent_bundle->vout[0].script_pubkey.assign(9000, 0x51);
    big.transactions.push_back(share(std::move(d)));
  }
  const auto bytes = block_to_bytes(big);
  for (bool parallel : {false, true}) {
    SliceReader sr(bytes);
    auto b = parallel ? read_block_from_slice(sr) : read_block_sequential(sr);
    ASSERT_FALSE(b.ok());
    ASSERT_EQ(b.error().kind(), SerializationErrorKind::Io);
    EXPECT_EQ(b.error().io_error()->kind, IoErrorKind::UnexpectedEof);
    EXPECT_LE(sr.position(), MAX_BLOCK_BYTES);
  }

  // Transactions with no transparent data are 10 bytes: the mean rule fails at the first one.
  Block tiny;
  tiny.header = test_header();
  for (int i = 0; i < 70; ++i) {
    tx::TransactionData d;
    d.version = tx::TxVersion::mulvec(1);
    d.transparent_bundle = tx::TransparentBundle{};
    d.lock_time = static_cast<std::uint32_t>(i);
    tiny.transactions.push_back(share(std::move(d)));
  }
  const auto tiny_bytes = block_to_bytes(tiny);
  for (bool parallel : {false, true}) {
    SliceReader sr(tiny_bytes);
    auto b = parallel ? read_block_from_slice(sr) : read_block_sequential(sr);
    ASSERT_FALSE(b.ok());
    EXPECT_TRUE(b.error().is_parse("block transactions are smaller than the smallest valid transaction"))
        << b.error().debug();
  }
  // A big first transaction carries later small ones until the running mean falls short.
  Block mixed;
  mixed.header = test_header();
  mixed.transactions.push_back(share(coinbase_data(5)));
  mixed.transactions.back() = tiny.transactions[0];
  {
    tx::TransactionData d = tx_fixtures::v1(r);
    d.transparent_bundle->vout[0].script_pubkey.assign(200, 0x51);
    mixed.transactions.push_back(share(std::move(d)));
  }
  for (int i = 0; i < 10; ++i) mixed.transactions.push_back(tiny.transactions[i + 1]);
  // Bytes so far after n transactions: 10 + L + 10 (n - 2); fails once that drops below 54 n.
  const std::size_t l = *tx::serialized_size(mixed.transactions[1]->data());
  std::size_t fail_at = 0;
  for (std::size_t n = 2; n <= mixed.transactions.size(); ++n)
    if (10 + l + 10 * (n - 2) < 54 * n) {
      fail_at = n;
      break;
    }
  ASSERT_GT(fail_at, 2u);
  ASSERT_LE(fail_at, mixed.transactions.size());
  const auto mixed_bytes = block_to_bytes(mixed);
  SliceReader sr(mixed_bytes);
  auto b = read_block_sequential(sr);
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(b.error().is_parse("block transactions are smaller than the smallest valid transaction"));
}

TEST(ChainBlock, CoinbaseHeight) {
  EXPECT_EQ(mixed_block(0, 1, 16).coinbase_height(), Height(16));
  EXPECT_EQ(mixed_block(0, 1, 300000).coinbase_height(), Height(300000));
  // A first transaction without transparent inputs, or one whose first input spends an output.
  tx_fixtures::Rng r(5);
  Block b;
  b.header = test_header();
  tx::TransactionData none;
  none.version = tx::TxVersion::mulvec(1);
  none.transparent_bundle = tx::TransparentBundle{};
  b.transactions.push_back(share(none));
  EXPECT_FALSE(b.coinbase_height().has_value());
  b.transactions[0] = share(tx_fixtures::v1(r));
  EXPECT_FALSE(b.coinbase_height().has_value());
}

TEST(ChainBlock, SkimmerFollowsEveryVersion) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    for (const auto& d : tx_fixtures::all_versions(seed)) {
      const auto bytes = tx_fixtures::bytes_of(d);
      auto len = block::detail::skim_transaction(bytes);
      ASSERT_TRUE(len.has_value()) << d.version.debug();
      EXPECT_EQ(*len, bytes.size()) << d.version.debug();
      // Truncated anywhere, the skimmer cannot follow it.
      for (std::size_t cut : {std::size_t{3}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(block::detail::skim_transaction(std::span(bytes).first(cut)).has_value()) << d.version.debug();
    }
  }
}

TEST(ChainBlock, NetworkUpgradeConsistency) {
  parameters::ConfiguredRegtestParameters cfg;
  cfg.activation_heights = parameters::ConfiguredActivationHeights{}
                               .set(parameters::NetworkUpgrade::Nu5, 2)
                               .set(parameters::NetworkUpgrade::Nu6, 10)
                               .set(parameters::NetworkUpgrade::Nu6_1, 11)
                               .set(parameters::NetworkUpgrade::Nu6_2, 12)
                               .set(parameters::NetworkUpgrade::Nu6_3, 13)
                               .set(parameters::NetworkUpgrade::Nu7, 20);
  const parameters::Network net = parameters::new_regtest(cfg).value();
  tx_fixtures::Rng r(8);
  Block b;
  b.header = test_header();
  b.transactions.push_back(share(coinbase_data(10)));
  b.transactions.push_back(share(tx_fixtures::v4(r)));  // no branch id: never checked
  b.transactions.push_back(share(tx_fixtures::v5(r)));  // Nu6
  EXPECT_TRUE(check_transaction_network_upgrade_consistency(b, net).ok());
  b.transactions[0] = share(coinbase_data(20));  // Nu7 in force
  auto e = check_transaction_network_upgrade_consistency(b, net);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), BlockError::WrongTransactionConsensusBranchId);
  b.transactions[2] = share(tx_fixtures::v6(r));  // Nu7
  EXPECT_TRUE(check_transaction_network_upgrade_consistency(b, net).ok());
}

TEST(ChainBlock, MeanSizeRuleInsideAParallelBatch) {
  // 70 transactions of about 226 bytes, then 10-byte ones: the running mean falls under 54 bytes well
  // after the sequential start, inside a look-ahead batch. Both paths stop at the same transaction.
  tx_fixtures::Rng r(12);
  Block b;
  b.header = test_header();
  b.transactions.push_back(share(coinbase_data(5)));
  for (int i = 0; i < 70; ++i) b.transactions.push_back(share(tx_fixtures::v1(r)));
  for (int i = 0; i < 400; ++i) {
    tx::TransactionData d;
    d.version = tx::TxVersion::mulvec(1);
    d.transparent_bundle = tx::TransparentBundle{};
    d.lock_time = static_cast<std::uint32_t>(i);
    b.transactions.push_back(share(std::move(d)));
  }
  const auto bytes = block_to_bytes(b);
  expect_same_outcome(bytes, false);
  SliceReader r1(bytes);
  auto par = read_block_from_slice(r1);
  ASSERT_TRUE(block::detail::last_read_was_parallel());
  EXPECT_TRUE(par.error().is_parse("block transactions are smaller than the smallest valid transaction"));
}

TEST(ChainBlock, CoinbaseWithoutAHeightHasNone) {
  // Built in memory only (the reader refuses it): a coinbase script with no height push.
  Block b;
  b.header = test_header();
  tx::TransactionData d = coinbase_data(5);
  d.transparent_bundle->vin[0].script_sig = {0x00, 0x01};
  b.transactions.push_back(share(d));
  EXPECT_FALSE(b.coinbase_height().has_value());
}
