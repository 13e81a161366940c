/*
 * Tests bundle signing and the public inputs derived from an action. The helpers build actions
 * from small fixed numbers with freshly drawn keys, wrap them in a bundle with a placeholder
 * proof, and check the signatures that sign_bundle returns. The signing test covers dummies,
 * repeated and unrelated keys, and a missing key; the other test pins the order of the public
 * inputs and the handling of identity points.
 */
#include <gtest/gtest.h>

#include "tesmara_test_support/support.hpp"
#include "tesmara/authorization.hpp"
#include "tesmara/dummy.hpp"

namespace tesmara {
namespace {

// sk must stay declared first: members are initialised in declaration order, and the other two are
// derived from it.
struct Signer {
  SpendingKey sk = tesmara_spending_key_random(reddsa::os_random());
  SpendAuthorizingKey ask = tesmara_ask_from_sk(sk);
  SpendValidatingKey ak = tesmara_fvk_from_sk(sk).ak();
};

// One number seeds the whole action: alpha 10 gives nullifier 10, note commitment 11, and the
// multiples 12 and 13 for cv_net and epk. The signing key is stored in the action only for a
// dummy; otherwise sign_bundle has to find it among the keys passed in.
Action<SpendSigningInfo> action_for(const Signer& s, std::uint64_t alpha, bool dummy) {
  const Fq a = Fq::from_u64(alpha);
  TransmittedNoteCiphertext note;
  note.epk_bytes = tesmara_point_to_bytes(test::point_mul(alpha + 3));
  return Action<SpendSigningInfo>{Nullifier::from_fp(Fp::from_u64(alpha)),
                                  s.ak.verification_key().randomize(a),
                                  ExtractedNoteCommitment::from_fp(Fp::from_u64(alpha + 1)),
                                  note,
                                  ValueCommitment(test::point_mul(alpha + 2)),
                                  SpendSigningInfo{dummy ? std::optional(s.ask) : std::nullopt, {s.ak, a}}};
}

// The binding key comes from the fixed trapdoor 777, not from the actions' value commitments;
// expect_valid rebuilds it from the same number, so the two must change together.
Bundle<ProvenAuthorization> proven(std::vector<Action<SpendSigningInfo>> actions) {
  ProvenAuthorization auth{{1, 2, 3}, into_bsk(ValueCommitTrapdoor(Fq::from_u64(777)))};
  return *Bundle<ProvenAuthorization>::from_parts(std::move(actions), {true, true, false}, 0, Anchor{Fp::from_u64(5)},
                                                  std::move(auth), BundleVersion::tesmara(ProtocolVersion::V3));
}

// Each signature is checked under its own action's rk, so a signature made without that action's
// randomizer would fail here.
void expect_valid(const Bundle<Authorized>& b, const Bytes32& sighash) {
  for (const auto& a : b.actions()) EXPECT_TRUE(a.rk.verify(sighash, a.authorization).ok());
  EXPECT_TRUE(into_bsk(ValueCommitTrapdoor(Fq::from_u64(777)))
                  .verification_key()
                  .verify(sighash, b.authorization().binding_signature)
                  .ok());
  EXPECT_EQ(b.authorization().proof, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(TesmaraSigning, DummiesSignThemselvesAndKeysSignTheirActions) {
  const Signer alice, bob, dummy;
  const Bytes32 sighash = test::bytes_of(0x42);
  // Only dummies: no key needed.
  const auto only_dummies = sign_bundle(proven({action_for(dummy, 10, true), action_for(dummy, 11, true)}),
                                        reddsa::os_random(), sighash, {});
  ASSERT_TRUE(only_dummies.ok());
  expect_valid(*only_dummies, sighash);

  // Two actions of one key are both signed by it; a repeated or unrelated key changes nothing.
  const auto b = proven({action_for(alice, 20, false), action_for(dummy, 21, true), action_for(alice, 22, false),
                         action_for(bob, 23, false)});
  // Alice's key appears twice and must serve two actions, 20 and 22. The dummy's key is redundant
  // because action 21 carries its own.
  const SpendAuthorizingKey keys[] = {bob.ask, alice.ask, alice.ask, dummy.ask};
  const auto signed_bundle = sign_bundle(b, reddsa::os_random(), sighash, keys);
  ASSERT_TRUE(signed_bundle.ok());
  expect_valid(*signed_bundle, sighash);
  EXPECT_EQ(signed_bundle->actions().size(), 4u);
  EXPECT_EQ(signed_bundle->flags(), b.flags());

  // A real spend whose key is missing.
  const SpendAuthorizingKey only_alice[] = {alice.ask};
  // Bob's action 23 has no matching key here, and that one gap fails the whole bundle although the
  // others could be signed.
  const auto missing = sign_bundle(b, reddsa::os_random(), sighash, only_alice);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ActionBuildError::MissingSignatures);
  EXPECT_EQ(to_string(missing.error()), "MissingSignatures");
  EXPECT_EQ(to_string(ActionBuildError::AnchorDeferralUnsupported), "AnchorDeferralUnsupported");
}

TEST(TesmaraSigning, InstancesAndPublicInputs) {
  const Signer s;
  const auto a = action_for(s, 30, false);
  for (bool cross : {false, true}) {
    const Flags f{true, false, cross};
    const ActionInstance inst = action_instance(a, f, Anchor{Fp::from_u64(9)});
    EXPECT_EQ(inst.disable_cross_address, !cross);
    const auto pi = instance_to_public_inputs(inst);
    const auto [cvx, cvy] = a.cv_net.coordinates();
    const MoraviAffine rk = marso_curves::moravi_point_to_affine(a.rk.point());
    // The last entry is the inverse of the cross flag: cross = false expects 1, cross = true
    // expects 0. The two before it follow the fixed true and false flags.
    const std::array<Fp, 10> expect = {Fp::from_u64(9), cvx, cvy, a.nf.inner, rk.x, rk.y, a.cmx.inner,
                                       Fp::one(), Fp::zero(), cross ? Fp::zero() : Fp::one()};
    EXPECT_EQ(pi, expect);
  }
  auto identity_cv = a;
  // The identity has no affine coordinates; the inputs are expected to carry (0, 0) in its place.
  identity_cv.cv_net = ValueCommitment();
  const auto pi = instance_to_public_inputs(action_instance(identity_cv, {}, Anchor{}));
  EXPECT_EQ(pi[1], Fp::zero());
  EXPECT_EQ(pi[2], Fp::zero());
  auto identity_rk = a;
  identity_rk.rk = SpendAuthVerificationKey::from_point(MoraviPoint{});
  // Unlike cv_net, an identity rk has no accepted encoding and must stop the instance from being
  // built.
  EXPECT_PANIC((void)action_instance(identity_rk, {}, Anchor{}), "rk is non-identity by construction");
}

}  // namespace
}  // namespace tesmara
