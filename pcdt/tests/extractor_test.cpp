// The extractor: its refusals in order, and proven, signed builder PCDTs that extract to transactions
// which read back byte for byte, verify, and carry the id the effects predicted.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "pcdt/extractor.hpp"
#include "pcdt_test_support/prove_sign.hpp"
#include "velmont_crypto/verifier.hpp"

namespace pcdt {
namespace {

using XK = ExtractorError::Kind;
using AE = ActionExtractError;

// The version picks the circuit: the tests with Tesmara actions ask for InsecureV1, the Harvenel
// test for V3.
const vird2_gadgets::action::ActionKeys& action_key(tesmara::ProtocolVersion v) {
  return tesmara::process_action_proving_keys().keys_for(v);
}

// Hands over both kinds of keys, so a refusal seen through this helper comes from the PCDT and not
// from a missing verifying key. Extraction uses up the extractor, which is why it is called on a
// moved one, and the fixed seed makes runs repeatable.
platform::Result<dravo_primitives::Transaction, ExtractorError> run(Pcdt p, std::uint64_t seed = 9) {
  tesmara::test::SeededRandom rng(seed);
  PcdtExtractor x(std::move(p));
  x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
  x.with_action_key(action_key(tesmara::ProtocolVersion::InsecureV1));
  return std::move(x).extract_with_rng(rng);
}

// expected_txid is worked out before proving and signing, so comparing it with the extracted
// transaction tests that neither step changes the id.
struct Signed {
  Pcdt pcdt;
  Bytes32 expected_txid;
};

// Proving is done on the first call, and later calls share the stored result. Tests get a const
// reference and must copy the Pcdt before changing it. If the setup throws, nothing is stored and
// the next call starts again.
const Signed& signed_v5() {
  static const Signed s = [] {
    test::FixtureKeys keys;
    Pcdt p = test::v5_pcdt(1, &keys);
    auto effects = into_effects(p).value();
    const auto id = dravo_primitives::txid_from_digests(effects.version, effects.consensus_branch_id,
                                                        dravo_primitives::txid_part_digests(effects));
    tesmara::test::SeededRandom rng(3);
    test::prove_and_sign(p, keys, rng);
    return Signed{p, id->bytes};
  }();
  return s;
}

TEST(PcdtExtractor, ProvenSignedPcdtExtracts) {
  // Setup trouble reaches the test as a Panic. Catching it here reports its message, and FAIL
  // returns before the second call would repeat the setup.
  try {
    (void)signed_v5();
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
  const auto& s = signed_v5();
  auto r = run(s.pcdt);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const auto& tx = r.value();
  // The id known before proving is the transaction's.
  EXPECT_EQ(tx.txid().bytes, s.expected_txid);
  auto bytes = dravo_primitives::transaction_to_bytes(tx.data());
  ASSERT_TRUE(bytes.ok());
  auto back = dravo_primitives::read_transaction(bytes.value(), tx->consensus_branch_id);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->txid(), tx.txid());
  // Writing the re-read transaction once more finds a field that was dropped or changed while
  // reading, even if the id does not cover it.
  EXPECT_EQ(dravo_primitives::transaction_to_bytes(back->data()).value(), bytes.value());
  // The library verifiers accept what was read back.
  const Bytes32 sighash = dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(back->data()),
                                                              dravo_primitives::SighashInput::shielded());
  EXPECT_TRUE(builder_test::bundle_verifies(*back->data().velmont_bundle, sighash));
  EXPECT_TRUE(tesmara::verify_authorized_bundle(*back->data().tesmara_bundle, sighash,
                                                action_key(tesmara::ProtocolVersion::InsecureV1)));
}

// A version 6 PCDT with a Harvenel spend and payment, from the builder through the prover, the IO finaliser
// and the signer to the extracted transaction, which reads back byte for byte and verifies under the
// Harvenel circuit's key.
TEST(PcdtExtractor, HarvenelPcdtProvedSignedAndExtracted) {
  test::FixtureKeys keys;
  Pcdt p;
  Bytes32 expected_txid{};
  try {
    p = test::v6_pcdt(2, &keys);
    ASSERT_EQ(p.global.tx_version, 6u);
    // The V3 key is the only one given to the extractor below, so the fixture must have Harvenel
    // actions and no Tesmara ones.
    ASSERT_FALSE(p.harvenel.actions.empty());
    ASSERT_TRUE(p.tesmara.actions.empty());
    auto effects = into_effects(p);
    ASSERT_TRUE(effects.ok()) << effects.error().debug();
    expected_txid = dravo_primitives::txid_from_digests(effects->version, effects->consensus_branch_id,
                                                        dravo_primitives::txid_part_digests(effects.value()))
                        ->bytes;
    tesmara::test::SeededRandom rng(6);
    test::prove_and_sign(p, keys, rng);
  } catch (const platform::Panic& e) {
    FAIL() << e.message();
  }
  ASSERT_TRUE(p.harvenel.zkproof.has_value());
  ASSERT_TRUE(p.harvenel.bsk.has_value());
  for (const auto& a : p.harvenel.actions) EXPECT_TRUE(a.spend.spend_auth_sig.has_value());

  const auto& key = action_key(tesmara::ProtocolVersion::V3);
  tesmara::test::SeededRandom rng(7);
  // p is copied, not moved, because the tampered variant below starts from it. No Velmont keys are
  // given, as this transaction has no Velmont bundle.
  PcdtExtractor x(p);
  x.with_action_key(key);
  auto r = std::move(x).extract_with_rng(rng);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const auto& tx = r.value();
  EXPECT_EQ(tx.txid().bytes, expected_txid);
  EXPECT_FALSE(tx->velmont_bundle.has_value());
  EXPECT_FALSE(tx->tesmara_bundle.has_value());
  ASSERT_TRUE(tx->harvenel_bundle.has_value());
  auto bytes = dravo_primitives::transaction_to_bytes(tx.data());
  ASSERT_TRUE(bytes.ok());
  auto back = dravo_primitives::read_transaction(bytes.value(), tx->consensus_branch_id);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(dravo_primitives::transaction_to_bytes(back->data()).value(), bytes.value());
  EXPECT_EQ(back->txid(), tx.txid());
  const Bytes32 sighash = dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(back->data()),
                                                              dravo_primitives::SighashInput::shielded());
  EXPECT_TRUE(tesmara::verify_authorized_bundle(*back->data().harvenel_bundle, sighash, key));

