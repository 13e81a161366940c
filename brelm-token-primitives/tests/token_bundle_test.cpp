/*
 * Exercises token notes from both ends: finding an account's notes in a finished spend, and
 * planning a bundle from notes and outputs. The search tests read the spends that the fixture
 * builds once and shares through spends(), so they must leave them unchanged. The builder tests
 * stop at the plan and work on small in-memory trees. Refusals are compared by exact message, and
 * some also by error type or debug text, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include "brelm_token_primitives_test_support/btc_spend_fixture.hpp"

namespace brelm_token_primitives {
namespace {

using test::spends;
using Bytes = std::vector<std::uint8_t>;

// Comparing the whole list checks the count as well as the amounts, so one extra note found in a
// spend fails the test.
std::vector<std::uint64_t> values_of(const std::vector<TokenNoteRecord>& notes) {
  std::vector<std::uint64_t> out;
  for (const auto& n : notes) out.push_back(n.note.value.value);
  return out;
}

TEST(TokenNotes, FoundInASpendForTheirAccountOnly) {
  const auto& s = spends();
  // The spend without rights pays bob 6,000 and alice 4,000 in change.
  auto bob = token_notes_for_secret(s.acc.bob_key, s.without_rights, 10);
  ASSERT_TRUE(bob.ok()) << bob.error().message();
  ASSERT_EQ(values_of(*bob), std::vector<std::uint64_t>{6'000});
  // Alice is searched for by her viewing key and bob by his raw secret, which covers both entry
  // points.
  auto alice = token_notes_in_spend(s.acc.alice, s.without_rights, 10);
  ASSERT_TRUE(alice.ok()) << alice.error().message();
  ASSERT_EQ(values_of(*alice), std::vector<std::uint64_t>{4'000});
  // Positions follow action order from the first position; nullifiers are the account's.
  EXPECT_NE((*bob)[0].position, (*alice)[0].position);
  // The spend has two actions, so notes counted from 10 can only sit at 10 or 11. The test does
  // not rely on which output landed in which action.
  for (const auto* found : {&*bob, &*alice}) {
    const auto& n = (*found)[0];
    EXPECT_GE(n.position, 10u);
    EXPECT_LE(n.position, 11u);
  }
  EXPECT_EQ((*bob)[0].nullifier, s.acc.bob.nullifier((*bob)[0].note).to_bytes());
  const auto effects = read_btc_spend_effects(s.without_rights).value();
  // Subtracting the first position gives the action index: a note at position 11 must match
  // commitment 1 of the spend.
  EXPECT_EQ(effects.note_commitments[(*bob)[0].position - 10], tesmara::tesmara_note_cmx((*bob)[0].note).to_bytes());

  // The deposit of the spend with rights became bob's note; a stranger finds nothing.
  EXPECT_EQ(values_of(*token_notes_for_secret(s.acc.bob_key, s.with_rights, 0)), std::vector<std::uint64_t>{5'000});
  std::array<std::uint8_t, 32> stranger{};
  stranger.fill(0x77);
  auto none = token_notes_for_secret(stranger, s.with_rights, 0);
  // A key that owns nothing in the spend gets a successful, empty result, not an error.
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST(TokenNotes, Refusals) {
  const auto& s = spends();
  // Two actions from the last position run past the tree.
  EXPECT_EQ(token_notes_for_secret(s.acc.bob_key, s.without_rights, 0xFFFFFFFF).error().message(), "out-of-range token note position");
  // From 0xFFFFFFFE the two actions take 0xFFFFFFFE and 0xFFFFFFFF, the last leaf of a depth-32
  // tree. Starting one later would need position 2^32.
  EXPECT_TRUE(token_notes_for_secret(s.acc.bob_key, s.without_rights, 0xFFFFFFFE).ok());
  EXPECT_EQ(token_notes_for_secret(Bytes(31, 1), s.without_rights, 0).error().message(),
            "expected a 32-byte token key or a 64-byte bRelm Wallet seed");
  EXPECT_EQ(token_notes_for_secret(s.acc.bob_key, Bytes{kBtcRightsMarker}, 0).error().message(), "missing BTC right count");
  // The key's and the reader's own errors are kept whole, not flattened.
  EXPECT_EQ(token_notes_for_secret(Bytes(31, 1), s.without_rights, 0).error().debug(), "Key(WrongLength)");
  EXPECT_EQ(token_notes_for_secret(s.acc.bob_key, Bytes{kBtcRightsMarker}, 0).error().debug(), "Spend(MissingRightCount)");

  // The base-field modulus is the smallest noncanonical commitment.
  const Bytes32 modulus = {0x01, 0x00, 0x00, 0x00, 0xed, 0x30, 0x2d, 0x99, 0x1b, 0xf9, 0x4c, 0x09, 0xfc, 0x98, 0x46, 0x22,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
  EXPECT_EQ(decode_token_note_commitment(modulus).error().message(), "invalid note commitment");
  Bytes32 below = modulus;
  // The bytes are little-endian, so lowering byte 0 from 1 to 0 gives the modulus minus one, the
  // largest canonical value.
  below[0] = 0x00;
  EXPECT_TRUE(decode_token_note_commitment(below).ok());
}

TEST(TokenBundleBuilder, ActionCountsAndRefusals) {
  const auto& acc = spends().acc;
  const auto funded = test::fund(acc, 1'000, 11);
  auto bob_funded = test::fund(acc, 1'000, 12);
  // A note of alice's recorded with bob's nullifier key.
  TokenNoteRecord foreign = bob_funded.record;
  // fund() makes every note for alice, so only the recorded nullifier is wrong here, and the
  // mismatch check must catch it.
  foreign.nullifier = acc.bob.nullifier(foreign.note).to_bytes();
  test::MemoryTokenTree full = funded.tree;
  // Only the reported size changes. It leaves one free leaf, too few for the two actions the
  // bundle needs.
  full.size_override = (std::uint64_t{1} << 32) - 1;
  Receiver invalid{};  // transmission key of 32 zero bytes: the identity
  const TokenOutput one_out[] = {{acc.bob_receiver, 1'000}};
  // Receiver and amounts are valid, so only the number of outputs can cause the refusal.
  const std::vector<TokenOutput> nine(9, TokenOutput{acc.bob_receiver, 1});
  const TokenNoteRecord mine[] = {funded.record};
  const TokenNoteRecord twice[] = {funded.record, funded.record};
  const TokenNoteRecord other[] = {foreign};

  // One spend and one output: two actions.
  auto plan = build_token_bundle(acc.alice_key, funded.tree, mine, one_out, {});
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->action_count, 2u);
  // 1,000 spent minus 1,000 paid out leaves a balance of 0.
  EXPECT_EQ(*plan->builder.value_balance(), 0);
  // Nothing to do, but a bundle required: two actions as well.
  auto forced = build_token_bundle(acc.alice_key, funded.tree, {}, {}, TokenBundleType{false, true});
  ASSERT_TRUE(forced.ok()) << forced.error().message();
  EXPECT_EQ(forced->action_count, 2u);

  // A coinbase bundle has exactly one action per output.
  auto coinbase = build_token_bundle(acc.alice_key, funded.tree, {}, one_out, TokenBundleType{true, false});
  ASSERT_TRUE(coinbase.ok()) << coinbase.error().message();
  EXPECT_EQ(coinbase->action_count, 1u);
  EXPECT_TRUE(coinbase->builder.kind().is_coinbase());

  struct Case {
    const char* name;
    const test::MemoryTokenTree* tree;
    std::span<const TokenNoteRecord> spends;
    std::span<const TokenOutput> outputs;
    TokenBundleType type;
    std::string message;
  };
  // Zero and the cap plus one lie just outside the accepted output values.
  const TokenOutput zero[] = {{acc.bob_receiver, 0}};
  const TokenOutput above[] = {{acc.bob_receiver, static_cast<std::uint64_t>(kMaxBtcAmount) + 1}};
  const TokenOutput bad_receiver[] = {{invalid, 1}};
  const Case cases[] = {
      {"coinbase with a spend", &funded.tree, mine, one_out, {true, false}, "Coinbase bundles have spends disabled, so num_spends must be zero"},
      {"nine outputs", &funded.tree, {}, nine, {}, "invalid token action count or tree capacity"},
      {"nothing and no bundle required", &funded.tree, {}, {}, {}, "invalid token action count or tree capacity"},
      {"a full tree", &full, {}, one_out, {}, "invalid token action count or tree capacity"},
      {"one note twice", &funded.tree, twice, one_out, {}, "token note mismatch or duplicate spend"},
      {"another key's nullifier", &bob_funded.tree, other, one_out, {}, "token note mismatch or duplicate spend"},
      {"output of zero", &funded.tree, {}, zero, {}, "invalid private token output value"},
      {"output above the supply", &funded.tree, {}, above, {}, "invalid private token output value"},
      {"receiver not a point", &funded.tree, {}, bad_receiver, {}, "invalid private token receiver"},
  };
  // Each case breaks one rule and keeps its other inputs valid, so the expected message identifies
  // the check that fired.
  for (const Case& c : cases) {
    auto r = build_token_bundle(acc.alice_key, *c.tree, c.spends, c.outputs, c.type);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // A spend whose position the tree cannot give a path for.
  test::MemoryTokenTree missing;
  // The note and its nullifier match, so planning gets as far as asking for a path. The tree has
  // no leaves, so position 0 is already past its end and path() returns MissingWitness, which must
  // arrive wrapped in the Tree error with its own text intact.
  const auto no_path = build_token_bundle(acc.alice_key, missing, mine, one_out, {});
  ASSERT_FALSE(no_path.ok());
  ASSERT_TRUE(no_path.error().is<token_bundle_error::Tree>());
  EXPECT_TRUE(no_path.error().get_if<token_bundle_error::Tree>()->error.is<witness_tree_error::MissingWitness>());
  EXPECT_EQ(no_path.error().message(), "missing wallet witness");
  EXPECT_EQ(no_path.error().debug(), "Tree(MissingWitness)");
  // 33 bytes is neither of the two accepted key lengths; the other inputs are those of the first,
  // successful plan.
  EXPECT_EQ(build_token_bundle(Bytes(33, 0), funded.tree, mine, one_out, {}).error().message(),
            "expected a 32-byte token key or a 64-byte bRelm Wallet seed");
}

}  // namespace
}  // namespace brelm_token_primitives
