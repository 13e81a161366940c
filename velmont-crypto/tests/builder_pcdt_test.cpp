/*
 * Takes partially created velmont bundles through parsing, checking, finalising, proving, signing
 * and extraction. A seeded fixture supplies a bundle from the builder; tests turn its items into
 * raw byte fields or copy them, spoil one field at a time and compare the exact error. Some cases
 * spoil two fields at once, which pins the order of the checks. The last test runs the roles in
 * sequence on one bundle, where each step fills in what a later one needs: proofs, then the
 * binding key and dummy signatures, then the real spend's signature.
 */
#include <gtest/gtest.h>

#include <functional>

#include "velmont_crypto_test_support/builder_support.hpp"
#include "velmont_crypto/verifier.hpp"

using namespace builder_test;

namespace {

using PE = VelmontPcdtParseError;
using VE = VelmontPcdtVerifyError;

// With 0xff this gives bytes that the parsers refuse as a point, scalar or base field element,
// since the value lies above each modulus.
std::array<std::uint8_t, 32> filled(std::uint8_t b) {
  std::array<std::uint8_t, 32> a{};
  a.fill(b);
  return a;
}
std::array<std::uint8_t, 32> identity_bytes() { return ternak::ternak_point_to_bytes(ternak::ExtendedPoint::identity()); }
// The affine point (0, -1) is on the curve and decodes, but doubling it gives the identity, so it
// has small order. It tests a check that goes beyond mere decoding.
std::array<std::uint8_t, 32> order_two_bytes() {
  return ternak::ternak_point_to_bytes(
      ternak::ExtendedPoint::from_affine({ternak::TernakBase::zero(), -ternak::TernakBase::one()}));
}

// A PCDT bundle from the builder: one real spend of 1000 (without its proof generation key) and outputs
// of 900 and a dummy.
struct Fixture {
  Wallet w;
  PcdtBundle bundle;
  VelmontBuildMetadata meta;
  // The builder shuffles spends, so the real one must be looked up through the metadata. This
  // needs a fixture made with a spend; otherwise spend_positions is empty and the index is out of
  // range.
  PcdtSpend& real_spend() { return bundle.spends[meta.spend_positions[0]]; }
};

// Builds the same kind of bundle for each seed, with balance 1000 - 900 = 100. Without the spend
// only the output of 900 is added, so spend_positions stays empty and real_spend() must not be
// called.
Fixture fixture(std::uint64_t seed, bool with_spend = true) {
  Fixture f;
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), f.w.tree.anchor);
  if (with_spend) {
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns a Fixture.
    EXPECT_TRUE(b.add_spend(f.w.fvk(), f.w.tree.notes[0], f.w.tree.paths[0]).ok());
  }
  EXPECT_TRUE(b.add_output(f.w.fvk().ovk, f.w.payee, NoteValue::from_raw(900), Memo{}).ok());
  SeededRng rng(seed);
  // Building consumes the builder, hence the move; b must not be used afterwards.
  auto r = std::move(b).build_for_pcdt(rng);
  EXPECT_TRUE(r.ok());
  f.bundle = std::move(r.value().first);
  f.meta = r.value().second;
  return f;
}

// Turns a parsed spend back into the raw fields the parser reads, so tests can damage single
// bytes. Optional fields are copied only when present. The raw rcm is left unset, because the
// spend's randomness travels as rseed and the parser refuses both together.
RawPcdtSpend raw_of(const PcdtSpend& s) {
  RawPcdtSpend r;
  r.cv = velmont_value_commitment_to_bytes(s.cv);
  r.nullifier = s.nullifier.bytes;
  r.rk = s.rk.bytes().bytes;
  if (s.recipient) r.recipient = velmont_payment_address_to_bytes(*s.recipient);
  if (s.value) r.value = s.value->inner();
  if (s.rseed) r.rseed = s.rseed->seed;
  if (s.rcv) r.rcv = s.rcv->to_bytes();
  if (s.proof_generation_key)
    r.proof_generation_key =
        RawProofGenerationKey{s.proof_generation_key->ak.bytes().bytes, ternak::ternak_scalar_to_bytes(s.proof_generation_key->nsk)};
  if (s.witness) {
    RawWitness w;
    // The raw form holds the position in 32 bits, so the wider value is narrowed explicitly.
    w.position = static_cast<std::uint32_t>(s.witness->position());
    for (const auto& n : s.witness->siblings()) w.siblings.push_back(n.repr);
    r.witness = w;
  }
  if (s.alpha) r.alpha = ternak::ternak_scalar_to_bytes(*s.alpha);
  if (s.dummy_auth_key) r.dummy_ask = velmont_ask_to_bytes(*s.dummy_auth_key);
  return r;
}