  // Changed after signing: the signatures no longer cover the transaction.
  Pcdt tampered = p;
  // The PCDT still parses with the higher expiry; what changes is the signed hash, so the refusal
  // comes from the signature check.
  tampered.global.expiry_height += 1;
  PcdtExtractor y(std::move(tampered));
  y.with_action_key(key);
  auto t = std::move(y).extract_with_rng(rng);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().debug(), "SighashMismatch");
}

TEST(PcdtExtractor, RefusalsInOrder) {
  const auto& s = signed_v5();
  struct Case {
    const char* name;
    void (*change)(Pcdt&);
    const char* want;
  };
  // The wanted texts nest the failing part, the step and the reason. A proof with a byte removed
  // fails on its size, 7263 against 7264, while the flipped bit in byte 100 keeps the size right
  // and so gets as far as InvalidProof.
  const Case cases[] = {
      {"tampered after signing", [](Pcdt& p) { p.global.expiry_height += 1; }, "SighashMismatch"},
      {"old branch", [](Pcdt& p) { p.global.consensus_branch_id = 0x5BA81B19; },
       "Extract(UnsupportedConsensusBranchId)"},
      {"Velmont outputs without an anchor under version 6 too",
       [](Pcdt& p) {
         // The global fields are replaced together, so version, group id and branch agree and pass
         // their checks. The effects by themselves accept this section under version 6; the
         // extractor still wants the anchor.
         p.global = {6, kV6VersionGroupId, 0x37A5165B, 0, 200, 1, 0, {}};
         p.velmont.spends.clear();
         p.velmont.anchor.reset();
       },
       "Extract(VelmontParse(MissingAnchor))"},
      {"no Velmont binding key", [](Pcdt& p) { p.velmont.bsk.reset(); },
       "Velmont(Extract(MissingBindingSignatureSigningKey))"},
      {"a Velmont spend without proof", [](Pcdt& p) { p.velmont.spends[1].zkproof.reset(); },
       "Velmont(Extract(MissingProof))"},
      {"Velmont value sum above the money supply",
       [](Pcdt& p) { p.velmont.value_sum = 2'100'000'000'000'001; }, "Velmont(Extract(ValueSumOutOfRange))"},
      {"an action without its signature", [](Pcdt& p) { p.tesmara.actions[1].spend.spend_auth_sig.reset(); },
       "Tesmara(Extract(MissingSpendAuthSig))"},
      {"a proof one byte short", [](Pcdt& p) { p.tesmara.zkproof->pop_back(); },
       "Tesmara(Extract(NonCanonicalProofSize { expected: 7264, actual: 7263 }))"},
      {"no action proof", [](Pcdt& p) { p.tesmara.zkproof.reset(); }, "Tesmara(Extract(MissingProof))"},
      {"no action binding key", [](Pcdt& p) { p.tesmara.bsk.reset(); },
       "Tesmara(Extract(MissingBindingSignatureSigningKey))"},
      {"Velmont before Tesmara",
       [](Pcdt& p) {
         // Each missing key is refused on its own in the rows above. With both gone, the Velmont
         // error is the one returned, which fixes the order.
         p.tesmara.bsk.reset();
         p.velmont.bsk.reset();
       },
       "Velmont(Extract(MissingBindingSignatureSigningKey))"},
      {"a wrong proof", [](Pcdt& p) { (*p.tesmara.zkproof)[100] ^= 1; }, "Tesmara(InvalidProof)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pcdt p = s.pcdt;
    c.change(p);
    auto r = run(std::move(p));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().debug(), c.want);
  }
  {
    SCOPED_TRACE("without Velmont keys, after every signature check");
    tesmara::test::SeededRandom rng(4);
    // The PCDT itself is complete, so the missing Velmont keys are the one thing left to refuse.
    // They are needed because it has a Velmont bundle; the test of empty sections below extracts
    // without them.
    PcdtExtractor x(s.pcdt);
    x.with_action_key(action_key(tesmara::ProtocolVersion::InsecureV1));
    auto r = std::move(x).extract_with_rng(rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, XK::VelmontRequired);
  }
}

TEST(PcdtExtractor, EmptySectionsAndMissingKeys) {
  // No shielded parts: the empty Velmont section still needs its binding key; an empty Tesmara one not.
  Pcdt p;
  p.global = {5, kV5VersionGroupId, 0xC8E71055, 0, 200, 1, 0, {}};
  PcdtTransparentOutput out;
  out.value = 1;
  out.script_pubkey = {0x6A};
  p.transparent.outputs.push_back(out);
  auto r = run(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug(), "Velmont(Extract(MissingBindingSignatureSigningKey))");
  p.velmont.bsk = Secret32(Bytes32{});
  tesmara::test::SeededRandom rng(5);
  // p is copied into a temporary extractor, as it is used again below.
  auto ok = PcdtExtractor(p).extract_with_rng(rng);  // no keys needed: no shielded bundle
  ASSERT_TRUE(ok.ok()) << ok.error().debug();
  EXPECT_FALSE(ok.value()->velmont_bundle.has_value());
  EXPECT_FALSE(ok.value()->tesmara_bundle.has_value());
  PcdtTransparentInput in;
  in.script_pubkey = {0x51};
  // The input has a script_pubkey but no script_sig. The binding key set above stays in place, so
  // the Velmont refusal from the first run cannot hide the transparent one.
  p.transparent.inputs.push_back(in);
  auto missing = run(p);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ExtractorError::Kind::Transparent);
  EXPECT_EQ(missing.error().transparent,
            (TransparentBundleError{TransparentBundleError::Kind::Extract, TransparentExtractError::MissingScriptSig}));
  EXPECT_EQ(missing.error().debug(), "Transparent(Extract(MissingScriptSig))");
}

}  // namespace
}  // namespace pcdt
