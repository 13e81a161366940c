#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/work/equihash.hpp"
#include "norla_chain/work/network_limit.hpp"

using namespace norla_chain;
using namespace norla_chain::block;

namespace {

// 04 FFFF071F 01 04 45, "Dravo" and Bitcoin's genesis block hash.
std::vector<std::uint8_t> family_genesis_script() {
  const std::string text =
      "\x04\xff\xff\x07\x1f\x01\x04\x45"
      "Dravo000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct Expect {
  std::shared_ptr<const Block> (*get)();
  std::string_view (*hex)();
  std::string_view hash;
  std::size_t hex_digits, bytes, header, solution, coinbase;
  std::uint32_t bits;
};

const Expect kChains[] = {
    {brelm_genesis_block, brelm_genesis_hex, BRELM_GENESIS_HASH, 3342, 1671, 1487, 1344, 183, 0x200fffff},
    {regtest_genesis_block, regtest_genesis_hex, REGTEST_GENESIS_HASH, 704, 352, 177, 36, 174, 0x200f0f0f},
};

}  // namespace

TEST(ChainGenesis, DecodesAndReencodesExactly) {
  for (const Expect& e : kChains) {
    SCOPED_TRACE(e.hash);
    const std::string_view text = e.hex();
    ASSERT_EQ(text.size(), e.hex_digits + 1);
    EXPECT_EQ(text.back(), '\n');
    const auto bytes = chain_test::hex(text.substr(0, e.hex_digits));
    ASSERT_EQ(bytes.size(), e.bytes);

    const auto block = e.get();
    EXPECT_EQ(block_to_bytes(*block), bytes);
    EXPECT_EQ(block->dravo_serialized_size(), e.bytes);
    EXPECT_EQ(block->header->dravo_serialized_size(), e.header);
    EXPECT_EQ(block->header->solution.size(), e.solution);
    EXPECT_EQ(block->header->version, 4u);
    EXPECT_EQ(block->header->previous_block_hash, norla_chain::block::Hash{});
    EXPECT_EQ(block->header->difficulty_threshold.bits(), e.bits);
    EXPECT_EQ(block->hash().to_string(), e.hash);

    ASSERT_EQ(block->transactions.size(), 1u);
    const auto& coinbase = *block->transactions[0];
    EXPECT_EQ(*transaction::serialized_size(coinbase.data()), e.coinbase);
    EXPECT_EQ(coinbase.version(), transaction::TxVersion::mulvec(1));
    EXPECT_TRUE(coinbase.is_coinbase());
    EXPECT_EQ(coinbase.data().transparent_bundle->vin[0].script_sig, family_genesis_script());
    // One transaction: its id is the Merkle root.
    EXPECT_EQ(block->header->merkle_root, merkle_root(block->transactions));
  }
}

TEST(ChainGenesis, ProductionHeaderPassesEquihashAndTarget) {
  const auto block = brelm_genesis_block();
  const Header& h = *block->header;
  EXPECT_TRUE(work::solution_check(h).ok());
  const auto target = h.difficulty_threshold.to_expanded();
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(target->is_met_by(h.hash()));

  // Flipping a bit of the Equihash input, the nonce or the solution breaks the proof.
  auto bytes = dravo_serialize_to_vec(h).value();
  for (std::size_t at : {std::size_t{0} + 1, std::size_t{50}, std::size_t{107}, std::size_t{108}, std::size_t{139},
                         std::size_t{143}, std::size_t{800}, bytes.size() - 1}) {
    auto flipped = bytes;
    flipped[at] ^= 0x10;
    auto fh = dravo_deserialize_from<Header>(flipped);
    ASSERT_TRUE(fh.ok()) << at;
    auto check = work::solution_check(*fh);
    ASSERT_FALSE(check.ok()) << at;
    EXPECT_EQ(check.error().message(), "invalid equihash solution for BlockHeader");
  }
  // The 36-byte regression-test solution never passes the (200, 9) check.
  EXPECT_FALSE(work::solution_check(*regtest_genesis_block()->header).ok());
}

TEST(ChainGenesis, CoinbaseCarriesHeightZero) {
  // The transaction reader knows the chain's genesis script, so the genesis coinbase reads as height 0
  // rather than as a push of 0x1f07ffff.
  const auto script = transparent::genesis_coinbase_script();
  ASSERT_TRUE(std::equal(script.begin(), script.end(), family_genesis_script().begin()));
  EXPECT_EQ(brelm_genesis_block()->coinbase_height(), Height(0));
  EXPECT_EQ(regtest_genesis_block()->coinbase_height(), Height(0));
}

TEST(ChainGenesis, MatchesTheNetworksPins) {
  const auto prod = brelm_genesis_block();
  const auto reg = regtest_genesis_block();
  const parameters::Network brelm = parameters::Network::brelm();
  const parameters::Network regtest = parameters::Network::default_regtest();
  EXPECT_EQ(prod->hash().bytes, brelm.genesis_hash());
  EXPECT_EQ(reg->hash().bytes, regtest.genesis_hash());
  // Each genesis target is the network's limit itself: difficulty 1.
  EXPECT_EQ(prod->header->difficulty_threshold.to_expanded(), work::target_difficulty_limit(brelm));
  EXPECT_EQ(reg->header->difficulty_threshold.to_expanded(), work::target_difficulty_limit(regtest));
  EXPECT_EQ(work::relative_difficulty(prod->header->difficulty_threshold, brelm), 1.0);
  EXPECT_EQ(work::target_difficulty_limit(parameters::Network::mainnet()), work::mainnet_target_difficulty_limit());
}