TEST(VelmontPcdt, SpendParsingChecksInOrder) {
  Fixture f = fixture(1);
  PcdtSpend with_key = f.real_spend();
  // The builder leaves out the proof generation key, yet the cases below write through that
  // optional. It must be filled in before the raw copy is taken, or those writes would dereference
  // an empty value.
  with_key.proof_generation_key = velmont_expanded_proof_key(f.w.key.expsk());
  with_key.dummy_auth_key = f.w.key.expsk().ask();
  const RawPcdtSpend good = raw_of(with_key);
  {
    auto p = velmont_pcdt_parse_spend(good);
    ASSERT_TRUE(p.ok()) << debug_name(p.error());
    EXPECT_EQ(p.value().nullifier, with_key.nullifier);
    // Parsing alone does not tie the nullifier to the note; this recomputes it under the wallet's
    // viewing key and so shows that the untouched raw spend is consistent as well as well formed.
    auto nv = velmont_pcdt_verify_nullifier(p.value(), f.w.fvk());
    EXPECT_TRUE(nv.ok()) << debug_name(nv.error());
  }
  struct Case {
    const char* what;
    std::function<void(RawPcdtSpend&)> mutate;
    // Empty means the changed spend must still parse.
    std::optional<PE> error;
  };
  // Two cases fix the order of checks: with cv and rk both undecodable the cv error wins, and an
  // undecodable rcm beside an rseed is reported as mixed, before rcm is decoded. The identity is
  // refused as cv and ak but accepted as rk. The recipient case starts at byte 11, so the
  // diversifier stays valid and only pk_d is broken.
  const Case cases[] = {
      {"identity cv", [](RawPcdtSpend& r) { r.cv = identity_bytes(); }, PE::InvalidValueCommitment},
      {"order-two cv", [](RawPcdtSpend& r) { r.cv = order_two_bytes(); }, PE::InvalidValueCommitment},
      {"cv and rk undecodable", [](RawPcdtSpend& r) { r.cv = r.rk = filled(0xff); }, PE::InvalidValueCommitment},
      {"rk undecodable", [](RawPcdtSpend& r) { r.rk = filled(0xff); }, PE::InvalidRandomizedKey},
      {"identity rk", [](RawPcdtSpend& r) { r.rk = identity_bytes(); }, std::nullopt},
      {"recipient", [](RawPcdtSpend& r) { std::fill(r.recipient->begin() + 11, r.recipient->end(), 0xff); },
       PE::InvalidRecipient},
      {"rcm and rseed", [](RawPcdtSpend& r) { r.rcm = filled(0xff); }, PE::MixedNoteCommitRandomnessAndRseed},
      {"rcm not canonical", [](RawPcdtSpend& r) { r.rseed.reset(); r.rcm = filled(0xff); },
       PE::InvalidNoteCommitRandomness},
      {"rcm alone", [](RawPcdtSpend& r) { r.rseed.reset(); r.rcm = filled(0x01); }, std::nullopt},
      {"rcv", [](RawPcdtSpend& r) { r.rcv = filled(0xff); }, PE::InvalidValueCommitTrapdoor},
      {"ak identity", [](RawPcdtSpend& r) { r.proof_generation_key->ak = identity_bytes(); }, PE::InvalidProofGenerationKey},
      {"nsk", [](RawPcdtSpend& r) { r.proof_generation_key->nsk = filled(0xff); }, PE::InvalidProofGenerationKey},
      {"short witness", [](RawPcdtSpend& r) { r.witness->siblings.pop_back(); }, PE::InvalidWitness},
      {"witness node", [](RawPcdtSpend& r) { r.witness->siblings[5] = filled(0xff); }, PE::InvalidWitness},
      {"alpha", [](RawPcdtSpend& r) { r.alpha = filled(0xff); }, PE::InvalidSpendAuthRandomizer},
      {"dummy key zero", [](RawPcdtSpend& r) { r.dummy_ask = filled(0); }, PE::InvalidDummySpendAuthorizingKey},
      {"nothing optional",
       [](RawPcdtSpend& r) {
         // Keeps only cv, rk and the nullifier, which shows that these are enough to parse and
         // that the other fields may be absent.
         RawPcdtSpend bare;
         bare.cv = r.cv;
         bare.rk = r.rk;
         bare.nullifier = r.nullifier;
         r = bare;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the good spend, so no damage carries over to the next
    // one.
    RawPcdtSpend r = good;
    c.mutate(r);
    auto p = velmont_pcdt_parse_spend(r);
    ASSERT_EQ(p.ok(), !c.error.has_value()) << c.what;
    if (c.error) {
      EXPECT_EQ(p.error(), *c.error) << c.what << ": " << debug_name(p.error());
    }
  }
}

TEST(VelmontPcdt, OutputParsingAndFieldRoundTrip) {
  Fixture f = fixture(2);
  std::vector<RawPcdtOutput> raws;
  // Converts the whole list, while the loop below converts single outputs back; equal fields show
  // that the two directions agree for the real output and the dummy alike.
  velmont_pcdt_outputs_to_fields(f.bundle.outputs, raws);
  ASSERT_EQ(raws.size(), 2u);
  for (const auto& raw : raws) {
    auto p = velmont_pcdt_parse_output(raw);
    ASSERT_TRUE(p.ok());
    RawPcdtOutput again = velmont_pcdt_output_to_fields(p.value());
    EXPECT_EQ(again.cv, raw.cv);
    EXPECT_EQ(again.cmu, raw.cmu);
    EXPECT_EQ(again.enc_ciphertext, raw.enc_ciphertext);
    EXPECT_EQ(again.out_ciphertext, raw.out_ciphertext);
    EXPECT_EQ(again.recipient, raw.recipient);
    EXPECT_EQ(again.rseed, raw.rseed);
    EXPECT_EQ(again.rcv, raw.rcv);
  }
  struct Case {
    const char* what;
    std::function<void(RawPcdtOutput&)> mutate;
    PE error;
  };
  // The two ciphertext cases have the wrong length rather than wrong content: one is resized to
  // 564 bytes, the other gets one byte more than the 80 it had.
  const Case cases[] = {
      {"cv", [](RawPcdtOutput& r) { r.cv = identity_bytes(); }, PE::InvalidValueCommitment},
      {"cmu", [](RawPcdtOutput& r) { r.cmu = filled(0xff); }, PE::InvalidExtractedNoteCommitment},
      {"564-byte ciphertext", [](RawPcdtOutput& r) { r.enc_ciphertext.resize(564); }, PE::InvalidEncCiphertext},
      {"81-byte outgoing ciphertext", [](RawPcdtOutput& r) { r.out_ciphertext.push_back(0); }, PE::InvalidOutCiphertext},
      {"recipient", [](RawPcdtOutput& r) { std::fill(r.recipient->begin() + 11, r.recipient->end(), 0xff); },
       PE::InvalidRecipient},
      {"rcv", [](RawPcdtOutput& r) { r.rcv = filled(0xff); }, PE::InvalidValueCommitTrapdoor},
  };
  for (const auto& c : cases) {
    RawPcdtOutput r = raws[0];
    c.mutate(r);
    auto p = velmont_pcdt_parse_output(r);
    ASSERT_FALSE(p.ok()) << c.what;
    EXPECT_EQ(p.error(), c.error) << c.what;
  }
}

TEST(VelmontPcdt, BundleParsingAndDerivationPaths) {
  // Any canonical field element will do as an anchor here, because an empty bundle has no spends
  // to compare it with.
  const auto anchor = ternak::ternak_base_to_bytes(ternak::TernakBase::one());
  EXPECT_TRUE(velmont_pcdt_parse_bundle({}, {}, ValueSum::zero(), anchor, filled(0x01)).ok());
  // Both the anchor and the signing key are bad, and the anchor error is the one reported; the
  // next call repairs the anchor to reach the key check.
  auto r = velmont_pcdt_parse_bundle({}, {}, ValueSum::zero(), filled(0xff), filled(0xff));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), PE::InvalidAnchor);
  r = velmont_pcdt_parse_bundle({}, {}, ValueSum::zero(), anchor, filled(0xff));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), PE::InvalidBindingSignatureSigningKey);

  const auto fp = filled(0xab);
  EXPECT_TRUE(parse_drp32_derivation(fp, {}).ok());
  const std::uint32_t hardened[] = {kHardened | 32, kHardened | 133, kHardened};
  auto d = parse_drp32_derivation(fp, hardened);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().derivation_path, std::vector<std::uint32_t>(std::begin(hardened), std::end(hardened)));
  EXPECT_EQ(d.value().seed_fingerprint, fp);
  // kHardened - 1 is the largest index without the hardened bit, so one such step is enough to
  // refuse the path. An empty path, by contrast, was accepted above.
  const std::uint32_t mixed[] = {kHardened | 32, kHardened - 1};
  auto bad = parse_drp32_derivation(fp, mixed);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), PE::InvalidDrp32Derivation);
  EXPECT_EQ(debug_name(PE::MixedNoteCommitRandomnessAndRseed), "MixedNoteCommitRandomnessAndRseed");
}

