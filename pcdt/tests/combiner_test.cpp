// The combiner: its merge rules on small copies, and two signers' copies of a proven PCDT combined and
// extracted.
#include <gtest/gtest.h>

#include "pcdt/combiner.hpp"
#include "pcdt/extractor.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace pcdt {
namespace {

using test::filled;

// The smallest copy the merge tests need: one transparent input, with the flags as parameter. Two
// copies with equal flags differ only in what a test then changes.
Pcdt base(std::uint8_t modifiable) {
  Pcdt p;
  p.global = {5, kV5VersionGroupId, 0xC8E71055, 0, 200, 1, modifiable, {}};
  PcdtTransparentInput in;
  in.prevout_txid = filled(1);
  in.script_pubkey = {0x51};
  in.value = 10;
  p.transparent.inputs.push_back(in);
  return p;
}

// An action whose fields follow from the tag: tag 1 gives nullifier 1 and rk 2, tag 10 gives 10
// and 11, so the two share no value.
PcdtAction action(std::uint8_t tag) {
  PcdtAction a;
  a.spend.nullifier = filled(tag);
  a.spend.rk = filled(tag + 1);
  a.output.enc_ciphertext.bytes.assign(580, tag);
  a.output.out_ciphertext.assign(80, tag);
  return a;
}

// Gives nothing when the merge is refused, and fails the test if the error is other than
// DataMismatch. A bare EXPECT_FALSE(merged(...)) therefore checks the kind of error as well.
std::optional<Pcdt> merged(Pcdt l, Pcdt r) {
  auto c = combine_pcdts({std::move(l), std::move(r)});
  if (!c.ok()) {
    EXPECT_EQ(c.error(), CombineError::DataMismatch);
    return std::nullopt;
  }
  return std::move(c).value();
}

TEST(PcdtCombiner, ListsOfNoneAndOne) {
  auto none = combine_pcdts({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), CombineError::NoPcdts);
  const Pcdt p = test::v5_pcdt();
  auto one = combine_pcdts({p});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value(), p);
  // Combining equal copies has to change nothing, however many there are.
  auto same = combine_pcdts({p, p, p});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), p);
}

TEST(PcdtCombiner, GlobalFlags) {
  // Left flags, right flags and the result, none meaning a mismatch. Permissions survive only if
  // both copies grant them, while bit 2 is set as soon as one copy has it. A difference in another
  // bit, such as bit 3 in 0x08 against 0x00, is refused.
  const std::tuple<std::uint8_t, std::uint8_t, std::optional<std::uint8_t>> cases[] = {
      {0x05, 0x81, 0x05},  // bit 0 kept, bit 2 set, bit 7 dropped
      {0x83, 0x83, 0x83},
      {0x00, 0x04, 0x04},
      {0x08, 0x00, std::nullopt},
      {0x01, 0x40, std::nullopt},
  };
  for (const auto& [l, r, want] : cases) {
    SCOPED_TRACE(::testing::Message() << int(l) << " + " << int(r));
    auto m = merged(base(l), base(r));
    ASSERT_EQ(m.has_value(), want.has_value());
    if (m) {
      EXPECT_EQ(m->global.tx_modifiable, *want);
    }
  }
  Pcdt other = base(0);
  // An absent fallback lock time does not count as unknown: against a copy holding 0 it is a
  // mismatch and is not filled in.
  other.global.fallback_lock_time.reset();
  EXPECT_FALSE(merged(base(0), other));
  other = base(0);
  other.global.proprietary["k"] = {1};
  Pcdt left = base(0);
  left.global.proprietary["k"] = {2};
  EXPECT_FALSE(merged(left, other));
}

