/*
 * Takes bundles through proving and signing with the committed Groth16 parameters. Proofs are
 * verified against public inputs rebuilt from the description's published fields, so a proof for
 * other values fails. The signing tests skip the costly proving: they copy an UnprovenBundle into
 * a ProvenBundle with blank ProofBytes, then sign the spends and last of all apply the binding
 * signature, which needs every spend signed. The PCDT tests instead fill the proofs into a bundle
 * of optional fields and strip fields to see which error comes first.
 */
#include <gtest/gtest.h>

#include "velmont_crypto_test_support/builder_support.hpp"
#include "groth16/verifier.hpp"
#include "velmont_crypto/verifier.hpp"

using namespace builder_test;

namespace {

// One generator feeds both the drawing of the randomness and the building of the description, so
// equal seeds give equal outputs and witnesses.
UnprovenOutput fresh_output(std::uint64_t seed, Drp212Enforcement e = Drp212Enforcement::On) {
  SeededRng rng(seed);
  return build_output_description(
      draw_output_randomness(PendingOutput{std::nullopt, default_address(wallet_key(3)), NoteValue::from_raw(42), Memo{}},
                             e, rng),
      rng);
}

// Rebuilds the public inputs from what the description publishes: two points and one field element
// fill the five scalars.
std::array<groth16::Scalar, 5> output_inputs(const ValueCommitment& cv, std::span<const std::uint8_t, 32> epk,
                                             const ternak::TernakBase& cmu) {
  auto p = ternak::ternak_point_from_bytes(epk);
  // An epk that does not decode means a broken fixture, so the helper stops here and does not let
  // the caller verify against made-up inputs.
  if (!p.has_value()) platform::panic("test epk decodes");
  return output_public_inputs(cv.p, p.value, cmu);
}

TEST(VelmontProver, ProofEncodingAndFreshRandomisers) {
  UnprovenOutput o = fresh_output(1);
  SeededRng rng(2);
  const auto p1 = velmont_create_output_proof(output_params(), o.proof, rng);
  // Same witness, but the generator has moved on, so the proof's randomisers differ and with them
  // the bytes, while both proofs hold for the same inputs.
  const auto p2 = velmont_create_output_proof(output_params(), o.proof, rng);
  const ProofBytes b1 = encode_groth16_proof(p1), b2 = encode_groth16_proof(p2);
  EXPECT_NE(b1, b2);
  // Compressed A, B, C: the compression flag leads each encoding.
  EXPECT_EQ(b1[0] & 0x80, 0x80);
  // A fills bytes 0 to 47 and B the next 96, so C starts at 48 + 96 = 144.
  EXPECT_EQ(b1[48] & 0x80, 0x80);
  EXPECT_EQ(b1[144] & 0x80, 0x80);
  const auto inputs = output_inputs(o.cv, o.ephemeral_key, o.cmu.inner);
  for (const auto& b : {b1, b2}) {
    auto read = groth16::read_groth16_proof(b);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(groth16::verify_groth16_proof(output_pvk(), read.value(), inputs).ok());
  }
}

// Parameters travel in groth16's file form; a truncated file is an error, never a crash.
TEST(VelmontProver, ParametersReadBackFromTheirFileForm) {
  const auto bytes = groth16::write_groth16_params(output_params().params);
  groth16::ByteReader r(bytes);
  // The false argument leaves out the curve and subgroup checks on the points; the bytes were
  // written by this very test a line earlier.
  auto p = velmont_read_output_parameters(r, false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(groth16::write_groth16_verifying_key(p.value().params.vk),
            groth16::write_groth16_verifying_key(output_params().params.vk));
  UnprovenOutput o = fresh_output(3);
  SeededRng rng(4);
  // Comparing verifying keys says nothing about the proving half, so a proof made with the re-read
  // parameters is checked under the original key.
  auto proof = velmont_create_output_proof(p.value(), o.proof, rng);
  EXPECT_TRUE(groth16::verify_groth16_proof(output_pvk(), proof, output_inputs(o.cv, o.ephemeral_key, o.cmu.inner)).ok());
  // The cuts cover no input at all, an end early in the file and a file short of just its last
  // byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{100}, bytes.size() - 1}) {
    groth16::ByteReader t(std::span<const std::uint8_t>(bytes.data(), cut));
    // The bytes are an output file's, yet the spend reader must stop on the same end-of-input
    // error for each cut.
    auto e = velmont_read_spend_parameters(t, false);
    ASSERT_FALSE(e.ok()) << cut;
    EXPECT_EQ(e.error().message, "failed to fill whole buffer") << cut;
  }
}

TEST(VelmontProver, ProvenBundleCarriesVerifyingProofs) {
  const AuthorizedBundle& b = sample_bundle();
  ASSERT_EQ(b.spends.size(), 1u);
  ASSERT_EQ(b.outputs.size(), 2u);
  // The balance is what is spent less what is created: 1000 - 600 - 300 = 100.
  EXPECT_EQ(b.value_balance, 100);
  const auto& s = b.spends[0];
  auto sp = groth16::read_groth16_proof(s.zkproof);
  ASSERT_TRUE(sp.ok());
  // The spend proof is tied to the randomised key rk and the nullifier, so it verifies without
  // knowing which key or note was used.
  EXPECT_TRUE(groth16::verify_groth16_proof(spend_pvk(), sp.value(),
                                            spend_public_inputs(s.rk.point(), s.cv.p, s.anchor, s.nullifier.bytes))
                  .ok());
  for (const auto& o : b.outputs) {
    auto op = groth16::read_groth16_proof(o.zkproof);
    ASSERT_TRUE(op.ok());
    EXPECT_TRUE(
        groth16::verify_groth16_proof(output_pvk(), op.value(), output_inputs(o.cv, o.ephemeral_key, o.cmu)).ok());
  }
}

// Spends of two keys need two signing steps; until both ran the bundle cannot be completed.
TEST(VelmontProver, SigningStepSignsOnlyItsOwnSpendsAndDummies) {
  Wallet w;
  const ExtendedSpendingKey other = wallet_key(31);
  const PaymentAddress other_addr = default_address(other);
  // The wallet's own tree holds only its own notes, so a new one is made: both spends must have
  // paths to the single anchor the builder is given.
  NoteTree t = note_tree({note_to(w.addr, 500, 1), note_to(other_addr, 700, 2)});
  // Each spend is checked without proofs: the signing step needs only proven descriptions.
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), t.anchor);
  ASSERT_TRUE(b.add_spend(w.fvk(), t.notes[0], t.paths[0]).ok());
  ASSERT_TRUE(b.add_spend(other.expsk().fvk(), t.notes[1], t.paths[1]).ok());
  SeededRng rng(3);
  const ExtendedSpendingKey keys[] = {w.key, other};
  auto built = std::move(b).build(keys, rng);
  ASSERT_TRUE(built.ok());
  UnprovenBundle& u = built.value()->bundle;
  ProvenBundle p{{}, {}, u.value_balance, u.bsk};
  // The signing part is carried over whole, since the signing steps read their key material from
  // it and write the signature into it.
  for (auto& s : u.spends) p.spends.push_back(ProvenSpend{s.cv, s.anchor, s.nullifier, s.rk, ProofBytes{}, s.signing});
  for (auto& o : u.outputs)
    p.outputs.push_back(ProvenOutput{o.cv, o.cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, ProofBytes{}});

  const auto sighash = sighash_of(9);
  velmont_sign_spends(p, w.key.expsk().ask(), sighash, rng);
  // The builder may order spends differently from the add_spend calls; spend_positions maps the
  // first call to its place in the bundle, and so on.
  const auto& pos = built.value()->metadata.spend_positions;
  EXPECT_TRUE(p.spends[pos[0]].signing.spend_auth_sig.has_value());
  EXPECT_FALSE(p.spends[pos[1]].signing.spend_auth_sig.has_value());
  // The refused call must leave p usable, because signing goes on with the same bundle below.
  auto incomplete = velmont_apply_binding_signature(p, sighash, rng);
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error(), VelmontBuilderError::MissingSignatures);

  // Signatures are randomised, so signing again would almost surely give other bytes; keeping a
  // copy lets the equality below show that the first one was not replaced.
  const reddsa::Signature first = *p.spends[pos[0]].signing.spend_auth_sig;
  velmont_sign_spends(p, other.expsk().ask(), sighash, rng);
  EXPECT_EQ(*p.spends[pos[0]].signing.spend_auth_sig, first);  // already signed: left alone
  for (const auto& s : p.spends) {
    ASSERT_TRUE(s.signing.spend_auth_sig.has_value());
    // Each signature is checked under its spend's rk and not under the wallet's long-term key.
    EXPECT_TRUE(s.rk.verify(sighash, *s.signing.spend_auth_sig).ok());
  }
  auto done = velmont_apply_binding_signature(p, sighash, rng);
  ASSERT_TRUE(done.ok());
  // The binding signature must hold under the public key belonging to the bundle's own bsk.
  auto bvk = reddsa::redternak::BindingVerificationKey::from_point(p.bsk.verification_key().point());
  EXPECT_TRUE(bvk.verify(sighash, done.value().binding_sig).ok());
}