TEST(VelmontPcdt, NullifierAndViewingKeyChecks) {
  Fixture f = fixture(3);
  const FullViewingKey& fvk = f.w.fvk();
  const FullViewingKey other = wallet_key(40).expsk().fvk();
  PcdtSpend real = f.real_spend();
  struct Case {
    const char* what;
    std::function<void(PcdtSpend&)> mutate;
    // The viewing key handed in by the caller. When it is empty, only a key carried by the spend
    // itself can be used.
    std::optional<FullViewingKey> expected;
    std::optional<VE> error;
  };
  // The key is settled from two sources: the spend's own key and the expected one. Either alone
  // will do, neither is an error, and two that disagree are a mismatch. A key that is consistent
  // but does not own the note gives WrongFvkForNote. With value and witness both gone, the missing
  // value is reported first. Flipping one bit of the nullifier leaves all inputs valid, so only
  // the final comparison can fail.
  const Case cases[] = {
      {"as built", [](PcdtSpend&) {}, fvk, std::nullopt},
      {"no key anywhere", [](PcdtSpend&) {}, std::nullopt, VE::MissingProofGenerationKey},
      {"own key only", [&](PcdtSpend& s) { s.proof_generation_key = velmont_expanded_proof_key(f.w.key.expsk()); },
       std::nullopt, std::nullopt},
      {"key of another wallet",
       [&](PcdtSpend& s) { s.proof_generation_key = velmont_expanded_proof_key(wallet_key(40).expsk()); }, fvk,
       VE::MismatchedFullViewingKey},
      {"wrong fvk for the note", [](PcdtSpend&) {}, other, VE::WrongFvkForNote},
      {"no value before no witness", [](PcdtSpend& s) { s.value.reset(); s.witness.reset(); }, fvk, VE::MissingValue},
      {"no recipient", [](PcdtSpend& s) { s.recipient.reset(); }, fvk, VE::MissingRecipient},
      {"no seed", [](PcdtSpend& s) { s.rseed.reset(); }, fvk, VE::MissingRandomSeed},
      {"no witness", [](PcdtSpend& s) { s.witness.reset(); }, fvk, VE::MissingWitness},
      {"nullifier", [](PcdtSpend& s) { s.nullifier.bytes[0] ^= 1; }, fvk, VE::InvalidNullifier},
  };
  for (const auto& c : cases) {
    PcdtSpend s = real;
    c.mutate(s);
    auto r = velmont_pcdt_verify_nullifier(s, c.expected);
    ASSERT_EQ(r.ok(), !c.error.has_value()) << c.what;
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.what << ": " << debug_name(r.error());
    }
  }
  // A zero-value spend may carry its own key; with value it may not.
  Fixture z = fixture(4, false);
  // Nothing is added to this builder, but ordinary(true) demands a bundle, so it is padded with
  // one dummy spend; z only supplies the anchor.
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(true), z.w.tree.anchor);
  SeededRng rng(5);
  auto dummy_bundle = std::move(b).build_for_pcdt(rng);
  ASSERT_TRUE(dummy_bundle.ok());
  PcdtSpend d = dummy_bundle.value().first.spends[0];
  // The expected key is the wallet's and not the dummy's, yet the check passes because the value
  // is zero. Raising the value to 1 below turns the same pair of keys into a mismatch.
  EXPECT_TRUE(velmont_pcdt_verify_nullifier(d, fvk).ok());
  d.value = NoteValue::from_raw(1);
  auto vk = velmont_pcdt_spend_viewing_key(d, fvk);
  ASSERT_FALSE(vk.ok());
  EXPECT_EQ(vk.error(), VE::MismatchedFullViewingKey);
}

