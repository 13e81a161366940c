/*
 * Builds action bundles from seeded randomness and checks their layout, value balance, encryption,
 * proofs and signatures. The usual path is to create a builder with a kind, version, flags and
 * anchor, add spends and outputs, and then build, which consumes the builder and yields a bundle
 * with a map from request order to action position. Proving comes next and signing last. Real
 * spends need the anchor that belongs to their Merkle path, so tests that spend a note pass on the
 * anchor returned by place_note. Outputs are mostly checked by decrypting them again, with the
 * recipient's viewing key or the sender's outgoing key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tesmara_test_support/builder_support.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/padding.hpp"

namespace tesmara {
namespace {

using test::place_note;
using test::SeededRandom;
using test::TestWallet;

using test::kTesV1;
using test::kTesV3;
constexpr BundleVersion kHarV3 = BundleVersion::harvenel_v3();

// Sets the first byte and leaves the rest zero, which is enough to tell the memos of one test
// apart.
Memo memo_of(std::uint8_t b) {
  Memo m{};
  m[0] = b;
  return m;
}

// With cross-address transfers on, the count is the larger of spends and outputs, raised to a
// minimum of two by default: 3 spends and 1 output give 3, while 1 and 1 give 2. With them off the
// two numbers are added, because a requested spend and a requested output cannot share an action:
// 2 and 1 give 3. An empty transactional request gives 0 unless the first argument of the kind is
// true, and then at least 1.
TEST(RequiredActionCount, Table) {
  const Flags all{true, true, true};
  const Flags no_cross{true, true, false};
  struct Case {
    BundleKind kind;
    Flags flags;
    std::size_t s, o;
    std::size_t count;
    // Null marks a row that must succeed; in a failing row the count is not read.
    const char* error;
  } cases[] = {
      {BundleKind::transactional(), all, 0, 0, 0, nullptr},
      {BundleKind::transactional(true), all, 0, 0, 2, nullptr},
      {BundleKind::transactional(true, 0), all, 0, 0, 1, nullptr},
      {BundleKind::transactional(), all, 1, 1, 2, nullptr},
      {BundleKind::transactional(false, 4), all, 1, 1, 4, nullptr},
      {BundleKind::transactional(), all, 3, 1, 3, nullptr},
      {BundleKind::transactional(false, 0), all, 1, 0, 1, nullptr},
      {BundleKind::transactional(), no_cross, 2, 1, 3, nullptr},
      {BundleKind::transactional(), no_cross, 1, 0, 2, nullptr},
      {BundleKind::coinbase(), Flags{false, true, true}, 0, 3, 3, nullptr},
      {BundleKind::coinbase(), Flags{false, true, true}, 0, 0, 0, nullptr},
      {BundleKind::coinbase(), Flags{false, true, true}, 1, 0, 0,
       "Coinbase bundles have spends disabled, so num_spends must be zero"},
      {BundleKind::transactional(), Flags{false, true, true}, 1, 0, 0, "Spends are disabled, so num_spends must be zero"},
      {BundleKind::transactional(), Flags{true, false, true}, 0, 1, 0,
       "Outputs are disabled, so num_outputs must be zero"},
      {BundleKind::transactional(), no_cross, SIZE_MAX, 1, 0, "num_spends + num_outputs overflowed"},
  };
  for (const auto& c : cases) {
    auto r = required_action_count(c.kind, c.flags, c.s, c.o);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.s << "/" << c.o;
      // Compares the characters, since both sides are C strings and their pointers need not be
      // equal.
      EXPECT_STREQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), c.count) << c.s << "/" << c.o;
    }
  }
}

// A version that implies the cross-address setting refuses the opposite one: kTesV3 cannot have it
// on and kTesV1 cannot have it off. The coinbase row uses flags that kTesV1 can carry, so its
// refusal comes from the bundle kind and not from the encoding.
TEST(ActionBundleBuilder, ConstructorRejectsFlagsTheVersionCannotCarry) {
  const Anchor a = tesmara_empty_root_32();
  struct Case {
    BundleKind kind;
    BundleVersion v;
    Flags f;
    ActionBuildError e;
  } cases[] = {
      {BundleKind::transactional(), kTesV3, Flags{true, true, true}, ActionBuildError::UnrepresentableFlags},
      {BundleKind::transactional(), kTesV1, Flags{true, true, false}, ActionBuildError::UnrepresentableFlags},
      {BundleKind::transactional(), BundleVersion{ValuePool::Harvenel, ProtocolVersion::V2}, Flags{true, true, true},
       ActionBuildError::UnrepresentableFlags},
      {BundleKind::coinbase(), kTesV1, Flags{true, true, true}, ActionBuildError::CoinbaseSpendsEnabled},
  };
  for (const auto& c : cases) {
    auto b = ActionBundleBuilder::create(c.kind, c.v, c.f, a);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), c.e);
  }
  // This version stores the cross-address flag itself, so switching it off is accepted, here
  // together with disabled outputs.
  EXPECT_TRUE(ActionBundleBuilder::create(BundleKind::transactional(), kHarV3, Flags{true, false, false}, a).ok());
}

// The rule table of flags per pool and protocol version, as built bundles carry it: the flags byte,
// the circuit version of every witness and the cross-address input of every instance.
TEST(ActionBundleBuilder, FlagsPerPoolAndVersion) {
  SeededRandom rng(12);
  struct Case {
    BundleVersion v;
    Flags f;
    std::uint8_t byte;
  } cases[] = {
      {kTesV1, Flags{true, true, true}, 0x03},
      {BundleVersion::tesmara(ProtocolVersion::V2), Flags{true, true, true}, 0x03},
      {kTesV3, Flags{true, true, false}, 0x03},
      {kHarV3, Flags{true, true, true}, 0x07},
      {kHarV3, Flags{true, true, false}, 0x03},
      {kHarV3, Flags{true, false, true}, 0x05},
      {kHarV3, Flags{true, false, false}, 0x01},
  };
  for (const auto& c : cases) {
    // The true argument asks for a bundle even without requests, so padding alone fills two
    // actions and no row needs a note.
    auto b = ActionBundleBuilder::create(BundleKind::transactional(true), c.v, c.f, tesmara_empty_root_32()).value();
    auto built = std::move(b).build(rng).value();
    ASSERT_TRUE(built.has_value());
    const auto& bundle = built->bundle;
    // Spends count 1, outputs 2 and cross-address 4, so spends with cross-address give 0x05. For
    // the Tesmara pool the last bit is not written: V1 with the flag on and V3 with it off both
    // give 0x03.
    EXPECT_EQ(bundle.flags_byte(), c.byte);
    EXPECT_EQ(bundle.actions().size(), 2u);
    // The witnesses carry the number of the protocol version, and the public instance below
    // carries the negated cross-address flag. The two must agree with the bundle, since the byte
    // alone does not tell these versions apart.
    for (const auto& w : bundle.authorization().circuits)
      EXPECT_EQ(w.circuit_version, static_cast<std::uint8_t>(c.v.protocol_version));
    for (const auto& a : bundle.actions())
      EXPECT_EQ(action_instance(a, bundle.flags(), bundle.anchor()).disable_cross_address, !c.f.cross_address_enabled);
  }
}

// The layout: action counts, where each request went, and that every output opens for its recipient.
TEST(ActionBundleBuilder, PadsShufflesAndMapsEveryRequest) {
  SeededRandom rng(1);
  TestWallet alice(rng), bob(rng);
  // One note serves all rows, because a row spends it at most once and builds its own bundle.
  const auto p1 = place_note(alice.address, 5000, NoteVersion::V1, rng);
  struct Case {
    BundleKind kind;
    std::size_t spends, payments;
    std::optional<std::size_t> actions;  // none: nothing built
  } cases[] = {
      {BundleKind::transactional(), 1, 1, 2},        {BundleKind::transactional(false, 4), 1, 1, 4},
      {BundleKind::transactional(), 0, 0, std::nullopt}, {BundleKind::transactional(true), 0, 0, 2},
      {BundleKind::transactional(), 1, 3, 3},
  };
  for (const auto& c : cases) {
    auto b = ActionBundleBuilder::create(c.kind, kTesV1, test::all_flags(kTesV1), p1.anchor).value();
    for (std::size_t i = 0; i < c.spends; ++i) ASSERT_TRUE(b.add_spend(alice.fvk, p1.note, p1.path).ok());
    for (std::size_t i = 0; i < c.payments; ++i)
      ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{100 + i}, memo_of(static_cast<std::uint8_t>(i))).ok());
    // Asked before build, which takes the builder away. The forecast has to match the number of
    // actions built, with 0 standing for no bundle.
    ASSERT_EQ(b.num_actions().value(), c.actions.value_or(0));
    auto built = std::move(b).build(rng);
    ASSERT_TRUE(built.ok()) << to_string(built.error());
    // Having nothing to build is a success with an empty optional, not an error.
    if (!c.actions) {
      EXPECT_FALSE(built.value().has_value());
      continue;
    }
    const auto& bundle = built.value()->bundle;
    const auto& map = built.value()->index_map;
    ASSERT_EQ(bundle.actions().size(), *c.actions);
    EXPECT_EQ(bundle.authorization().circuits.size(), *c.actions);
    // Payments are worth 100, 101, 102 and so on, so three of them sum to 300 + 3 = 303 and the
    // balance is 5000 - 303 = 4697. With no payments the unsigned c.payments - 1 wraps around, but
    // it is multiplied by zero.
    EXPECT_EQ(bundle.value_balance(), static_cast<std::int64_t>(5000 * c.spends) -
                                          static_cast<std::int64_t>(c.payments * 100 + c.payments * (c.payments - 1) / 2));
    ASSERT_EQ(map.spend_actions.size(), c.spends);
    ASSERT_EQ(map.output_actions.size(), c.payments);
    // Actions are shuffled, so a request has to be looked up through the map. The nullifier proves
    // that the mapped action really spends this note.
    for (std::size_t i = 0; i < c.spends; ++i)
      EXPECT_EQ(bundle.actions()[map.spend_actions[i]].nf, alice.fvk.nullifier(p1.note));
    // Value 100 + j and memo byte j are different for each payment, so a map that swapped two
    // payments would fail here.
    for (std::size_t j = 0; j < c.payments; ++j) {
      const auto& a = bundle.actions()[map.output_actions[j]];
      auto dec = try_note_decryption(NoteVersion::V1, bob.fvk.ivk(), action_output_view(a));
      ASSERT_TRUE(dec.has_value());
      EXPECT_EQ(dec->note.value.inner(), 100 + j);
      EXPECT_EQ(dec->memo, memo_of(static_cast<std::uint8_t>(j)));
      EXPECT_EQ(dec->note.rho, Rho::from_nullifier(a.nf));  // rho of a new note is its action's nf
    }
    // Only dummy spends carry their own key; the real spend's ak is the wallet's.
    std::size_t dummies = 0;
    // Adds 0 or 1 per action. Four actions with one real spend must show three dummy keys.
    for (const auto& a : bundle.actions()) dummies += a.authorization.dummy_key.has_value();
    EXPECT_EQ(dummies, *c.actions - c.spends);
  }
}

TEST(ActionBundleBuilder, CoinbaseHasExactlyOneActionPerOutput) {
  SeededRandom rng(2);
  TestWallet miner(rng);
  // Zero outputs must yield no bundle, and three outputs exactly three actions, with no padding
  // added.
  for (std::size_t outputs : {0u, 3u}) {
    auto b = ActionBundleBuilder::create(BundleKind::coinbase(), kTesV1, Flags{false, true, true},
                                         tesmara_empty_root_32()).value();
    for (std::size_t i = 0; i < outputs; ++i)
      ASSERT_TRUE(b.add_output(OutgoingViewingKey(Bytes32{}), miner.address, NoteValue{10}, Memo{}).ok());
    auto built = std::move(b).build(rng).value();
    if (outputs == 0) {
      EXPECT_FALSE(built.has_value());
      continue;
    }
    ASSERT_EQ(built->bundle.actions().size(), outputs);
    // Nothing is spent, so the balance is minus the sum of the outputs: 3 times 10.
    EXPECT_EQ(built->bundle.value_balance(), -30);
    for (const auto& a : built->bundle.actions()) {
      EXPECT_TRUE(a.authorization.dummy_key.has_value());
      // Uses the outgoing key that was given to add_output, so the sender's side can read the
      // output without the miner's viewing key.
      auto rec = try_output_recovery_with_ovk(NoteVersion::V1, OutgoingViewingKey(Bytes32{}), action_output_view(a));
      ASSERT_TRUE(rec.has_value());
      EXPECT_EQ(rec->note.value.inner(), 10u);
    }
  }
}

// Harvenel notes carry lead byte 0x03: the Harvenel domain opens them, the Tesmara domain does not.
TEST(ActionBundleBuilder, HarvenelCoinbaseOutputsOpenOnlyInTheirOwnDomain) {
  SeededRandom rng(10);
  TestWallet miner(rng);
  auto b = ActionBundleBuilder::create(BundleKind::coinbase(), kHarV3, Flags{false, true, true},
                                       tesmara_empty_root_32()).value();
  ASSERT_TRUE(b.add_output(OutgoingViewingKey(Bytes32{}), miner.address, NoteValue{77}, memo_of(0xF6)).ok());
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  // Outputs (2) plus cross-address (4); the spend bit stays clear in a coinbase bundle.
  EXPECT_EQ(built->bundle.flags_byte(), 0x06);
  const auto view = action_output_view(built->bundle.actions()[0]);
  const OutgoingViewingKey zero(Bytes32{});
  // The same view is opened by outgoing key and by incoming key, once under each note version.
  // Since only the version changes, a failure under V1 can come from nothing but the domain.
  auto rec = try_output_recovery_with_ovk(NoteVersion::V2, zero, view);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->note.version, NoteVersion::V2);
  EXPECT_EQ(rec->memo[0], 0xF6);
  EXPECT_FALSE(try_output_recovery_with_ovk(NoteVersion::V1, zero, view).has_value());
  EXPECT_TRUE(try_note_decryption(NoteVersion::V2, miner.fvk.ivk(), view).has_value());
  EXPECT_FALSE(try_note_decryption(NoteVersion::V1, miner.fvk.ivk(), view).has_value());
}

// Opening reads transaction bytes: any change to an action's fields fails cleanly, whichever field
// (non-canonical nf or cmx, off-curve epk or cv_net, ciphertext bytes).
TEST(ActionOutputOpening, MutatedActionFieldsNeverOpenAndNeverCrash) {
  SeededRandom rng(11);
  TestWallet miner(rng);
  auto b = ActionBundleBuilder::create(BundleKind::coinbase(), kTesV1, Flags{false, true, true},
                                       tesmara_empty_root_32()).value();
  ASSERT_TRUE(b.add_output(OutgoingViewingKey(Bytes32{}), miner.address, NoteValue{5}, Memo{}).ok());
  const auto built = std::move(b).build(rng).value();
  // Refers into built, which therefore has to stay alive until the fields are copied.
  const auto& a = built->bundle.actions()[0];
  // A changeable copy of the action's bytes, so that one field can be damaged while the others
  // stay valid.
  struct Fields {
    Bytes32 nf, cmx, epk, cv;
    EncCiphertext enc;
    OutCiphertext out;
  };
  const Fields good{a.nf.to_bytes(), a.cmx.to_bytes(), a.encrypted_note.epk_bytes, a.cv_net.to_bytes(),
                    a.encrypted_note.enc_ciphertext, a.encrypted_note.out_ciphertext};
  // The view takes cv last, after the ciphertexts, whereas Fields holds it before them.
  auto view_of = [](const Fields& f) { return ActionOutputView{f.nf, f.cmx, f.epk, f.enc, f.out, f.cv}; };
  const OutgoingViewingKey zero(Bytes32{});
  // The undamaged action must open first, or the failures below would prove nothing.
  ASSERT_TRUE(try_output_recovery_with_ovk(NoteVersion::V1, zero, view_of(good)));
  // A fixed seed makes the same damage come back on each run, so a failing round can be repeated.
  std::mt19937_64 g(3);
  // Six fields take turns, which gives each of them 50 of the 300 rounds.
  for (int round = 0; round < 300; ++round) {
    Fields f = good;
    const int field = round % 6;
    std::uint8_t* p = field == 0 ? f.nf.data() : field == 1 ? f.cmx.data() : field == 2 ? f.epk.data()
                      : field == 3 ? f.cv.data() : field == 4 ? f.enc.data() : f.out.data();
    // The four leading fields are 32 bytes long; the two ciphertexts bring their own size, so
    // flips can land anywhere in them.
    const std::size_t len = field == 4 ? f.enc.size() : field == 5 ? f.out.size() : 32;
    // XOR with a single set bit always changes the byte, so no round tests an unchanged action.
    // The right side is evaluated before the index, which keeps the order of the two draws fixed.
    p[g() % len] ^= static_cast<std::uint8_t>(1u << (g() % 8));
    // Every fifth round also sets the first 32 bytes to 0xFF, which replaces the whole field when
    // it is a 32-byte one. As 5 and 6 share no factor, this reaches each field ten times in 300
    // rounds.
    if (round % 5 == 0) std::fill(p, p + 32, 0xFF);
    // Recovery with the outgoing key depends on all six fields, so damage to one of them is enough
    // to stop it.
    EXPECT_FALSE(try_output_recovery_with_ovk(NoteVersion::V1, zero, view_of(f))) << "field " << field;
    // Trial decryption reads neither cv_net nor the out ciphertext.
    const bool read_by_ivk = field != 3 && field != 5;
    // Expects success exactly for fields 3 and 5, the two that this route does not look at.
    EXPECT_EQ(try_note_decryption(NoteVersion::V1, miner.fvk.ivk(), view_of(f)).has_value(), !read_by_ivk)
        << "field " << field;
  }
}

// With cross-address transfers disabled every action spends from and pays to one receiver.
TEST(ActionBundleBuilder, CrossAddressDisabledPairsEachNoteWithItsOwnAddress) {
  SeededRandom rng(3);
  TestWallet alice(rng);
  const auto p1 = place_note(alice.address, 700, NoteVersion::V1, rng);
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), kTesV3, test::all_flags(kTesV3), p1.anchor).value();
  ASSERT_TRUE(b.add_spend(alice.fvk, p1.note, p1.path).ok());
  // The change goes to the wallet's internal address and must name the viewing key that owns it,
  // which is how the builder tells change from a payment.
  ASSERT_TRUE(b.add_change_output(alice.fvk, OutgoingViewingKey(Bytes32{}), alice.internal, NoteValue{600}, Memo{}).ok());
  // 700 spent minus 600 returned as change.
  EXPECT_EQ(b.value_balance().value(), 100);
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  const auto& bundle = built->bundle;
  // The spend and the change cannot share an action here, so 1 + 1 gives two, and each is
  // completed by a zero-value counterpart at the same address.
  ASSERT_EQ(bundle.actions().size(), 2u);
  EXPECT_FALSE(bundle.flags().cross_address_enabled);
  // The spend's action pays zero to the spent note's own address, with a random note ciphertext.
  const auto& spend_action = bundle.actions()[built->index_map.spend_actions[0]];
  EXPECT_FALSE(try_note_decryption(NoteVersion::V1, alice.fvk.ivk(), action_output_view(spend_action)).has_value());
  EXPECT_FALSE(spend_action.authorization.dummy_key.has_value());
  // The change action opens with the internal key and is paired with a key-less zero-value spend.
  const auto& change_action = bundle.actions()[built->index_map.output_actions[0]];
  auto dec = try_note_decryption(NoteVersion::V1, alice.fvk.scoped_ivk(TesmaraKeyScope::Internal),
                                 action_output_view(change_action));
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(dec->note.value.inner(), 600u);
  // The paired spend has no throwaway key of its own. Its ak is the wallet's, so the wallet has to
  // sign this action as well as the one with the real spend.
  EXPECT_FALSE(change_action.authorization.dummy_key.has_value());
  EXPECT_EQ(change_action.authorization.parts.ak, alice.fvk.ak());
  // Looks at the witnesses because they hold both notes of an action in the clear, which the
  // finished action does not.
  for (const auto& w : bundle.authorization().circuits) {
    EXPECT_TRUE(tesmara_address_eq(w.spend.note.recipient, w.output_note.recipient));
    EXPECT_EQ(w.circuit_version, 2);
  }
}

TEST(ActionBundleBuilder, BuildErrorsInOrder) {
  SeededRandom rng(4);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 1000, NoteVersion::V1, rng);
  // Sits in a tree of its own, so its anchor differs from that of p. The anchor check further down
  // relies on this.
  const auto huge = place_note(alice.address, UINT64_MAX, NoteVersion::V1, rng);
  // Unwraps the result at once, so the flags given must be valid for the version; the errors under
  // test come from later steps.
  auto builder = [&](BundleVersion v, Flags f, std::optional<Anchor> a) {
    return ActionBundleBuilder::create(BundleKind::transactional(), v, f, a).value();
  };
  {  // a deferred anchor needs the PCDT form
    auto b = builder(kTesV1, test::all_flags(kTesV1), std::nullopt);
    // The spend is accepted without a Merkle path. The missing anchor is noticed only when build
    // runs.
    ASSERT_TRUE(b.add_spend_unwitnessed(alice.fvk, p.note).ok());
    EXPECT_EQ(std::move(b).build(rng).error(), ActionBuildError::AnchorRequired);
  }
  {  // payments are refused when cross-address transfers are disabled, even beside change; change is not
    auto b = builder(kTesV3, test::all_flags(kTesV3), p.anchor);
    // Added first to show that change already in the builder does not open the way for a payment.
    ASSERT_TRUE(b.add_change_output(alice.fvk, std::nullopt, alice.address, NoteValue{1}, Memo{}).ok());
    auto refused = b.add_output(std::nullopt, bob.address, NoteValue{1}, Memo{});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), OutputError::CrossAddressDisabled);
    EXPECT_EQ(to_string(refused.error()),
              "Cross-address transfers are disabled for this builder; use add_change_output for wallet-controlled "
              "change");
    ASSERT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
    auto built = std::move(b).build(rng);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.value()->index_map.output_actions.size(), 1u);  // the refused payment added nothing
  }
  {  // outputs without spends and without cross-address transfers cannot be padded
    // Creating the builder and adding the change both succeed; the conflict shows only at build.
    // The single output needs a paired spend, and spends are switched off.
    auto b = builder(kHarV3, Flags{false, true, false}, p.anchor);
    ASSERT_TRUE(b.add_change_output(alice.fvk, std::nullopt, alice.address, NoteValue{1}, Memo{}).ok());
    EXPECT_EQ(std::move(b).build(rng).error(), ActionBuildError::BundleTypeNotSatisfiable);
  }
  {  // a Harvenel bundle carries version-3 notes only
    auto b = builder(kHarV3, test::all_flags(kHarV3), p.anchor);
    // The adder takes the wrong note version without complaint, and build is the step that refuses
    // it.
    ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{1}, Memo{}, NoteVersion::V1).ok());
    EXPECT_EQ(std::move(b).build(rng).error(), ActionBuildError::InvalidNoteVersion);
  }
  {  // 2^64 - 1 fits the value sum but not the amount range
    // Uses the anchor of the huge note's own tree, so that the spend is accepted and the failure
    // is left to the value sum.
    auto b = builder(kTesV1, test::all_flags(kTesV1), huge.anchor);
    ASSERT_TRUE(b.add_spend(alice.fvk, huge.note, huge.path).ok());
    ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{0}, Memo{}).ok());
    EXPECT_EQ(b.value_balance().error(), ActionBuildError::ValueSum);
    EXPECT_EQ(std::move(b).build(rng).error(), ActionBuildError::ValueSum);
  }
  // The adders' own refusals.
  auto b = builder(kTesV1, test::all_flags(kTesV1), p.anchor);
  // The path and anchor are right and only the key is wrong, which isolates the ownership check.
  EXPECT_EQ(to_string(b.add_spend(bob.fvk, p.note, p.path).error()), "FullViewingKey does not correspond to the given note");
  // Here the key owns the note, but the path leads to another root than the builder's anchor.
  EXPECT_EQ(to_string(b.add_spend(alice.fvk, huge.note, huge.path).error()), "All anchors must be equal.");
  EXPECT_EQ(to_string(b.add_change_output(bob.fvk, std::nullopt, alice.address, NoteValue{1}, Memo{}).error()),
            "FullViewingKey does not correspond to the given change address");
  auto cb = ActionBundleBuilder::create(BundleKind::coinbase(), kTesV1, Flags{false, true, true}, p.anchor).value();
  // The note, key and path are valid together, so the disabled spend flag is the one reason left
  // to refuse.
  EXPECT_EQ(to_string(cb.add_spend(alice.fvk, p.note, p.path).error()), "Spends are not enabled for this builder");
  auto no_out = builder(kHarV3, Flags{true, false, true}, p.anchor);
  EXPECT_EQ(no_out.add_output(std::nullopt, bob.address, NoteValue{1}, Memo{}).error(), OutputError::OutputsDisabled);
  EXPECT_EQ(action_build_error_debug(ActionBuildError::BundleTypeNotSatisfiable), "BundleTypeNotSatisfiable");
  // A detail text, when given, is put in parentheses after the error name.
  EXPECT_EQ(action_build_error_debug(ActionBuildError::Proof, "Synthesis"), "Proof(Synthesis)");
}

// A zero-value spend passes the anchor check whatever its path.
TEST(ActionBundleBuilder, ZeroValueSpendMatchesAnyAnchor) {
  SeededRandom rng(5);
  TestWallet alice(rng);
  auto zero = place_note(alice.address, 0, NoteVersion::V1, rng);
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), kTesV1, test::all_flags(kTesV1),
                                       tesmara_empty_root_32()).value();
  // The path is random and does not lead to the empty root used as anchor. A note with value would
  // be refused here with the anchor error.
  EXPECT_TRUE(b.add_spend(alice.fvk, zero.note, tesmara_merkle_path_dummy(rng)).ok());
}

// Proving through a prover, then signing: spend signatures verify under rk and the binding
// signature under the bundle's binding verification key, for a non-zero value balance.
TEST(ActionBundleBuilder, ProvesSignsAndTheBindingSignatureChecks) {
  SeededRandom rng(6);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 1000, NoteVersion::V1, rng);
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), kTesV1, test::all_flags(kTesV1), p.anchor).value();
  ASSERT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_output(alice.fvk.ovk(TesmaraKeyScope::External), bob.address, NoteValue{700}, Memo{}).ok());
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->bundle.value_balance(), 300);

  // The sender can read its own payment back.
  const auto& pay = built->bundle.actions()[built->index_map.output_actions[0]];
  auto rec = try_output_recovery_with_ovk(NoteVersion::V1, alice.fvk.ovk(TesmaraKeyScope::External), action_output_view(pay));
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->note.value.inner(), 700u);
  EXPECT_FALSE(try_output_recovery_with_ovk(NoteVersion::V1, OutgoingViewingKey(Bytes32{}), action_output_view(pay)));
  EXPECT_FALSE(try_note_decryption(NoteVersion::V2, bob.fvk.ivk(), action_output_view(pay)));  // wrong lead byte

  // The prover's failure comes back as a proof error. The bundle is passed without a move and is
  // proved again on the next line.
  EXPECT_EQ(prove_actions(built->bundle, test::FakeProver(1), rng).error().debug(), "Proof(Synthesis)");
  auto proven = prove_actions(built->bundle, test::FakeProver(0), rng);
  ASSERT_TRUE(proven.ok());
  const Bytes32 sighash = test::bytes_of(0x5A);
  // Without keys the real spend stays unsigned, and signing fails as a whole instead of returning
  // a partly signed bundle.
  EXPECT_EQ(sign_bundle(proven.value(), rng, sighash, {}).error(), ActionBuildError::MissingSignatures);
  // The order of the keys does not matter, and a key that fits no spend, here bob's, does no harm.
  const SpendAuthorizingKey keys[] = {bob.ask(), alice.ask()};
  auto authorized = sign_bundle(proven.value(), rng, sighash, keys);
  ASSERT_TRUE(authorized.ok());
  const auto& ab = authorized.value();
  // Covers the padding action too, whose spend is signed with its dummy key and not with a key
  // from the list.
  for (const auto& a : ab.actions()) EXPECT_TRUE(a.rk.verify(sighash, a.authorization).ok());
  const auto bvk = binding_verification_key(ab);
  EXPECT_TRUE(bvk.verify(sighash, ab.authorization().binding_signature).ok());
  // The same signature under another hash must fail, which shows that the hash is really bound in.
  EXPECT_FALSE(bvk.verify(test::bytes_of(0x5B), ab.authorization().binding_signature).ok());
  // The binding key of another value balance does not match.
  auto tampered = Bundle<Authorized>::from_parts(ab.actions(), ab.flags(), 301, ab.anchor(), ab.authorization(),
                                                 ab.bundle_version());
  EXPECT_FALSE(binding_verification_key(*tampered).verify(sighash, ab.authorization().binding_signature).ok());
}

// Two builds of one plan share nf and cv_net and nothing random.
TEST(BuildAction, SamePlanSameNullifierAndCommitmentFreshRandomness) {
  SeededRandom rng(7);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 50, NoteVersion::V1, rng);
  // Both builds get the same trapdoor, since a fresh one would change cv_net.
  const ValueCommitTrapdoor rcv(tesmara_scalar_random(rng));
  // Makes a new plan on each call, because a plan is handed over to build_action.
  auto plan = [&] {
    return ActionPlan{PendingSpend{p.path, p.note, alice.fvk, TesmaraKeyScope::External, std::nullopt},
                      PendingOutput{Memo{}, bob.address, NoteValue{20}, std::nullopt, NoteVersion::V1, false}, rcv};
  };
  const BuiltAction a = build_action(plan(), rng, ProtocolVersion::InsecureV1);
  const BuiltAction b = build_action(plan(), rng, ProtocolVersion::InsecureV1);
  EXPECT_EQ(a.action.nf, b.action.nf);
  EXPECT_EQ(a.action.cv_net, b.action.cv_net);
  EXPECT_FALSE(a.action.rk == b.action.rk);
  EXPECT_NE(a.action.cmx, b.action.cmx);
  EXPECT_NE(a.action.encrypted_note, b.action.encrypted_note);
  // The net value is 50 - 20 = 30, and the commitment can be computed again from that number and
  // the trapdoor alone.
  EXPECT_EQ(a.action.cv_net, value_commitment_derive(ValueSum::from_i64(30), rcv));
  // No outgoing viewing key: nobody can recover the output.
  EXPECT_FALSE(try_output_recovery_with_ovk(NoteVersion::V1, alice.fvk.ovk(TesmaraKeyScope::External),
                                            action_output_view(a.action)));

  auto randomized = plan();
  // A random ciphertext cannot be opened by the recipient, so it is allowed for zero-value outputs
  // only; a value of 1 would be lost and causes a panic.
  randomized.output.value = NoteValue{1};
  randomized.output.randomized_ciphertext = true;
  EXPECT_THROW(build_action(std::move(randomized), rng, ProtocolVersion::InsecureV1), platform::Panic);
}

}  // namespace
}  // namespace tesmara

namespace tesmara {
namespace {

TEST(DiversifiedAddresses, IndexesAndScopes) {
  test::SeededRandom rng(8);
  const test::TestWallet w(rng);
  // The index is stored with its lowest byte first, followed by seven zero bytes to fill eleven.
  EXPECT_EQ(diversifier_index_from_u32(0x04030201).bytes,
            (std::array<std::uint8_t, 11>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0}));
  const auto a0 = tesmara_fvk_address_at(w.fvk, 0, TesmaraKeyScope::External);
  const auto amax = tesmara_fvk_address_at(w.fvk, 0xFFFFFFFF, TesmaraKeyScope::External);
  EXPECT_NE(a0.diversifier(), amax.diversifier());
  // The wallet's own address is the external one at index 0.
  EXPECT_EQ(a0.to_raw_bytes(), w.address.to_raw_bytes());
  EXPECT_EQ(tesmara_fvk_address_at(w.fvk, 0xFFFFFFFF, TesmaraKeyScope::External).to_raw_bytes(), amax.to_raw_bytes());
  EXPECT_NE(tesmara_fvk_address_at(w.fvk, 0, TesmaraKeyScope::Internal).to_raw_bytes(), a0.to_raw_bytes());
  std::set<std::array<std::uint8_t, 11>> seen;
  // A set drops duplicates, so 64 entries mean that no two of the indexes share a diversifier.
  for (std::uint32_t j = 0; j < 64; ++j) seen.insert(tesmara_fvk_address_at(w.fvk, j, TesmaraKeyScope::External).diversifier().bytes);
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DummyNotes, ZeroValueToTheirOwnKeyAndPadding) {
  test::SeededRandom rng(9);
  const Rho rho = tesmara_rho_dummy(rng);
  const DummyNote d = dummy_note(rho, NoteVersion::V2, rng);
  EXPECT_EQ(d.note.value.inner(), 0u);
  EXPECT_EQ(d.note.rho, rho);
  EXPECT_EQ(d.note.version, NoteVersion::V2);
  // The note pays the address at index 0 of its own viewing key, and that key follows from the
  // returned spending key, so whoever holds the dummy can also sign for it.
  EXPECT_EQ(d.note.recipient.to_raw_bytes(), tesmara_fvk_address_at(d.fvk, 0, TesmaraKeyScope::External).to_raw_bytes());
  EXPECT_EQ(FullViewingKey::from_spending_key(d.sk), d.fvk);

  const test::TestWallet w(rng);
  const auto p = test::place_note(w.address, 9, NoteVersion::V1, rng);
  std::vector<PendingSpend> real{PendingSpend{p.path, p.note, w.fvk, TesmaraKeyScope::External, std::nullopt}};
  // A dummy count of zero adds nothing. The last argument is the first position number, so the one
  // real spend is numbered 5.
  auto same = pad_with_dummy_spends(real, 0, NoteVersion::V1, rng, 5);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].first, 5u);
  EXPECT_EQ(same[0].second.note.value.inner(), 9u);
  // Without a start number the positions begin at 0. The real spend comes first and two dummies
  // follow, three in total.
  auto padded = pad_with_dummy_spends(real, 2, NoteVersion::V1, rng);
  ASSERT_EQ(padded.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(padded[i].first, i);
  // Starts at 1 to skip the real spend. A dummy also carries a witness, so later steps can treat
  // it like a real one.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(padded[i].second.dummy_sk.has_value());
    EXPECT_TRUE(padded[i].second.witness.has_value());
    EXPECT_EQ(padded[i].second.note.value.inner(), 0u);
    EXPECT_EQ(padded[i].second.scope, TesmaraKeyScope::External);
  }
}

}  // namespace
}  // namespace tesmara