// The signing transition draws the binding signature's randomness after the dummy spends' and before the
// keys', so a seeded source gives the same binding signature as signing with bsk right after the dummies.
TEST(VelmontProver, SignBundleSignsDummiesThenBindingThenEachKey) {
  Wallet w;
  const ExtendedSpendingKey other = wallet_key(31);
  NoteTree t = note_tree({note_to(w.addr, 500, 1), note_to(default_address(other), 700, 2)});
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), t.anchor);
  ASSERT_TRUE(b.add_spend(w.fvk(), t.notes[0], t.paths[0]).ok());
  ASSERT_TRUE(b.add_spend(other.expsk().fvk(), t.notes[1], t.paths[1]).ok());
  SeededRng build_rng(3);
  const ExtendedSpendingKey keys[] = {w.key, other};
  auto built = std::move(b).build(keys, build_rng);
  ASSERT_TRUE(built.ok());
  UnprovenBundle& u = built.value()->bundle;
  ProvenBundle p{{}, {}, u.value_balance, u.bsk};
  for (auto& s : u.spends) p.spends.push_back(ProvenSpend{s.cv, s.anchor, s.nullifier, s.rk, ProofBytes{}, s.signing});
  for (auto& o : u.outputs)
    p.outputs.push_back(ProvenOutput{o.cv, o.cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, ProofBytes{}});
  const auto sighash = sighash_of(5);
  // The third key owns neither spend, so it must be passed over without an error.
  const SpendAuthorizingKey mine = w.key.expsk().ask(), theirs = other.expsk().ask(),
                            stranger = wallet_key(77).expsk().ask();

  // The reference run signs a copy, leaving p unsigned for the cases below.
  ProvenBundle expected = p;
  SeededRng expected_rng(11);
  velmont_sign_dummy_spends(expected, sighash, expected_rng);
  // Drawn from a generator with the cases' seed, 11, straight after the dummy step, so its bytes
  // match only if sign_bundle uses the randomness in that same order.
  const reddsa::Signature binding = expected.bsk.sign(sighash, expected_rng);

  struct Case {
    const char* what;
    std::vector<SpendAuthorizingKey> keys;
    bool ok;
  };
  // Order, repeats and unrelated keys make no difference; what counts is that every spend finds
  // its key.
  const Case cases[] = {
      {"both keys", {mine, theirs}, true},
      {"keys in the other order, one twice, one for no spend", {stranger, theirs, mine, theirs}, true},
      {"one spend's key missing", {mine, stranger}, false},
      {"no keys", {}, false},
  };
  // The cases share p, so sign_bundle must not sign it in place: otherwise the two failing cases,
  // which come after the successful ones, would find signatures already there.
  for (const Case& c : cases) {
    SeededRng rng(11);
    auto r = sign_bundle(p, rng, sighash, c.keys);
    ASSERT_EQ(r.ok(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r.error(), VelmontBuilderError::MissingSignatures) << c.what;
      continue;
    }
    // The second case passes four keys and still gets the same binding signature, so the caller's
    // keys draw no randomness before it.
    EXPECT_EQ(r.value().binding_sig, binding) << c.what;
    for (const auto& s : r.value().spends) EXPECT_TRUE(s.rk.verify(sighash, s.spend_auth_sig).ok()) << c.what;
  }
}