TEST(VelmontPcdt, EffectsAndIoFinalisation) {
  using K = VelmontIoFinalizerError::Kind;
  const auto sighash = sighash_of(3);
  {  // Empty: no effects; the bsk of the empty sum is zero.
    PcdtBundle empty;
    auto e = pcdt_velmont_effects(empty);
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(e.value().has_value());
    SeededRng rng(1);
    ASSERT_TRUE(pcdt_velmont_finalise_io(empty, sighash, rng).ok());
    ASSERT_TRUE(empty.bsk.has_value());
    EXPECT_EQ(empty.bsk->to_bytes(), filled(0));
  }
  {  // A value sum of 2^63 is out of range for both steps.
    PcdtBundle big;
    // 2^63 is one more than the largest int64_t. The cast has to come before the shift, since the
    // shift would not fit in 64 bits.
    big.value_sum = ValueSum::from_i128(static_cast<i128>(1) << 63);
    auto e = pcdt_velmont_effects(big);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), VelmontTxExtractorError::ValueSumOutOfRange);
    SeededRng rng(1);
    auto r = pcdt_velmont_finalise_io(big, sighash, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().debug_string(), "InvalidValueSum");
  }
  Fixture f = fixture(6);
  {
    auto e = pcdt_velmont_effects(f.bundle);
    ASSERT_TRUE(e.ok() && e.value().has_value());
    // The dummy output has value zero, so the balance is 1000 - 900 = 100.
    EXPECT_EQ(e.value()->value_balance, 100);
    EXPECT_EQ(e.value()->spends.size(), 1u);
    EXPECT_EQ(e.value()->outputs.size(), 2u);
  }
  {  // A missing trapdoor or an inconsistent sum changes nothing.
    PcdtBundle b = f.bundle;
    // Every output's trapdoor is needed to compute the binding key, so it does not matter whether
    // the shuffle put the real output or the dummy at index 1.
    b.outputs[1].rcv.reset();
    SeededRng rng(2);
    auto r = pcdt_velmont_finalise_io(b, sighash, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::MissingValueCommitTrapdoor);
    EXPECT_FALSE(b.bsk.has_value());
    b = f.bundle;
    // The commitments add up to 100, so a claimed sum of 101 no longer matches the key computed
    // from the trapdoors.
    b.value_sum = ValueSum::from_i128(101);
    r = pcdt_velmont_finalise_io(b, sighash, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::ValueCommitMismatch);
    EXPECT_FALSE(b.bsk.has_value());
  }
  {  // A dummy spend without alpha: bsk stored, the dummy key gone.
    VelmontBuilder d(Drp212Enforcement::On, BundleType::ordinary(true), f.w.tree.anchor);
    SeededRng rng(3);
    PcdtBundle b = std::move(std::move(d).build_for_pcdt(rng).value().first);
    // Copied before alpha is removed, so that the same bundle can also be finalised successfully
    // below.
    PcdtBundle keep = b;
    b.spends[0].alpha.reset();
    auto r = pcdt_velmont_finalise_io(b, sighash, rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().debug_string(), "DummySignature(MissingSpendAuthRandomizer)");
    // Unlike the failures above, this one leaves changes behind: the binding key is stored before
    // the dummies are signed, and the dummy's key is taken out even though signing fails. A caller
    // cannot restore the bundle from what remains.
    EXPECT_TRUE(b.bsk.has_value());
    EXPECT_FALSE(b.spends[0].dummy_auth_key.has_value());
    // Finalising twice: the same bsk, the dummy signed once.
    ASSERT_TRUE(pcdt_velmont_finalise_io(keep, sighash, rng).ok());
    ASSERT_TRUE(keep.spends[0].spend_auth_sig.has_value());
    EXPECT_TRUE(keep.spends[0].rk.verify(sighash, *keep.spends[0].spend_auth_sig).ok());
    const auto bsk = keep.bsk->to_bytes();
    const auto sig = *keep.spends[0].spend_auth_sig;
    // The dummy's key went away in the first pass, so nothing is left to sign with. The rng has
    // moved on since then, and the equal signature shows that the old one was kept.
    ASSERT_TRUE(pcdt_velmont_finalise_io(keep, sighash, rng).ok());
    EXPECT_EQ(keep.bsk->to_bytes(), bsk);
    EXPECT_EQ(*keep.spends[0].spend_auth_sig, sig);
  }
}

