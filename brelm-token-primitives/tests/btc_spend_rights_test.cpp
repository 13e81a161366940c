// BTC spends with real deposit-right proofs: built by the rights builder, verified by verify_btc_spend.
#include <gtest/gtest.h>

#include "brelm_token_primitives_test_support/btc_spend_fixture.hpp"

namespace brelm_token_primitives {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::kContextA;
using test::kContextR;

// Alice spends her 10,000 note together with a 5,000 deposit: 12,000 to bob, 3,000 back to her.
struct RealSpend {
  // Members initialise in declaration order, and funded is built from acc, so acc must stay first.
  test::Accounts acc = test::Accounts::make();
  test::FundedTree funded = test::fund(acc, 10'000, 31);
  DepositRightWitness right = test::right_witness(3, 5'000);
  Bytes bytes;
};
const RealSpend& real_spend() {
  // Built on first use and shared by the tests that need a real spend, so the proving work is done
  // once. Tests must copy the bytes before changing them.
  static const RealSpend s = [] {
    RealSpend s;
    const TokenOutput outs[] = {{s.acc.bob_receiver, 12'000}, {s.acc.alice_receiver, 3'000}};
    const TokenNoteRecord records[] = {s.funded.record};
    const DepositRightWitness rights[] = {s.right};
    s.bytes = test::must(build_btc_spend_with_rights({s.acc.alice_key, &s.funded.tree, records, outs}, 1, rights, 0,
                                                     kContextR));
    return s;
  }();
  return s;
}

TEST(BtcSpendWithRights, BuiltWithRealProofsAndVerified) {
  const RealSpend& s = real_spend();
  // The encoded size follows from the counts alone: one right, and a bundle of size 2.
  ASSERT_EQ(s.bytes.size(), btc_rights_section_size(1) + token_bundle_size(2));
  auto effects = verify_btc_spend(s.bytes, kContextR);
  ASSERT_TRUE(effects.ok()) << effects.error().message();
  const auto pub = deposit_right_public_values(s.right).value();
  ASSERT_EQ(effects->rights.size(), 1u);
  // An entry in the rights starts with the root, and the nullifier follows at byte 32; the private
  // pool rule reads the same offsets.
  EXPECT_TRUE(std::equal(pub.root.begin(), pub.root.end(), effects->rights[0].begin()));
  EXPECT_TRUE(std::equal(pub.nullifier.begin(), pub.nullifier.end(), effects->rights[0].begin() + 32));
  // 10,000 and 5,000 go in, 12,000 and 3,000 come out, so nothing is left over.
  EXPECT_EQ(effects->value_balance, 0);
  EXPECT_EQ(effects->anchor, s.funded.tree.root()->to_bytes());
  // Searched for instead of read at an index, so the test does not depend on the order of the
  // nullifiers.
  EXPECT_NE(std::find(effects->nullifiers.begin(), effects->nullifiers.end(), s.funded.record.nullifier),
            effects->nullifiers.end());
  // The cache gives the same answer.
  EXPECT_EQ(*verify_btc_spend_cached(s.bytes, kContextR), *effects);

  // Bob holds the 12,000 (deposit and note together), alice her change.
  auto bob = token_notes_for_secret(s.acc.bob_key, s.bytes, 40);
  ASSERT_TRUE(bob.ok()) << bob.error().message();
  ASSERT_EQ(bob->size(), 1u);
  EXPECT_EQ((*bob)[0].note.value.value, 12'000u);
  auto alice = token_notes_for_secret(s.acc.alice_key, s.bytes, 40);
  // One note: her change. The 10,000 note she spent is an input and does not show up among the
  // outputs.
  ASSERT_EQ(alice->size(), 1u);
  EXPECT_EQ((*alice)[0].note.value.value, 3'000u);
}

TEST(BtcSpendWithRights, AnotherContextOrAChangedProofFails) {
  const RealSpend& s = real_spend();
  // The bytes are unchanged here; the other context alone makes the signature fail.
  EXPECT_EQ(verify_btc_spend(s.bytes, kContextA).error().message(), "invalid token spend signature");
  Bytes flipped = s.bytes;
  // Flips the lowest bit of the byte at offset 1,100, in a copy, so the shared spend stays intact.
  flipped[2 + 98 + 1000] ^= 0x01;
  EXPECT_EQ(verify_btc_spend(flipped, kContextR).error().debug(), "DepositRight(InvalidProof)");
  // The cached path must refuse the changed bytes too, even if the unchanged spend has already
  // been accepted through it.
  EXPECT_EQ(verify_btc_spend_cached(flipped, kContextR).error().message(), "invalid deposit-right proof");
}

TEST(BtcSpendWithRights, WitnessRefusalsComeFromTheRightsValues) {
  const test::Accounts acc = test::Accounts::make();
  // The tree is empty and no note records are passed, so the deposit right is the sole source of
  // value.
  test::MemoryTokenTree empty;
  const TokenOutput out[] = {{acc.bob_receiver, 5'000}};
  DepositRightWitness zero_amount = test::right_witness(3, 0);
  DepositRightWitness zero_secret = test::right_witness(3, 5'000);
  zero_secret.secret = platform::SecretBytes<32>(Bytes32{});
  // Each case breaks one field and keeps the other valid, so the message shows which check refused
  // it. These are the refusals deposit_right_public_values gives for such witnesses.
  const std::pair<DepositRightWitness, std::string> cases[] = {
      {zero_amount, "invalid deposit-right amount"},
      {zero_secret, "zero deposit-right secret"},
  };
  for (const auto& [w, message] : cases) {
    const DepositRightWitness rights[] = {w};
    EXPECT_EQ(build_btc_spend_with_rights({acc.alice_key, &empty, {}, out}, 0, rights, 0, kContextR).error().message(), message);
  }
}

}  // namespace
}  // namespace brelm_token_primitives
