// Transactions extracted from proven, signed wallet PCDTs, read as the chain reads them and handed to the
// consensus checks: the Velmont Groth16 batch with its RedTernak signatures and binding signature, and the
// action batch (proof, RedMoravi spend-authorising and binding signatures) of Tesmara and Harvenel.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/primitives/velmont.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_script/script.hpp"
#include "pcdt/extractor.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace norla_consensus::checks {
namespace {

namespace tx = norla_chain::transaction;
using norla_chain::parameters::NetworkUpgrade;

const vird2_gadgets::action::ActionKeys& action_keys(tesmara::ProtocolVersion v) {
  return tesmara::process_action_proving_keys().keys_for(v);
}

// The consensus verifiers with the keys the fixtures prove under, and the pool library's action checks
// (other tests of this binary install their own).
void install_keys() {
  primitives::vird2::install_backend(nullptr);
  primitives::velmont::install_verifying_keys(builder_test::spend_params().params.vk,
                                              builder_test::output_params().params.vk);
  for (auto v : {tesmara::ProtocolVersion::InsecureV1, tesmara::ProtocolVersion::V3})
    primitives::vird2::install_action_verifying_key(
        std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(action_keys(v))));
  cache::clear_verification_caches();
}

struct Extracted {
  std::vector<std::uint8_t> bytes;
  tx::SharedTransaction chain;
  NetworkUpgrade upgrade = NetworkUpgrade::Nu5;
};

// Proved, signed and extracted; the bytes read back by the chain's reader write the same bytes again.
Extracted extract(pcdt::Pcdt p, const pcdt::test::FixtureKeys& keys, tesmara::ProtocolVersion circuit,
                  std::uint64_t seed) {
  tesmara::test::SeededRandom rng(seed);
  pcdt::test::prove_and_sign(p, keys, rng);
  pcdt::PcdtExtractor x(std::move(p));
  x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
  x.with_action_key(action_keys(circuit));
  auto t = std::move(x).extract_with_rng(rng);
  if (!t.ok()) platform::panic(("extract: " + t.error().debug()).c_str());
  Extracted e;
  e.bytes = dravo_primitives::transaction_to_bytes(t->data()).value();
  auto chain = tx::read_chain_transaction(e.bytes);
  if (!chain.ok()) platform::panic("the chain reads the extracted transaction");
  e.chain = std::make_shared<const tx::Transaction>(std::move(chain).value());
  const auto upgrade = norla_chain::parameters::network_upgrade_from_branch_id(
      norla_chain::parameters::ConsensusBranchId{tx::branch_id_value(e.chain->data().consensus_branch_id)});
  if (!upgrade) platform::panic("a known branch");
  e.upgrade = *upgrade;
  return e;
}

// Every check of the transaction, each answered by its verifier: none when the transaction is accepted.
std::vector<std::string> failures(const tx::SharedTransaction& t, NetworkUpgrade upgrade) {
  auto prepared = norla_script::CachedScriptTransaction::create(
      t, upgrade, std::make_shared<const std::vector<norla_chain::transparent::Output>>());
  if (!prepared.ok()) return {"prepare: " + prepared.error().message()};
  auto checks = transaction_checks(t, upgrade, prepared.value(), std::nullopt);
  if (!checks.ok()) return {"checks: " + checks.error().debug()};
  std::vector<std::string> out;
  if (checks.value().empty()) out.push_back("no check was made");
  for (auto& c : checks.value()) {
    auto r = c.get();
    if (!r.ok()) out.push_back("refused");
  }
  return out;
}

void expect_accepted_and_tamper_refused(const Extracted& e, std::size_t shielded_checks) {
  EXPECT_EQ(e.chain->to_serialized().bytes(), e.bytes);
  EXPECT_EQ(failures(e.chain, e.upgrade), std::vector<std::string>{});
  auto prepared = norla_script::CachedScriptTransaction::create(
      e.chain, e.upgrade, std::make_shared<const std::vector<norla_chain::transparent::Output>>());
  ASSERT_TRUE(prepared.ok());
  auto checks = transaction_checks(e.chain, e.upgrade, prepared.value(), std::nullopt);
  ASSERT_TRUE(checks.ok());
  EXPECT_EQ(checks.value().size(), shielded_checks);
  for (auto& c : checks.value()) (void)c.get();

  // Another lock time (bytes 12 to 15 of the header): the signed hash changes, so the signatures fail.
  std::vector<std::uint8_t> bytes = e.bytes;
  bytes[12] ^= 0x01;
  auto tampered = tx::read_chain_transaction(bytes);
  ASSERT_TRUE(tampered.ok());
  cache::clear_verification_caches();
  EXPECT_NE(failures(std::make_shared<const tx::Transaction>(std::move(tampered).value()), e.upgrade),
            std::vector<std::string>{});
}

TEST(PcdtTransactionChecks, VelmontAndTesmaraPcdtPassesTheConsensusVerifiers) {
  try {
    install_keys();
    pcdt::test::FixtureKeys keys;
    const Extracted e = extract(pcdt::test::v5_pcdt(1, &keys), keys, tesmara::ProtocolVersion::InsecureV1, 31);
    ASSERT_TRUE(e.chain->data().velmont_bundle.has_value());
    ASSERT_TRUE(e.chain->data().tesmara_bundle.has_value());
    expect_accepted_and_tamper_refused(e, 2);
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

TEST(PcdtTransactionChecks, HarvenelPcdtPassesTheConsensusVerifiers) {
  try {
    install_keys();
    pcdt::test::FixtureKeys keys;
    const Extracted e = extract(pcdt::test::v6_pcdt(2, &keys), keys, tesmara::ProtocolVersion::V3, 32);
    ASSERT_TRUE(e.chain->data().harvenel_bundle.has_value());
    expect_accepted_and_tamper_refused(e, 1);
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}

}  // namespace
}  // namespace norla_consensus::checks
