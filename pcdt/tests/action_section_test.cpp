// Derived values of action sections and the spends' anchor check, on builder-made sections.
#include <gtest/gtest.h>

#include "pcdt/effects.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace pcdt {
namespace {

using APE = tesmara::ParseError;

// Removes the value commitment, the note commitment and the ciphertext from the builder's actions,
// then expects completion to derive the same values from what is left.
TEST(PcdtActionSection, CompletionRebuildsWhatTheBuilderMade) {
  const PcdtActionBundle built = test::v5_pcdt().tesmara;
  PcdtActionBundle s = built;
  for (auto& a : s.actions) {
    a.cv_net.reset();
    a.output.cmx.reset();
    // The builder's memo was all zeros: the memo-only form is the empty byte string.
    a.output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, {}};
  }
  ASSERT_TRUE(complete_derived_values(s).ok());
  // Equality of the whole section also shows that the rebuilt ciphertext holds nothing random and
  // that no other field was touched.
  EXPECT_EQ(s, built);
  EXPECT_EQ(s.actions[0].output.enc_ciphertext.bytes.size(), 580u);
}

TEST(PcdtActionSection, CompletionRefusals) {
  const PcdtActionBundle built = test::v5_pcdt().tesmara;
  struct Case {
    const char* name;
    void (*change)(PcdtAction&);
    APE want;
  };
  // The first three cases drop the derived field along with one of its sources, so completion has
  // to compute it and finds the source missing.
  const Case cases[] = {
      {"no output value for the value commitment",
       [](PcdtAction& a) {
         a.cv_net.reset();
         a.output.value.reset();
       },
       APE::InvalidValueCommitment},
      {"no trapdoor", [](PcdtAction& a) {
         a.cv_net.reset();
         a.rcv.reset();
       }, APE::InvalidValueCommitment},
      {"no note seed for the note commitment",
       [](PcdtAction& a) {
         a.output.cmx.reset();
         a.output.rseed.reset();
       },
       APE::InvalidExtractedNoteCommitment},
      {"a memo whose ephemeral key is not the note's",
       [](PcdtAction& a) {
         a.output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, {0xF6}};
         // One flipped bit is enough: the stored key no longer equals the one that follows from
         // the note.
         a.output.ephemeral_key[0] ^= 1;
       },
       APE::InvalidEncCiphertext},
      {"a memo without recipient", [](PcdtAction& a) {
         a.output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, {}};
         a.output.recipient.reset();
       }, APE::InvalidRecipient},
      {"a memo above 512 bytes", [](PcdtAction& a) { a.output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, Bytes(513)}; },
       APE::InvalidEncCiphertext},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcdtActionBundle s = built;
    // The second action is changed and the first left whole, so a check that stops after the first
    // would not pass.
    c.change(s.actions[1]);
    auto r = complete_derived_values(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // A memo of 512 bytes is made into a complete ciphertext.
  PcdtActionBundle s = built;
  s.actions[0].output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, Bytes(512, 0x41)};
  ASSERT_TRUE(complete_derived_values(s).ok());
  EXPECT_EQ(s.actions[0].output.enc_ciphertext.kind, PcdtNoteCiphertext::Kind::Complete);
  // The builder's memo was zeros, so a ciphertext equal to the old one would mean the new memo had
  // been ignored.
  EXPECT_NE(s.actions[0].output.enc_ciphertext, built.actions[0].output.enc_ciphertext);
}

TEST(PcdtActionSection, SpendAnchors) {
  auto parsed = parse_action_section(test::v5_pcdt().tesmara, 0, 0, true);
  ASSERT_TRUE(parsed.ok()) << parsed.error().debug();
  tesmara::PcdtActionBundle b = parsed.value().bundle;
  EXPECT_TRUE(check_spend_anchors(b).ok());
  tesmara::PcdtActionBundle moved = b;
  // Only the anchor is replaced. The witnesses still lead to the old root.
  moved.anchor = tesmara::MerkleHashTesmara::from_fp(tesmara::Fp::one());
  auto wrong = check_spend_anchors(moved);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), SpendAnchorError::WitnessDoesNotRootToAnchor);
  // Only dummy spends: nothing to check, whatever the anchor.
  for (auto& a : moved.actions) a.spend.value = tesmara::NoteValue::from_raw(0);
  EXPECT_TRUE(check_spend_anchors(moved).ok());
  tesmara::PcdtActionBundle incomplete = b;
  for (auto& a : incomplete.actions) {
    // Just the spends of nonzero value lose their recipient, and the anchor is the right one
    // again, so the error can come only from the missing data.
    if (a.spend.value && a.spend.value->inner() != 0) a.spend.recipient.reset();
  }
  auto missing = check_spend_anchors(incomplete);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), SpendAnchorError::IncompleteSpendData);
  // Without actions there is no spend to compare with the anchor, so the check passes.
  tesmara::PcdtActionBundle none;
  EXPECT_TRUE(check_spend_anchors(none).ok());
}

}  // namespace
}  // namespace pcdt
