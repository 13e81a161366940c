// The transaction id of a stored PCDT: its two failures, and an id that proofs and signatures do not
// change, that the PCDT's effects do, and that leaves the PCDT as it was.
#include <gtest/gtest.h>

#include "dravo_pool_migration/pcdt_txid.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace dravo_pool_migration {
namespace {

TEST(PcdtTxid, Failures) {
  const std::vector<std::uint8_t> seven = {'P', 'C', 'D', 'T', 1, 0, 0};
  const std::vector<std::uint8_t> magic = {'P', 'S', 'B', 'T', 1, 0, 0, 0, 0};
  for (const auto& b : {seven, magic}) {
    auto r = pcdt_txid(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), PcdtTxidError::Unparseable);
    EXPECT_EQ(to_string(r.error()), "the stored bytes do not parse as a PCDT");
  }
  pcdt::Pcdt p = pcdt::test::v5_pcdt();
  p.global.tx_version = 4;
  auto r = pcdt_txid(pcdt::serialize(p).value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), PcdtTxidError::NoEffects);
  EXPECT_EQ(to_string(r.error()), "the PCDT's effects do not assemble into transaction data");
}

TEST(PcdtTxid, DependsOnEffectsOnly) {
  for (const pcdt::Pcdt& p : {pcdt::test::v5_pcdt(), pcdt::test::v6_pcdt()}) {
    const auto before = pcdt::serialize(p).value();
    auto id = pcdt_txid_of(p);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(pcdt::serialize(p).value(), before);
    auto stored = pcdt_txid(before);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), id.value());

    // Proofs and signatures in place: the same id.
    pcdt::Pcdt signed_ = p;
    for (auto& s : signed_.velmont.spends) {
      s.zkproof = pcdt::Bytes192{};
      s.spend_auth_sig = pcdt::Bytes64{};
    }
    for (auto& o : signed_.velmont.outputs) o.zkproof = pcdt::Bytes192{};
    for (auto* section : {&signed_.tesmara, &signed_.harvenel}) {
      if (section->actions.empty()) continue;
      section->zkproof = pcdt::Bytes(2720 + 2272 * section->actions.size(), 7);
      for (auto& a : section->actions) a.spend.spend_auth_sig = pcdt::Bytes64{1};
    }
    EXPECT_EQ(pcdt_txid_of(signed_).value(), id.value());

    // An effect changed: another id.
    pcdt::Pcdt later = p;
    later.global.expiry_height += 1;
    EXPECT_NE(pcdt_txid_of(later).value(), id.value());
  }
}

}  // namespace
}  // namespace dravo_pool_migration

#include "pcdt/extractor.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace dravo_pool_migration {
namespace {

// The id known before proving is the id of the transaction extracted after proving and signing.
TEST(PcdtTxid, IsTheExtractedTransactionsId) {
  pcdt::test::FixtureKeys keys;
  pcdt::Pcdt p = pcdt::test::v5_pcdt(1, &keys);
  const auto before = pcdt_txid_of(p);
  ASSERT_TRUE(before.ok());
  tesmara::test::SeededRandom rng(31);
  pcdt::test::prove_and_sign(p, keys, rng);
  EXPECT_EQ(pcdt_txid_of(p).value(), before.value());
  pcdt::PcdtExtractor x(std::move(p));
  x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
  x.with_action_key(tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::InsecureV1));
  auto tx = std::move(x).extract_with_rng(rng);
  ASSERT_TRUE(tx.ok()) << tx.error().debug();
  EXPECT_EQ(tx.value().txid(), before.value());
}

}  // namespace
}  // namespace dravo_pool_migration