TEST(PcdtCombiner, TransparentMerges) {
  {
    SCOPED_TRACE("partial signatures under two keys are united; one key with two signatures is a mismatch");
    Pcdt a = base(0), b = base(0);
    a.transparent.inputs[0].partial_signatures[Bytes33{2}] = {1};
    b.transparent.inputs[0].partial_signatures[Bytes33{3}] = {2};
    auto m = merged(a, b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transparent.inputs[0].partial_signatures.size(), 2u);
    // Both copies now hold a signature under key 2, with different bytes.
    b.transparent.inputs[0].partial_signatures[Bytes33{2}] = {9};
    EXPECT_FALSE(merged(a, b));
  }
  {
    SCOPED_TRACE("inputs grow only under bit 0 of the shorter copy, outputs under bit 1");
    // The names tell how many inputs the copies have once the next two lines have run.
    Pcdt two = base(0), three = base(0);
    two.transparent.inputs.push_back(two.transparent.inputs[0]);
    three.transparent.inputs = {two.transparent.inputs[0], two.transparent.inputs[0], two.transparent.inputs[0]};
    // Neither copy has bit 0, so the third input may not be added.
    EXPECT_FALSE(merged(two, three));
    // The shorter copy's permission is enough; the longer one still has flags 0.
    two.global.tx_modifiable = kTransparentInputsModifiable;
    auto m = merged(two, three);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transparent.inputs.size(), 3u);
    // The longer copy on the left: the right is an earlier state, allowed by its own bit.
    three.global.tx_modifiable = kTransparentInputsModifiable;
    // Now the longer copy alone has the bit. It does not count, since the shorter copy is the one
    // that would grow.
    two.global.tx_modifiable = 0;
    EXPECT_FALSE(merged(three, two));
    two.global.tx_modifiable = kTransparentInputsModifiable;
    EXPECT_EQ(merged(three, two)->transparent.inputs.size(), 3u);
    Pcdt out = base(kTransparentInputsModifiable);
    out.transparent.outputs.push_back({1, {0x6A}, std::nullopt, {}, std::nullopt, {}});
    // Permission to add inputs does not extend to outputs.
    EXPECT_FALSE(merged(base(kTransparentInputsModifiable), out));
    EXPECT_TRUE(merged(base(kTransparentOutputsModifiable), out));
  }
  {
    SCOPED_TRACE("required fields must agree, optional ones fill in");
    Pcdt a = base(0), b = base(0);
    // The left copy has neither field, so the right copy's values are taken over.
    b.transparent.inputs[0].sequence = 5;
    b.transparent.inputs[0].script_sig = Bytes{0x00};
    auto m = merged(a, b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transparent.inputs[0].sequence, 5u);
    // Both copies now state a sequence, 6 against 5, and neither is preferred.
    a.transparent.inputs[0].sequence = 6;
    EXPECT_FALSE(merged(a, b));
    b = base(0);
    // The value is a required field: 11 against 10 is a mismatch.
    b.transparent.inputs[0].value = 11;
    EXPECT_FALSE(merged(base(0), b));
  }
}