// Creator, updater, prover, I/O finaliser, signer and extractor in turn; the result validates.
TEST(VelmontPcdt, RolesEndToEnd) {
  Fixture f = fixture(7);
  const auto sighash = sighash_of(4);
  SeededRng rng(8);
  // The fresh bundle lacks proofs, signatures and the binding key; the missing proof is what
  // extraction reports.
  auto early = pcdt_velmont_extract(f.bundle, sighash, rng);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), VelmontTxExtractorError::MissingProof);

  // The prover needs this key, which the builder left out for the real spend. The dummy-free spend
  // list means it is the only one to add.
  f.real_spend().proof_generation_key = velmont_expanded_proof_key(f.w.key.expsk());
  ASSERT_TRUE(pcdt_create_velmont_proofs(f.bundle, spend_params(), output_params(), rng).ok());
  // Stores the binding key. The single spend is real and has no dummy key, so it stays unsigned
  // and extraction now stops at the signature.
  ASSERT_TRUE(pcdt_velmont_finalise_io(f.bundle, sighash, rng).ok());

  auto missing_sig = pcdt_velmont_extract(f.bundle, sighash, rng);
  ASSERT_FALSE(missing_sig.ok());
  EXPECT_EQ(missing_sig.error(), VelmontTxExtractorError::MissingSpendAuthSig);
  // The signer compares the key with the spend's rk, so a key from another wallet is refused and
  // the right one can still sign afterwards.
  auto wrong = pcdt_velmont_sign_spend(f.real_spend(), wallet_key(41).expsk().ask(), sighash, rng);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), VelmontSignerError::WrongSpendAuthorizingKey);
  ASSERT_TRUE(pcdt_velmont_sign_spend(f.real_spend(), f.w.key.expsk().ask(), sighash, rng).ok());

  auto bundle = pcdt_velmont_extract(f.bundle, sighash, rng);
  ASSERT_TRUE(bundle.ok() && bundle.value().has_value());
  EXPECT_EQ(bundle.value()->value_balance, 100);
  VelmontBatchValidator v;
  ASSERT_TRUE(v.check_bundle(*bundle.value(), sighash));
  EXPECT_TRUE(v.validate(spend_params().params.vk, output_params().params.vk, rng));
  // The signatures cover the sighash, so the same bundle must fail under another one.
  EXPECT_FALSE(bundle_verifies(*bundle.value(), sighash_of(5)));
}

}  // namespace