// A bundle without real spends is completed with no caller key: dummy spends sign themselves.
TEST(VelmontProver, DummySpendsSignWithTheirOwnKeys) {
  // With ordinary(true) the builder makes a bundle although nothing was added, and pads it with a
  // dummy spend; the empty tree's root serves as anchor.
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(true), velmont_empty_tree_root());
  SeededRng rng(4);
  auto built = std::move(b).build({}, rng);
  // Two things can go wrong: the build may fail, or succeed without producing a bundle.
  ASSERT_TRUE(built.ok() && built.value().has_value());
  UnprovenBundle& u = built.value()->bundle;
  ASSERT_EQ(u.spends.size(), 1u);
  ProvenBundle p{{}, {}, u.value_balance, u.bsk};
  // Outputs are left out, as only the signing of dummy spends is tested here.
  for (auto& s : u.spends) p.spends.push_back(ProvenSpend{s.cv, s.anchor, s.nullifier, s.rk, ProofBytes{}, s.signing});
  const auto sighash = sighash_of(2);
  velmont_sign_dummy_spends(p, sighash, rng);
  ASSERT_TRUE(p.spends[0].signing.spend_auth_sig.has_value());
  // The dummy's key is dropped once it has signed, so it does not travel on with the bundle.
  EXPECT_FALSE(p.spends[0].signing.dummy_auth_key.has_value());
  EXPECT_TRUE(p.spends[0].rk.verify(sighash, *p.spends[0].signing.spend_auth_sig).ok());
}