TEST(PcdtCombiner, ShieldedSections) {
  {
    SCOPED_TRACE("actions grow under bit 7; the growing copy's value sum is taken");
    Pcdt a = base(0), b = base(0);
    a.tesmara.actions = {action(1)};
    a.tesmara.value_sum = {5, false};
    b.tesmara.actions = {action(1), action(10)};
    b.tesmara.value_sum = {9, true};
    EXPECT_FALSE(merged(a, b));
    a.global.tx_modifiable = kShieldedModifiable;
    auto m = merged(a, b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tesmara.actions.size(), 2u);
    // The sum has to belong to the longer action list, so it comes from the right copy together
    // with the second action.
    EXPECT_EQ(m->tesmara.value_sum, (PcdtValueSum{9, true}));
  }
  {
    SCOPED_TRACE("equal actions with two different value sums: a mismatch, not the left's sum");
    Pcdt a = base(kShieldedModifiable), b = base(kShieldedModifiable);
    // With the same actions on both sides no growth can account for a different sum, and bit 7
    // does not excuse it.
    a.tesmara.actions = b.tesmara.actions = {action(1)};
    a.tesmara.value_sum = {5, false};
    b.tesmara.value_sum = {6, false};
    EXPECT_FALSE(merged(a, b));
    a.velmont.value_sum = 1;
    b.velmont.value_sum = 2;
    // The Tesmara sums are made equal again, so this refusal comes from the Velmont sums alone.
    b.tesmara.value_sum = a.tesmara.value_sum;
    EXPECT_FALSE(merged(a, b));
  }
  {
    SCOPED_TRACE("finalized sections are fixed, even under bit 7");
    Pcdt a = base(kShieldedModifiable), b = base(kShieldedModifiable);
    a.tesmara.actions = {action(1)};
    b.tesmara.actions = {action(1), action(10)};
    // Both copies hold the same binding key, so the refusal is due to the extra action and not to
    // the keys.
    a.tesmara.bsk = b.tesmara.bsk = Secret32(filled(3));
    EXPECT_FALSE(merged(a, b));
    // With equal actions again the finalized sections merge, which shows that a binding key by
    // itself is no obstacle.
    b.tesmara.actions.pop_back();
    EXPECT_TRUE(merged(a, b));
    b.tesmara.bsk = Secret32(filled(4));
    EXPECT_FALSE(merged(a, b));
  }
  {
    SCOPED_TRACE("a binding key only in the right copy is not taken over");
    Pcdt a = base(0), b = base(0);
    b.velmont.bsk = Secret32(filled(3));
    auto m = merged(a, b);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->velmont.bsk.has_value());
    // The result depends on the order here: a key in the left copy stays.
    EXPECT_TRUE(merged(b, a)->velmont.bsk.has_value());
  }
  {
    SCOPED_TRACE("note versions and flags must agree; dummy keys compare as secrets");
    Pcdt a = base(0), b = base(0);
    b.tesmara.note_version = 1;
    EXPECT_FALSE(merged(a, b));
    b = base(0);
    b.tesmara.flags = 0x01;
    EXPECT_FALSE(merged(a, b));
    a.tesmara.actions = b.tesmara.actions = {action(1)};
    b.tesmara.flags = a.tesmara.flags;
    a.tesmara.actions[0].spend.dummy_sk = Secret32(filled(7));
    b.tesmara.actions[0].spend.dummy_sk = Secret32(filled(8));
    EXPECT_FALSE(merged(a, b));
    // A dummy key missing on one side is no conflict; the other side's key is kept.
    b.tesmara.actions[0].spend.dummy_sk.reset();
    EXPECT_TRUE(merged(a, b)->tesmara.actions[0].spend.dummy_sk.has_value());
  }
}

// Two signers work on copies of one proven PCDT; the combination extracts.
TEST(PcdtCombiner, TwoSignersThenExtract) {
  test::FixtureKeys keys;
  Pcdt p = test::v5_pcdt(1, &keys);
  tesmara::test::SeededRandom rng(11);
  // Proving and finalizing come before the copies are made, so the two signers start from the same
  // proofs and binding keys and differ only in what they sign.
  test::prove_and_finalize(p, keys, rng);
  Pcdt velmont_signed = p, action_signed = p;
  test::sign_velmont(velmont_signed, keys, rng);
  test::sign_actions(action_signed, keys, rng);
  for (const Pcdt* copy : {&velmont_signed, &action_signed}) {
    tesmara::test::SeededRandom r(12);
    PcdtExtractor x(*copy);
    x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
    auto half = std::move(x).extract_with_rng(r);
    ASSERT_FALSE(half.ok());
    // Which section is refused depends on the copy, so either kind is accepted.
    EXPECT_TRUE(half.error().kind == ExtractorError::Kind::Velmont || half.error().kind == ExtractorError::Kind::Tesmara)
        << half.error().debug();
  }
  auto combined = combine_pcdts({velmont_signed, action_signed});
  ASSERT_TRUE(combined.ok());
  PcdtExtractor x(std::move(combined).value());
  x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
  x.with_action_key(tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::InsecureV1));
  tesmara::test::SeededRandom r(13);
  auto tx = std::move(x).extract_with_rng(r);
  ASSERT_TRUE(tx.ok()) << tx.error().debug();
  // Both actions have to reach the extracted transaction, not only pass the merge.
  EXPECT_EQ(tx.value()->tesmara_bundle->actions().size(), 2u);
}

}  // namespace
}  // namespace pcdt
