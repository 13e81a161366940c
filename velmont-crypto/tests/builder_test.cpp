/*
 * Exercises the bundle builder from adding items to the finished descriptions. Adding checks
 * anchors and amounts and keeps a running balance; building pads with dummies, shuffles, draws
 * randomness from the caller's source and matches spends with keys. Seeded sources make the
 * results repeatable, so tests can compare whole bundles or count draws. The later tests call the
 * inner steps directly, first drawing randomness and then building a description, and check the
 * outputs by decrypting them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "velmont_crypto_test_support/builder_support.hpp"
#include "velmont_crypto/note_encryption.hpp"

using namespace builder_test;

namespace {

// Sorts a copy and compares each element with its index, which holds only if 0 to n - 1 each occur
// once. {2, 0, 1} passes; {0, 2, 2} fails at index 1, so duplicates are caught too. An empty list
// passes.
bool is_permutation_of_range(const std::vector<std::size_t>& v) {
  std::vector<std::size_t> s = v;
  std::sort(s.begin(), s.end());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != i) return false;
  return true;
}

TEST(VelmontBuilder, ErrorCodesNamesAndTexts) {
  struct Row {
    VelmontBuilderError e;
    std::uint8_t code;
    const char* name;
    const char* text;
  };
  // The numeric codes, names and texts are pinned one by one, so reordering the enum or rewording
  // a message shows up here.
  const Row rows[] = {
      {VelmontBuilderError::AnchorMismatch, 0, "AnchorMismatch", "Anchor mismatch (anchors for all spends must be equal)"},
      {VelmontBuilderError::BindingSig, 1, "BindingSig", "Failed to create bindingSig"},
      {VelmontBuilderError::DuplicateSignature, 2, "DuplicateSignature", "Signature valid for more than one input"},
      {VelmontBuilderError::InvalidAddress, 3, "InvalidAddress", "Invalid address"},
      {VelmontBuilderError::InvalidAmount, 4, "InvalidAmount", "Invalid amount"},
      {VelmontBuilderError::InvalidExternalSignature, 5, "InvalidExternalSignature", "External signature was invalid"},
      {VelmontBuilderError::MissingSignatures, 6, "MissingSignatures", "Required signatures were missing during build"},
      {VelmontBuilderError::MissingSpendingKey, 7, "MissingSpendingKey", "A required spending key was not provided"},
      {VelmontBuilderError::PcdtRequiresDrp212, 8, "PcdtRequiresDrp212",
       "PCDTs require that DRP 212 is enforced for outputs"},
      {VelmontBuilderError::SpendProof, 9, "SpendProof", "Failed to create Velmont spend proof"},
      {VelmontBuilderError::BundleTypeNotSatisfiable, 10, "BundleTypeNotSatisfiable",
       "Bundle structure did not conform to requested bundle type."},
      {VelmontBuilderError::WrongSpendingKey, 11, "WrongSpendingKey", "The wrong spending key was provided"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<std::uint8_t>(r.e), r.code);
    EXPECT_EQ(debug_name(r.e), r.name);
    EXPECT_EQ(to_message(r.e), r.text);
  }
  // Codes 0 to 2 decode and encode back to themselves; 3 is the first value that must be refused.
  for (std::uint8_t b = 0; b < 4; ++b) {
    auto t = BundleType::decode(b);
    ASSERT_EQ(t.has_value(), b < 3) << int(b);
    if (t) {
      EXPECT_EQ(t->encode(), b);
    }
  }
}

// Padding to at least one spend and two outputs, never for coinbase; metadata points at the real items.
TEST(VelmontBuilder, PaddingShapesAndPositions) {
  struct Case {
    BundleType type;
    std::size_t spends, outputs;
    std::optional<std::pair<std::size_t, std::size_t>> shape;  // none: no bundle
  };
  // Outputs are padded to two in an ordinary bundle, but a spend is added only when a bundle is
  // required: a single output alone gives 0 spends and 2 outputs. With nothing added,
  // ordinary(false) yields no bundle, while ordinary(true) yields one made of dummies. Coinbase
  // keeps exactly what was added.
  const Case cases[] = {
      {BundleType::ordinary(false), 0, 0, std::nullopt},
      {BundleType::ordinary(true), 0, 0, std::pair<std::size_t, std::size_t>{1, 2}},
      {BundleType::ordinary(false), 0, 1, std::pair<std::size_t, std::size_t>{0, 2}},
      {BundleType::ordinary(false), 1, 0, std::pair<std::size_t, std::size_t>{1, 2}},
      {BundleType::ordinary(false), 3, 3, std::pair<std::size_t, std::size_t>{3, 3}},
      {BundleType::coinbase(), 0, 3, std::pair<std::size_t, std::size_t>{0, 3}},
      {BundleType::coinbase(), 0, 0, std::nullopt},
  };
  Wallet w;
  const PaymentAddress to = default_address(wallet_key(9));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type.encode()) + " " + std::to_string(c.spends) + "/" + std::to_string(c.outputs));
    VelmontBuilder b(Drp212Enforcement::On, c.type, w.tree.anchor);
    for (std::size_t i = 0; i < c.spends; ++i) ASSERT_TRUE(b.add_spend(w.fvk(), w.tree.notes[i], w.tree.paths[i]).ok());
    for (std::size_t i = 0; i < c.outputs; ++i)
      ASSERT_TRUE(b.add_output(std::nullopt, to, NoteValue::from_raw(10 + i), memo_of(static_cast<std::uint8_t>(i))).ok());
    // Each shape gets its own fixed seed, for example 100 + 30 + 3 = 133 for three spends and
    // three outputs, so a failure can be repeated.
    SeededRng rng(100 + c.spends * 10 + c.outputs);
    // One key is enough for all the real spends, because every note belongs to the same wallet.
    auto r = std::move(b).build(std::span<const ExtendedSpendingKey>(&w.key, 1), rng);
    ASSERT_TRUE(r.ok()) << debug_name(r.error());
    ASSERT_EQ(r.value().has_value(), c.shape.has_value());
    // Building without a bundle is a success with an empty value, not an error, so there is
    // nothing further to check.
    if (!c.shape) continue;
    const BuiltBundle& built = *r.value();
    EXPECT_EQ(built.bundle.spends.size(), c.shape->first);
    EXPECT_EQ(built.bundle.outputs.size(), c.shape->second);
    ASSERT_EQ(built.metadata.spend_positions.size(), c.spends);
    ASSERT_EQ(built.metadata.output_positions.size(), c.outputs);
    // Only without padding do the real items fill every slot. With dummies among them the
    // positions are a subset, such as {1} out of two outputs.
    if (c.spends == c.shape->first) {
      EXPECT_TRUE(is_permutation_of_range(built.metadata.spend_positions));
    }
    if (c.outputs == c.shape->second) {
      EXPECT_TRUE(is_permutation_of_range(built.metadata.output_positions));
    }
    // Real spends carry no dummy key; the real outputs sit where the metadata says (their cmu).
    for (std::size_t i = 0; i < c.spends; ++i) {
      const auto& d = built.bundle.spends[built.metadata.spend_positions[i]];
      EXPECT_FALSE(d.signing.dummy_auth_key.has_value());
      // A real spend must carry the anchor given to the builder; a dummy has the root of its own
      // path instead.
      EXPECT_EQ(Node::from_base(d.anchor), w.tree.anchor);
    }
    for (std::size_t i = 0; i < c.outputs; ++i) {
      const auto& d = built.bundle.outputs[built.metadata.output_positions[i]];
      ASSERT_TRUE(d.proof.value_commitment_opening.has_value());
      // The values 10, 11, 12 differ from output to output, so a match proves that this position
      // holds output i and not merely some real output.
      EXPECT_EQ(d.proof.value_commitment_opening->value.inner(), 10 + i);
    }
    // The balance is spends minus outputs, and dummies add nothing because their value is zero.
    // Three coinbase outputs give -(10 + 11 + 12) = -33.
    std::int64_t expect_balance = 0;
    for (std::size_t i = 0; i < c.spends; ++i) expect_balance += static_cast<std::int64_t>(w.tree.notes[i].value().inner());
    for (std::size_t i = 0; i < c.outputs; ++i) expect_balance -= static_cast<std::int64_t>(10 + i);
    EXPECT_EQ(built.bundle.value_balance, expect_balance);
  }
}

TEST(VelmontBuilder, ShuffleReachesEveryOrder) {
  const PaymentAddress to = default_address(wallet_key(9));
  std::set<std::vector<std::size_t>> seen;
  // Three outputs have 3! = 6 orders. The loop stops once all have been seen and gives up after 60
  // seeds, so a shuffle that cannot reach some order fails the count below.
  for (std::uint64_t seed = 0; seed < 60 && seen.size() < 6; ++seed) {
    // Coinbase adds no dummy outputs, so the three positions describe the whole order. Without
    // spends the empty root serves as the anchor.
    VelmontBuilder b(Drp212Enforcement::On, BundleType::coinbase(), velmont_empty_tree_root());
    for (std::uint64_t v = 0; v < 3; ++v) ASSERT_TRUE(b.add_output(std::nullopt, to, NoteValue::from_raw(v), Memo{}).ok());
    SeededRng rng(seed);
    auto r = std::move(b).build({}, rng);
    ASSERT_TRUE(r.ok() && r.value().has_value());
    seen.insert(r.value()->metadata.output_positions);
  }
  EXPECT_EQ(seen.size(), 6u);
}

TEST(VelmontBuilder, SameSeedSameBundle) {
  Wallet w;
  auto make = [&](std::uint64_t seed) {
    VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
    EXPECT_TRUE(b.add_spend(w.fvk(), w.tree.notes[0], w.tree.paths[0]).ok());
    EXPECT_TRUE(b.add_output(w.fvk().ovk, w.addr, NoteValue::from_raw(400), memo_of(1)).ok());
    SeededRng rng(seed);
    // The first value() unwraps the result and the second the optional bundle; the move avoids
    // copying out of the temporary.
    return std::move(std::move(b).build(std::span<const ExtendedSpendingKey>(&w.key, 1), rng).value()).value();
  };
  // a and b share a seed and must agree in full, while c shows that the seed matters. The
  // nullifier of c is not compared, since all three bundles spend the same note.
  BuiltBundle a = make(5), b = make(5), c = make(6);
  auto nf = [](const BuiltBundle& x) { return x.bundle.spends[0].nullifier; };
  auto cmus = [](const BuiltBundle& x) {
    std::vector<std::array<std::uint8_t, 32>> v;
    for (const auto& o : x.bundle.outputs) v.push_back(o.cmu.to_bytes());
    return v;
  };
  auto outs = [](const BuiltBundle& x) {
    std::vector<OutCiphertext> v;
    for (const auto& o : x.bundle.outputs) v.push_back(o.out_ciphertext);
    return v;
  };
  EXPECT_EQ(nf(a), nf(b));
  EXPECT_EQ(cmus(a), cmus(b));
  EXPECT_EQ(outs(a), outs(b));  // the dummy's ovk-less ciphertext too
  EXPECT_EQ(a.bundle.spends[0].rk.bytes(), b.bundle.spends[0].rk.bytes());
  EXPECT_NE(cmus(a), cmus(c));
  // The spent note and key are the same in both bundles, so the different rk comes from the
  // randomizer drawn for each build.
  EXPECT_NE(a.bundle.spends[0].rk.bytes(), c.bundle.spends[0].rk.bytes());
}

TEST(VelmontBuilder, AddErrorsAndBalanceBookkeeping) {
  Wallet w;
  // Coinbase takes no spends.
  VelmontBuilder cb(Drp212Enforcement::On, BundleType::coinbase(), w.tree.anchor);
  auto e = cb.add_spend(w.fvk(), w.tree.notes[0], w.tree.paths[0]);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), VelmontBuilderError::BundleTypeNotSatisfiable);

  // A valued note must lead to the anchor; a zero-value note may come with any path.
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), velmont_empty_tree_root());
  // The note's path leads to the wallet tree's root, but this builder was given the empty root, so
  // the anchors differ.
  e = b.add_spend(w.fvk(), w.tree.notes[0], w.tree.paths[0]);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), VelmontBuilderError::AnchorMismatch);
  SeededRng rng(1);
  EXPECT_TRUE(b.add_spend(w.fvk(), note_to(w.addr, 0, 9), random_auth_path(rng)).ok());
  // Only the zero-value spend counts; the refused one before it left no entry.
  EXPECT_EQ(b.num_spends(), 1u);

  // Leaving 64 bits fails; the balance keeps the change, the item is dropped.
  e = b.add_output(std::nullopt, w.addr, NoteValue::from_raw(UINT64_MAX), Memo{});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), VelmontBuilderError::InvalidAmount);
  EXPECT_EQ(b.num_outputs(), 0u);
  // The balance goes from 0 to -(2^64 - 1), which is below the int64_t minimum of -2^63. The cast
  // comes before the minus because negating UINT64_MAX as an unsigned 64-bit number would give 1.
  EXPECT_EQ(b.value_balance().inner(), -static_cast<i128>(UINT64_MAX));
}

TEST(VelmontBuilder, BuildErrors) {
  Wallet w;
  const auto keys = std::span<const ExtendedSpendingKey>(&w.key, 1);
  {  // A real spend without its key; a dummy-only bundle needs none.
    VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
    ASSERT_TRUE(b.add_spend(w.fvk(), w.tree.notes[0], w.tree.paths[0]).ok());
    SeededRng rng(2);
    // No keys are passed. Adding the spend needed only the viewing key, so the lack of a spending
    // key first shows when building.
    auto r = std::move(b).build({}, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VelmontBuilderError::MissingSpendingKey);
    VelmontBuilder d(Drp212Enforcement::On, BundleType::ordinary(true), w.tree.anchor);
    // A dummy brings its own key, so the same empty key list works here.
    EXPECT_TRUE(std::move(d).build({}, rng).ok());
  }
  {  // Balances beyond MAX_MONEY fit 64 bits but not a transaction; negative balances within it build.
    VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
    // The amount fits 64 bits, so adding it succeeds and the money limit is applied only at build
    // time.
    ASSERT_TRUE(b.add_output(std::nullopt, w.addr, NoteValue::from_raw(kMaxMoney + 1), Memo{}).ok());
    SeededRng rng(3);
    auto r = std::move(b).build(keys, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VelmontBuilderError::InvalidAmount);
    VelmontBuilder n(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
    // Exactly kMaxMoney is still allowed, which makes the limit inclusive.
    ASSERT_TRUE(n.add_output(std::nullopt, w.addr, NoteValue::from_raw(kMaxMoney), Memo{}).ok());
    auto ok = std::move(n).build(keys, rng);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value()->bundle.value_balance, -kMaxMoney);
  }
  {  // The PCDT build refuses anything but enforced DRP 212 before drawing anything.
    for (auto e : {Drp212Enforcement::Off, Drp212Enforcement::GracePeriod}) {
      VelmontBuilder b(e, BundleType::ordinary(true), w.tree.anchor);
      SeededRng rng(4);
      auto r = std::move(b).build_for_pcdt(rng);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), VelmontBuilderError::PcdtRequiresDrp212);
      // The refusal must come before the first draw, so that a failed attempt leaves the caller's
      // random source where it was.
      EXPECT_EQ(rng.calls, 0u);
    }
  }
}

TEST(VelmontBuilder, SpendDescriptionKeyChoice) {
  Wallet w;
  const ExtendedSpendingKey other = wallet_key(8);
  SeededRng rng(11);
  // The empty last field marks a spend without a key of its own, as opposed to the one from
  // make_dummy_spend on the next line.
  PreparedSpend real = draw_spend_randomness(PendingSpend{w.fvk(), w.tree.notes[0], w.tree.paths[0], std::nullopt}, rng);
  PreparedSpend dummy = draw_spend_randomness(make_dummy_spend(rng), rng);
  const ProofGenerationKey mine = velmont_expanded_proof_key(w.key.expsk());
  const ProofGenerationKey theirs = velmont_expanded_proof_key(other.expsk());

  struct Case {
    const PreparedSpend* spend;
    std::optional<ProofGenerationKey> key;
    std::optional<VelmontBuilderError> error;
  };
  // A real spend needs a key from the caller, and it must match the spend's viewing key. A dummy
  // uses the key it carries: it builds with none supplied, and a supplied key that belongs to
  // someone else is refused instead of ignored.
  const Case cases[] = {
      {&real, std::nullopt, VelmontBuilderError::MissingSpendingKey},
      {&real, theirs, VelmontBuilderError::WrongSpendingKey},
      {&dummy, mine, VelmontBuilderError::WrongSpendingKey},
      {&real, mine, std::nullopt},
      {&dummy, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = build_spend_description(*c.spend, c.key, rng);
    ASSERT_EQ(r.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    }
  }

  // find_spend_key: the first key whose viewing key matches, none when absent.
  const ExtendedSpendingKey keys[] = {other, w.key};
  auto found = find_spend_key(real.spend, keys);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ak.bytes(), mine.ak.bytes());
  EXPECT_FALSE(find_spend_key(real.spend, std::span<const ExtendedSpendingKey>(&other, 1)).has_value());

  // A dummy spend's anchor is its own random path's root and it carries its authorising key.
  auto d = build_spend_description(dummy, std::nullopt, rng);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d.value().signing.dummy_auth_key.has_value());
  // The path is random, so its root is not the builder's anchor. The description stays consistent
  // because its anchor is computed from the note commitment and that same path.
  EXPECT_EQ(Node::from_base(d.value().anchor),
            auth_path_root(dummy.spend.path, velmont_note_cmu(dummy.spend.note).to_node()));
  // Only the zero value makes a root of its own acceptable; a note with value has to lead to the
  // shared anchor.
  EXPECT_EQ(dummy.spend.note.value().inner(), 0u);
}

TEST(VelmontBuilder, DummyOutputsAreEmptyNotesToValidAddresses) {
  SeededRng rng(12);
  for (int i = 0; i < 8; ++i) {
    PendingOutput o = make_dummy_output(rng);
    EXPECT_EQ(o.value.inner(), 0u);
    EXPECT_FALSE(o.ovk.has_value());
    EXPECT_EQ(o.memo, Memo{});
    // The decoder refuses a diversifier without a curve point and an unfit pk_d, so passing
    // through it shows that the drawn address is a proper one.
    EXPECT_TRUE(velmont_payment_address_from_bytes(velmont_payment_address_to_bytes(o.to)).has_value());
  }
}

// Dummy spends and older-kind ephemeral secrets take every draw from the caller's source, so a seeded
// source repeats them; a DRP 212 seed derives its secret and draws nothing.
TEST(VelmontBuilder, DummiesAndEphemeralSecretsDrawFromTheCallersSource) {
  auto dummy = [](std::uint64_t seed) {
    SeededRng rng(seed);
    return make_dummy_spend(rng);
  };
  // a and b start from the same seed and must be equal; c, from another seed, must differ both in
  // key and in path.
  const PendingSpend a = dummy(31), b = dummy(31), c = dummy(32);
  EXPECT_EQ(velmont_fvk_to_bytes(a.fvk), velmont_fvk_to_bytes(b.fvk));
  EXPECT_EQ(a.path, b.path);
  EXPECT_NE(velmont_fvk_to_bytes(a.fvk), velmont_fvk_to_bytes(c.fvk));
  EXPECT_NE(a.path, c.path);
  // Only the siblings are random: the path always has 32 of them and the position stays 0.
  EXPECT_EQ(a.path.siblings().size(), 32u);
  EXPECT_EQ(a.path.position(), 0u);

  std::array<std::uint8_t, 32> bytes;
  bytes.fill(0x3c);
  const Rseed after = Rseed::after_drp212(bytes);
  // Gives the older kind of seed the very commitment randomness derived from the newer one. Both
  // describe the same rcm, and they differ only in where the ephemeral secret comes from.
  const Rseed before = Rseed::before_drp212(velmont_rseed_rcm(after));
  SeededRng r1(40), r2(40), r3(41);
  // The older kind holds no seed to derive a secret from, so the secret is drawn: equal sources
  // give equal secrets, and the third source gives another.
  const TernakScalar esk = velmont_note_esk(before, r1);
  EXPECT_EQ(esk, velmont_note_esk(before, r2));
  EXPECT_NE(esk, velmont_note_esk(before, r3));
  SeededRng untouched(42);
  EXPECT_EQ(velmont_note_esk(after, untouched), *velmont_rseed_derive_esk(after));
  // The counter shows that the secret was derived without a draw. One stray draw here would shift
  // every later value taken from a seeded source.
  EXPECT_EQ(untouched.calls, 0u);
}

// Outputs decrypt for their recipient under the lead byte of the enforcement, with the seed kind it implies.
TEST(VelmontBuilder, OutputsFollowTheDrp212Enforcement) {
  const ExtendedSpendingKey rk = wallet_key(21);
  const PaymentAddress to = default_address(rk);
  // The recipient's incoming viewing key is prepared once and used for trial decryption under all
  // three settings.
  const PreparedScalar ivk = velmont_prepare_ivk(rk.expsk().fvk().vk.ivk().ivk);
  for (auto e : {Drp212Enforcement::Off, Drp212Enforcement::GracePeriod, Drp212Enforcement::On}) {
    SeededRng rng(13);
    PreparedOutput p = draw_output_randomness(PendingOutput{std::nullopt, to, NoteValue::from_raw(77), memo_of(5)}, e, rng);
    // Both sides are booleans: only Off may yield the older seed kind, so the grace period already
    // writes the new one.
    EXPECT_EQ(p.rseed.kind == Rseed::Kind::BeforeDrp212, e == Drp212Enforcement::Off);
    UnprovenOutput d = build_output_description(p, rng);
    const auto cv = velmont_value_commitment_to_bytes(d.cv);
    const auto cmu = d.cmu.to_bytes();
    OutputView view{cv, cmu, d.ephemeral_key, d.enc_ciphertext, d.out_ciphertext};
    // Decrypts under the same enforcement the output was built with, since that setting decides
    // which lead bytes are acceptable.
    auto dec = velmont_trial_decrypt(e, ivk, view);
    ASSERT_TRUE(dec.has_value()) << int(e);
    EXPECT_EQ(dec->note.value().inner(), 77u);
    EXPECT_EQ(dec->memo, memo_of(5));
    // The witness's esk is the one behind the ephemeral key.
    ASSERT_TRUE(d.proof.esk.has_value());
    // The ephemeral key is esk times the recipient's g_d. Recomputing it shows that the proof and
    // the ciphertext use the same secret.
    EXPECT_EQ(ternak::ternak_point_to_bytes(velmont_ka_derive_public(*d.proof.esk, to.g_d().p)), d.ephemeral_key);
    if (e != Drp212Enforcement::Off) {
      // With the newer seed the secret must be the one derived from rseed, so a recipient who
      // decrypts the note can recompute it. For Off it is drawn at random, and there is nothing to
      // compare.
      EXPECT_EQ(*d.proof.esk, *velmont_rseed_derive_esk(p.rseed));
    }
  }
}

// An ovk lets the sender recover its output; without one the outgoing ciphertext opens for nobody.
TEST(VelmontBuilder, OutgoingCiphertextFollowsTheOvk) {
  Wallet w;
  const PaymentAddress to = default_address(wallet_key(22));
  for (bool with_ovk : {true, false}) {
    // Both rounds use the same seed, so the ovk is the only input that differs.
    SeededRng rng(14);
    std::optional<std::array<std::uint8_t, 32>> ovk;
    if (with_ovk) ovk = w.fvk().ovk;
    // The inner call is evaluated as an argument, so the output's randomness is drawn from rng
    // before the description takes anything from it.
    UnprovenOutput d = build_output_description(
        draw_output_randomness(PendingOutput{ovk, to, NoteValue::from_raw(5), Memo{}}, Drp212Enforcement::On, rng), rng);
    const auto cv = velmont_value_commitment_to_bytes(d.cv);
    const auto cmu = d.cmu.to_bytes();
    OutputView view{cv, cmu, d.ephemeral_key, d.enc_ciphertext, d.out_ciphertext};
    // Recovery is tried with the wallet's ovk in both rounds. It must fail in the second, where
    // the builder was given no ovk, even though the wallet made the output.
    EXPECT_EQ(velmont_try_output_recovery(Drp212Enforcement::On, w.fvk().ovk, view).has_value(), with_ovk);
  }
}

}  // namespace
