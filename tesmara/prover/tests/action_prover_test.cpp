/*
 * Runs one payment from an empty builder to an authorised bundle and checks that it verifies. A
 * placed note fixes the anchor, the built bundle goes through the prover and then the signer, and
 * each stage consumes the result of the one before. Two altered inputs at the end show that
 * verification depends on the signature hash and on the proof bytes.
 */
#include <gtest/gtest.h>

#include "builder_support.hpp"
#include "tesmara/action_prover.hpp"

namespace tesmara {
namespace {

using test::place_note;
using test::SeededRandom;
using test::TestWallet;

// Building a proving key takes seconds: one per test binary.
const vird2_gadgets::action::ActionKeys& keys_v1() {
  return process_action_proving_keys().keys_for(ProtocolVersion::InsecureV1);
}

// One real spend and one payment, padded to two actions, proved with the real key and signed.
TEST(Vird2ActionProver, RealSpendAndOutputProveVerifyAndSign) {
  // One seeded generator feeds the wallets, the note, the builder, the prover and the signer, so
  // an extra draw anywhere shifts every later value.
  SeededRandom rng(21);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 10'000, NoteVersion::V1, rng);
  const auto v = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
  // The anchor must come from the same placement as the path, since a spend of non-zero value is
  // admitted only if its path ends at the anchor.
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), v, test::all_flags(v), p.anchor).value();
  ASSERT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{9'000}, Memo{}).ok());
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->bundle.actions().size(), 2u);

  const auto& prover = process_action_proving_keys().prover_for(ProtocolVersion::InsecureV1);
  auto proven = prove_actions(built->bundle, prover, rng);
  ASSERT_TRUE(proven.ok()) << proven.error().debug();
  const Bytes32 sighash = test::bytes_of(0x11);
  const SpendAuthorizingKey keys[] = {alice.ask()};
  auto authorized = sign_bundle(proven.value(), rng, sighash, keys);
  ASSERT_TRUE(authorized.ok());
  const auto& ab = authorized.value();
  // 10,000 spent less 9,000 paid leaves 1,000.
  EXPECT_EQ(ab.value_balance(), 1'000);
  EXPECT_TRUE(verify_authorized_bundle(ab, sighash, keys_v1()));
  EXPECT_TRUE(binding_verification_key(ab).verify(sighash, ab.authorization().binding_signature).ok());
  // Another signature hash, or a proof bit flipped, fails.
  EXPECT_FALSE(verify_authorized_bundle(ab, test::bytes_of(0x12), keys_v1()));
  Authorized bad = ab.authorization();
  bad.proof[100] ^= 1;
  // Everything but the proof is carried over unchanged, so a refusal can only stem from the
  // flipped bit.
  auto tampered = Bundle<Authorized>::from_parts(ab.actions(), ab.flags(), ab.value_balance(), ab.anchor(), bad,
                                                 ab.bundle_version());
  EXPECT_FALSE(verify_authorized_bundle(*tampered, sighash, keys_v1()));
}

}  // namespace
}  // namespace tesmara