// ---- the PCDT prover role ----

struct PcdtFixture {
  Wallet w;
  PcdtBundle bundle;
  // Tells where the real spend ended up among the bundle's spends.
  VelmontBuildMetadata meta;
};

// Spends a note of 1000 into an output of 900. The builder pads the outputs to two, which is why
// the tests can strip outputs[1]. The checks are EXPECTs because gtest's ASSERTs work only in
// functions returning void.
PcdtFixture pcdt_bundle(std::uint64_t seed) {
  PcdtFixture f;
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), f.w.tree.anchor);
  EXPECT_TRUE(b.add_spend(f.w.fvk(), f.w.tree.notes[0], f.w.tree.paths[0]).ok());
  EXPECT_TRUE(b.add_output(std::nullopt, f.w.payee, NoteValue::from_raw(900), Memo{}).ok());
  SeededRng rng(seed);
  auto r = std::move(b).build_for_pcdt(rng);
  EXPECT_TRUE(r.ok());
  f.bundle = std::move(r.value().first);
  f.meta = r.value().second;
  return f;
}

TEST(VelmontProver, PcdtRoleReportsTheFirstMissingField) {
  using E = VelmontProverError;
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*strip)(PcdtSpend&);
    E error;
  };
  // Where a case strips two fields, the expected error names the one checked first: the proof key
  // before the value, the value before the seed, and alpha before rcv.
  const Case spend_cases[] = {
      {"no key and no value", [](PcdtSpend& s) { s.proof_generation_key.reset(); s.value.reset(); }, E::MissingProofGenerationKey},
      {"no recipient", [](PcdtSpend& s) { s.recipient.reset(); }, E::MissingRecipient},
      {"no value and no rseed", [](PcdtSpend& s) { s.value.reset(); s.rseed.reset(); }, E::MissingValue},
      {"no rseed", [](PcdtSpend& s) { s.rseed.reset(); }, E::MissingRandomSeed},
      {"no alpha and no rcv", [](PcdtSpend& s) { s.alpha.reset(); s.rcv.reset(); }, E::MissingSpendAuthRandomizer},
      {"no rcv", [](PcdtSpend& s) { s.rcv.reset(); }, E::MissingValueCommitTrapdoor},
      {"no witness", [](PcdtSpend& s) { s.witness.reset(); }, E::MissingWitness},
  };
  PcdtFixture f = pcdt_bundle(5);
  // The real spend still lacks its proof generation key: a later role supplies it.
  PcdtSpend& real = f.bundle.spends[f.meta.spend_positions[0]];
  EXPECT_FALSE(real.proof_generation_key.has_value());
  // Without this key a case could stop at MissingProofGenerationKey before reaching the field it
  // strips.
  real.proof_generation_key = velmont_expanded_proof_key(f.w.key.expsk());
  for (const auto& c : spend_cases) {
    // Each case strips a fresh copy, so missing fields do not pile up from one case to the next.
    PcdtBundle b = f.bundle;
    c.strip(b.spends[0]);
    SeededRng rng(6);
    auto r = pcdt_create_velmont_proofs(b, spend_params(), output_params(), rng);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(rng.calls, 0u) << c.what;  // nothing was proven
  }
  // Outputs: the rcv check comes after the seed is read.
  PcdtBundle b = f.bundle;
  // With no spends left the prover goes straight to the outputs, and no time is spent on a spend
  // proof.
  b.spends.clear();
  b.outputs[0].rcv.reset();
  // Both fields are gone, and the seed's error is the one that must be reported.
  b.outputs[0].rseed.reset();
  SeededRng rng(7);
  auto r = pcdt_create_velmont_proofs(b, spend_params(), output_params(), rng);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), E::MissingRandomSeed);
  b = f.bundle;
  b.spends.clear();
  // Only the second output is incomplete, so the first is proven before the error arises; the call
  // does not undo that work.
  b.outputs[1].rcv.reset();
  r = pcdt_create_velmont_proofs(b, spend_params(), output_params(), rng);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), E::MissingValueCommitTrapdoor);
  EXPECT_TRUE(b.outputs[0].zkproof.has_value());  // earlier proofs stay set
  EXPECT_FALSE(b.outputs[1].zkproof.has_value());
  EXPECT_EQ(debug_name(E::InvalidDiversifier), "InvalidDiversifier");
  EXPECT_EQ(debug_name(E::MissingWitness), "MissingWitness");
}

