#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/build_paths/build_paths.hpp"
#include "norla_state/zavi/transaction.hpp"

namespace norla_state::zavi {
namespace {

// A BTC spend with one deposit right (a committed seed of the BTC spend reader's fuzz target).
Bytes spend_with_one_right() {
  const auto path = platform::build_paths::source_dir() / "fuzz" / "corpus" / "btc_spend" / "one_right";
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ZaviPrivatePoolReader, KeysOfARealSpend) {
  const Bytes spend = spend_with_one_right();
  ASSERT_EQ(spend.size(), 2u + 4354u + 2u * 3156u + 2829u);
  auto keys = read_private_pool_proof(spend);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(keys->nullifiers.size(), 2u);
  ASSERT_EQ(keys->deposit_rights.size(), 1u);
  // The entry is the right's root and nullifier, as they stand in the spend.
  EXPECT_EQ(keys->deposit_rights[0], Bytes(spend.begin() + 2, spend.begin() + 66));

  brelm_zavi::PrivatePoolPayload payload;
  payload.proof = spend;
  auto mempool = deposit_right_mempool_keys(payload, private_pool_proof_reader());
  ASSERT_TRUE(mempool.ok()) << mempool.error().message();
  ASSERT_EQ(mempool->size(), 3u);
  EXPECT_EQ((*mempool)[0], keys->nullifiers[0]);
  const Bytes nullifier(spend.begin() + 34, spend.begin() + 66);
  EXPECT_EQ((*mempool)[2], brelm_zavi::zavi_tagged_hash("BTC/deposit-right-mempool/v1", {nullifier}));
}

TEST(ZaviPrivatePoolReader, RefusalsPassThrough) {
  brelm_zavi::PrivatePoolPayload payload;
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "failed to fill whole buffer"},
      {{0xF9}, "missing BTC right count"},
      {{0xF9, 0x09}, "invalid BTC right count"},
      {{0x09}, "invalid token action count"},
  };
  for (const auto& [proof, message] : cases) {
    payload.proof = proof;
    EXPECT_EQ(deposit_right_mempool_keys(payload, private_pool_proof_reader()).error().message(), message);
    // The reader's refusal is kept as the spend reader's own error.
    EXPECT_TRUE(deposit_right_mempool_keys(payload, private_pool_proof_reader()).error().is<zavi_conflict_key_error::Proof>());
  }
}

}  // namespace
}  // namespace norla_state::zavi