// A DRP 212 seed gives the esk behind the output's ephemeral key; an older seed a fresh one, whose proof
// then states a different epk.
TEST(VelmontProver, PcdtOutputProofsFollowTheSeedKind) {
  PcdtFixture f = pcdt_bundle(8);
  PcdtBundle b = f.bundle;
  b.spends.clear();
  PcdtOutput& o = b.outputs[0];
  PcdtOutput& old = b.outputs[1];
  // Keeping the same rcm leaves the note commitment as it was, so the ephemeral key is the one
  // public input that can differ.
  old.rseed = Rseed::before_drp212(velmont_rseed_rcm(*old.rseed));
  SeededRng rng(9);
  // Creating the proofs succeeds for both seeds: the prover does not report the differing epk,
  // which shows only when the proof is verified.
  ASSERT_TRUE(pcdt_create_velmont_proofs(b, spend_params(), output_params(), rng).ok());
  for (auto* x : {&o, &old}) {
    ASSERT_TRUE(x->zkproof.has_value());
    auto proof = groth16::read_groth16_proof(*x->zkproof);
    ASSERT_TRUE(proof.ok());
    const bool ok =
        groth16::verify_groth16_proof(output_pvk(), proof.value(), output_inputs(x->cv, x->ephemeral_key, x->cmu.inner))
            .ok();
    // Only the output with the DRP 212 seed verifies against its stored ephemeral key.
    EXPECT_EQ(ok, x == &o);
  }
}

}  // namespace
