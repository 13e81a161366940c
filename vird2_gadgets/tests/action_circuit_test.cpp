// The action circuit end to end: a witness built with the pool library's native functions proves
// and verifies at the circuit's size, and a wrong public input is refused.
#include <map>
#include <random>

#include <corvantile/corvantile.hpp>

#include "ecc_test_support.hpp"
#include "reddsa/curve.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "tesmara/value.hpp"
#include "vird2_gadgets/action/circuit.hpp"

namespace {

namespace ac = vird2_gadgets::action;
using ecc_test::add_native;
using ecc_test::mul_native;
using marso_curves::MoraviAffine;
using vird2_proofs::Fp;
using vird2_proofs::Fq;

// Builds spends and outputs natively, proves them in the action circuit and checks which public
// statements the proof is accepted for. There are two sources of witnesses: make_action draws the
// raw field elements and points itself, while pool_action goes through the pool library's keys,
// addresses and notes. Both compute the matching public instance beside the witness, and tests
// then change one side to break a chosen relation. The proving keys are shared through keys(), and
// later tests look at key digests, public input order and single gates directly.
MoraviAffine affine(const marso_curves::MoraviPoint& p) { return marso_curves::moravi_point_to_affine(p); }

// Computes the commitment outside the circuit, from the encoded points. The result carries a flag
// for whether a point exists, which is expected to be set. Callers use the x coordinate as the
// tree leaf or as cmx.
MoraviAffine note_commitment(const MoraviAffine& g_d, const MoraviAffine& pk_d, std::uint64_t v, const Fp& rho,
                             const Fp& psi, const Fq& rcm) {
  const auto cm = ::corvantile::tesmara_note_commit(g_d.to_bytes(), pk_d.to_bytes(), v, rho, psi, rcm);
  EXPECT_EQ(cm.present, 1);
  return affine(cm.point);
}

// The private witness and the public statement that belongs to it. A test that edits just one of
// them makes the pair inconsistent.
struct Fixture {
  ac::ActionCircuit circuit;
  ac::ActionInstance instance;
};

// A consistent spend and output. same_address makes the output go to the spent note's address.
Fixture make_action(std::uint8_t version, std::uint64_t v_old, std::uint64_t v_new, bool same_address = false) {
  ac::ActionCircuit c;
  c.circuit_version = version;
  const MoraviAffine G = affine(reddsa::redmoravi_spend_auth_base_point());
  const Fq ask = ecc_test::rand_fq();
  c.ak = mul_native(G, ask);
  c.nk = ecc_test::rand_fp();
  c.rivk = ecc_test::rand_fq();
  const auto ivk = ::corvantile::tesmara_commit_ivk(c.ak->x, *c.nk, *c.rivk);
  EXPECT_EQ(ivk.present, 1);
  const MoraviAffine g_d_old = ecc_test::rand_point();
  // Makes the address belong to the keys above: pk_d is g_d times the viewing key derived from ak,
  // nk and rivk. The key comes out as an Fp element and has to be carried over to the scalar field
  // first.
  const MoraviAffine pk_d_old = mul_native(g_d_old, ecc_test::fp_as_fq(ivk.value));
  c.g_d_old = g_d_old.to_projective();
  c.pk_d_old = pk_d_old.to_projective();
  c.v_old = v_old;
  c.rho_old = ecc_test::rand_fp();
  c.psi_old = ecc_test::rand_fp();
  c.rcm_old = ecc_test::rand_fq();
  const MoraviAffine cm_old = note_commitment(g_d_old, pk_d_old, v_old, *c.rho_old, *c.psi_old, *c.rcm_old);
  c.cm_old = cm_old.to_projective();
  // Has to come before the output note, because this nullifier becomes that note's rho further
  // down.
  const tesmara::Nullifier nf =
      tesmara::tesmara_derive_nullifier(*c.nk, tesmara::Rho{*c.rho_old}, *c.psi_old, cm_old.to_projective());

  std::array<Fp, vird2_gadgets::corvantile::kMerkleDepth> path;
  for (auto& s : path) s = ecc_test::rand_fp();
  std::array<tesmara::MerkleHashTesmara, vird2_gadgets::corvantile::kMerkleDepth> hashes;
  for (std::size_t i = 0; i < path.size(); ++i) hashes[i] = tesmara::MerkleHashTesmara::from_fp(path[i]);
  c.path = hashes;
  c.pos = static_cast<std::uint32_t>(ecc_test::rng()());
  // Folds the path from the leaf to the root, starting at the x coordinate of the spent note's
  // commitment. The final node becomes the anchor.
  tesmara::MerkleHashTesmara node = tesmara::MerkleHashTesmara::from_fp(cm_old.x);
  for (std::uint8_t level = 0; level < vird2_gadgets::corvantile::kMerkleDepth; ++level) {
    const auto sib = tesmara::MerkleHashTesmara::from_fp(path[level]);
    // Bit number level of the position tells whether the node is the right child. For position 5
    // (binary 101) the sibling goes on the left at levels 0 and 2 and on the right at level 1.
    node = ((*c.pos >> level) & 1u) ? tesmara::tesmara_merkle_combine(level, sib, node)
                                              : tesmara::tesmara_merkle_combine(level, node, sib);
  }

  // Address parts are reused as a pair, so the output can differ from the spent note in value and
  // randomness while keeping the same address.
  const MoraviAffine g_d_new = same_address ? g_d_old : ecc_test::rand_point();
  const MoraviAffine pk_d_new = same_address ? pk_d_old : ecc_test::rand_point();
  c.g_d_new = g_d_new.to_projective();
  c.pk_d_new = pk_d_new.to_projective();
  c.v_new = v_new;
  c.psi_new = ecc_test::rand_fp();
  c.rcm_new = ecc_test::rand_fq();
  // Uses the nullifier as rho, which chains the output to this spend. The witness gets no separate
  // rho for the new note.
  const MoraviAffine cm_new = note_commitment(g_d_new, pk_d_new, v_new, nf.inner, *c.psi_new, *c.rcm_new);

  c.rcv = ecc_test::rand_fq();
  c.alpha = ecc_test::rand_fq();
  // Commits to the difference of the two values, which is negative when the output is worth more.
  // rcv has to be the same one the witness holds.
  const tesmara::ValueCommitment cv = tesmara::value_commitment_derive(
      tesmara::NoteValue::from_raw(v_old) - tesmara::NoteValue::from_raw(v_new), tesmara::ValueCommitTrapdoor(*c.rcv));
  const reddsa::redmoravi::SpendAuthSigningKey sk = reddsa::redmoravi::SpendAuthSigningKey::from_scalar(ask);
  const MoraviAffine rk = affine(sk.verification_key().randomize(*c.alpha).point());
  // Checks the signature library's randomized key against the formula alpha * G + ak, worked out
  // by hand with the native helpers.
  EXPECT_EQ(rk, add_native(mul_native(G, *c.alpha), *c.ak));

  // The enable and cross-address flags are not set here and keep their defaults; tests that need
  // other settings change them afterwards.
  ac::ActionInstance inst;
  inst.anchor = node.inner;
  inst.cv_net = affine(cv.inner());
  inst.nf_old = nf.inner;
  inst.rk = rk;
  inst.cmx = cm_new.x;
  return {c, inst};
}

// The first call builds the keys of all three versions, whichever one is asked for, and later
// calls reuse them. The references stay valid for the rest of the run. A version other than 1 or 2
// gets the version-0 keys.
const ac::ActionKeys& keys(std::uint8_t version) {
  static const ac::ActionKeys k0 = ac::tesmara_proving_key_build(0);
  static const ac::ActionKeys k1 = ac::tesmara_proving_key_build(1);
  static const ac::ActionKeys k2 = ac::tesmara_proving_key_build(2);
  return version == 2 ? k2 : version == 1 ? k1 : k0;
}

// Proves with the fixture's own instance but verifies against verify_with, so the two statements
// may differ. The fixed seed makes the prover's randomness repeatable.
bool prove_and_verify(const Fixture& f, const ac::ActionInstance& verify_with) {
  std::mt19937_64 rng(7);
  const ac::ActionKeys& k = keys(f.circuit.circuit_version);
  auto proof = ac::create_action_proof(k, {f.circuit}, {f.instance}, rng);
  // Proving is expected to succeed even for a broken witness. A test that wants a refusal
  // therefore needs it to come from verification, since a prover error fails the test here.
  EXPECT_TRUE(proof.ok());
  if (!proof.ok()) return false;
  return ac::verify_action_proof(k, proof.value(), {verify_with});
}

// Makes a single proof and checks it against the true statement first, so that the refusals below
// can be put down to the edited field.
TEST(ActionCircuit, ValidWitnessProvesAndVerifiesAndWrongPublicInputsFail) {
  const Fixture f = make_action(1, 1000, 400);
  std::mt19937_64 rng(7);
  const ac::ActionKeys& k = keys(1);
  auto proof = ac::create_action_proof(k, {f.circuit}, {f.instance}, rng);
  ASSERT_TRUE(proof.ok()) << vird2_proofs::debug(proof.error());
  EXPECT_TRUE(ac::verify_action_proof(k, proof.value(), {f.instance}));

  struct Case {
    const char* name;
    void (*edit)(ac::ActionInstance&);
  };
  // Each entry changes one public input. Negating a point keeps its x coordinate and flips y, so
  // the cv_net and rk cases show that y is bound as well. Turning spends off has to fail because
  // the spent value is 1000, not 0.
  const Case cases[] = {
      {"anchor", [](ac::ActionInstance& i) { i.anchor = i.anchor + Fp::one(); }},
      {"nullifier", [](ac::ActionInstance& i) { i.nf_old = i.nf_old + Fp::one(); }},
      {"cmx", [](ac::ActionInstance& i) { i.cmx = i.cmx + Fp::one(); }},
      {"cv_net", [](ac::ActionInstance& i) { i.cv_net = -i.cv_net; }},
      {"rk", [](ac::ActionInstance& i) { i.rk = -i.rk; }},
      {"spends disabled", [](ac::ActionInstance& i) { i.enable_spend = false; }},
  };
  for (const Case& c : cases) {
    // Starts from a fresh copy each time, so the edits do not add up.
    ac::ActionInstance wrong = f.instance;
    c.edit(wrong);
    EXPECT_FALSE(ac::verify_action_proof(k, proof.value(), {wrong})) << c.name;
  }
}

TEST(ActionCircuit, NegativeBalanceAndZeroValueSpends) {
  // Output worth more than the spend (negative v_net), and a zero-value spend under another anchor.
  const Fixture neg = make_action(1, 5, 900);
  // The net value is 5 - 900 = -895, which the circuit has to express as magnitude 895 with sign
  // -1.
  EXPECT_TRUE(prove_and_verify(neg, neg.instance));
  Fixture dummy = make_action(1, 0, 0);
  ac::ActionInstance other_anchor = dummy.instance;
  // A random anchor does not match the path's root. It is accepted because the root check is
  // multiplied by v_old, which is 0 here.
  other_anchor.anchor = ecc_test::rand_fp();
  // Turning spends off is allowed for the same reason: that check also carries the factor v_old.
  other_anchor.enable_spend = false;
  // The changed instance has to be stored in the fixture too, because the proof is made from it
  // and not from verify_with.
  dummy.instance = other_anchor;
  EXPECT_TRUE(prove_and_verify(dummy, other_anchor));
}

TEST(ActionCircuit, WitnessThatBreaksARelationDoesNotVerify) {
  // A spent note whose stated commitment differs from the recomputed one.
  Fixture f = make_action(1, 10, 3);
  // Changes psi_old after the commitment and nullifier were computed, so cm_old and the instance
  // still belong to the former value.
  f.circuit.psi_old = *f.circuit.psi_old + Fp::one();
  EXPECT_FALSE(prove_and_verify(f, f.instance));
}

// Runs through three cases: the same address with the restriction on, another address with it off,
// and that same witness with it on. The last differs from the second in the flag alone.
TEST(ActionCircuit, VersionTwoBindsTheOutputAddressWhenCrossAddressIsDisabled) {
  Fixture same = make_action(2, 50, 20, true);
  same.instance.disable_cross_address = true;
  EXPECT_TRUE(prove_and_verify(same, same.instance));
  Fixture other = make_action(2, 50, 20, false);
  EXPECT_TRUE(prove_and_verify(other, other.instance));
  other.instance.disable_cross_address = true;
  EXPECT_FALSE(prove_and_verify(other, other.instance));
}

TEST(ActionCircuit, VersionZeroProvesUnderItsOwnKeys) {
  const Fixture f = make_action(0, 77, 7);
  EXPECT_TRUE(prove_and_verify(f, f.instance));
  // A version-0 proof is not a version-1 proof.
  std::mt19937_64 rng(9);
  // Makes a proof with the version-0 keys and offers it to version 1 with the same instance, so
  // the key is the one thing that differs.
  auto proof = ac::create_action_proof(keys(0), {f.circuit}, {f.instance}, rng);
  ASSERT_TRUE(proof.ok());
  EXPECT_FALSE(ac::verify_action_proof(keys(1), proof.value(), {f.instance}));
}

// Covers a proof that holds two actions, where the order of the public inputs has to follow the
// order of the circuits.
TEST(ActionCircuit, BundleVerifierEntryAcceptsTheProofs) {
  // Two actions in one proof, checked through the proof system's action entry.
  const Fixture a = make_action(1, 30, 10), b = make_action(1, 0, 25);
  std::mt19937_64 rng(11);
  auto proof = ac::create_action_proof(keys(1), {a.circuit, b.circuit}, {a.instance, b.instance}, rng);
  ASSERT_TRUE(proof.ok());
  const auto vk = ac::action_verifying_key(keys(1));
  const std::vector<vird2_proofs::ActionPublicInputs> inputs = {ac::action_public_inputs(a.instance),
                                                               ac::action_public_inputs(b.instance)};
  EXPECT_TRUE(vird2_proofs::verify_action_public_inputs(proof.value(), vk, inputs).ok());
  // Both statements are true and both are in the proof, but in the other order, so the verifier
  // must tie each one to its place.
  const std::vector<vird2_proofs::ActionPublicInputs> swapped = {inputs[1], inputs[0]};
  EXPECT_FALSE(vird2_proofs::verify_action_public_inputs(proof.value(), vk, swapped).ok());
  // A restricted action needs the version-2 key; a version-1 key is refused before the proof is read.
  const std::vector<ac::ActionInstance> actions = {a.instance, b.instance};
  // Marks every action as restricted, whatever its instance says.
  auto restricted = [](const ac::ActionInstance&) { return true; };
  const auto st = vird2_proofs::verify_action_proof(std::span<const std::uint8_t>(proof.value()), vk,
                                                    std::span<const ac::ActionInstance>(actions),
                                                    ac::action_public_inputs, restricted);
  ASSERT_FALSE(st.ok());
  // The error kind tells a refusal of the statement apart from a proof that was read and found
  // wrong.
  EXPECT_EQ(st.error().kind, vird2_proofs::PlonkError::Kind::InvalidInstances);
}

// Keys, addresses and notes of the pool library, assembled into a witness.
struct PoolAction {
  // The spent note with its full viewing key, key scope and Merkle path.
  ac::ActionSpend spend;
  tesmara::Note output;
  ac::ActionInstance instance;
  // Randomizes the spend key. The circuit has to receive the same value that produced instance.rk.
  Fq alpha;
  // The blinding behind instance.cv_net, likewise handed to the circuit unchanged.
  tesmara::ValueCommitTrapdoor rcv;
};

marso_curves::Bytes32 random_bytes() {
  marso_curves::Bytes32 b{};
  for (auto& x : b) x = static_cast<std::uint8_t>(ecc_test::rng()());
  return b;
}

// Not all byte strings are accepted as a key, so it draws again until one is.
tesmara::SpendingKey random_spending_key() {
  for (;;)
    if (auto sk = tesmara::SpendingKey::from_bytes(random_bytes())) return *sk;
}

// Either step may refuse the random bytes: reading the seed for this rho, or building the note
// from it. Address, value and rho stay fixed over the retries; just the seed is redrawn.
tesmara::Note make_note(const tesmara::TesmaraAddress& to, std::uint64_t value, const tesmara::Rho& rho) {
  for (;;) {
    auto rseed = tesmara::tesmara_rseed_from_bytes(random_bytes(), rho);
    if (!rseed) continue;
    auto note = tesmara::tesmara_note_from_parts(to, tesmara::NoteValue::from_raw(value), rho, *rseed,
                                                 tesmara::NoteVersion::V2);
    if (note) return *note;
  }
}

PoolAction pool_action(std::uint64_t v_old, std::uint64_t v_new) {
  const tesmara::SpendingKey sk = random_spending_key();
  const auto fvk = tesmara::FullViewingKey::from_spending_key(sk);
  const auto ask = tesmara::SpendAuthorizingKey::from_spending_key(sk);
  const auto from = fvk.address_at(tesmara::DiversifierIndex::from_u64(3), tesmara::TesmaraKeyScope::External);
  const tesmara::Note spent = make_note(from, v_old, tesmara::Rho{ecc_test::rand_fp()});
  std::vector<tesmara::MerkleHashTesmara> hashes;
  for (int i = 0; i < 32; ++i) hashes.push_back(tesmara::MerkleHashTesmara::from_fp(ecc_test::rand_fp()));
  const auto path = tesmara::tesmara_merkle_path_from_parts(static_cast<std::uint32_t>(ecc_test::rng()()), hashes);
  // The recipient gets keys of its own, unrelated to the spender's, so this is a transfer between
  // two addresses.
  const auto to_fvk = tesmara::FullViewingKey::from_spending_key(random_spending_key());
  const auto to = to_fvk.address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External);
  // The output note below takes its rho from this nullifier, so the spent note has to be complete
  // first.
  const tesmara::Nullifier nf = tesmara::tesmara_note_nullifier_with_nk(spent, fvk.nk());
  // The instance starts out empty because its fields depend on the output, alpha and rcv that are
  // stored in this same object.
  PoolAction a{{spent, fvk, tesmara::TesmaraKeyScope::External, path},
               make_note(to, v_new, tesmara::Rho::from_nullifier(nf)),
               {},
               ecc_test::rand_fq(),
               tesmara::ValueCommitTrapdoor(ecc_test::rand_fq())};
  // The anchor is the root that the path gives for the spent note's own commitment, so the random
  // siblings still form a consistent tree.
  a.instance.anchor = path.root(tesmara::tesmara_note_cmx(spent).inner).inner;
  a.instance.cv_net = affine(tesmara::value_commitment_derive(tesmara::NoteValue::from_raw(v_old) -
                                                                  tesmara::NoteValue::from_raw(v_new),
                                                              a.rcv)
                                 .inner());
  a.instance.nf_old = nf.inner;
  // Derived from the signing side with the same alpha, while the circuit gets the viewing key; the
  // two have to meet in the same rk.
  a.instance.rk = affine(ask.randomize(a.alpha).verification_key().point());
  a.instance.cmx = tesmara::tesmara_note_cmx(a.output).inner;
  return a;
}

TEST(ActionCircuit, PoolLibraryNotesAndKeysProve) {
  const PoolAction a = pool_action(123456, 23456);
  const auto circuit = ac::circuit_from_action_context(a.spend, a.output, a.alpha, a.rcv, 1);
  // The circuit is dereferenced below, so the test has to stop here if the context was refused.
  ASSERT_TRUE(circuit.has_value());
  EXPECT_TRUE(prove_and_verify({*circuit, a.instance}, a.instance));

  // An output whose rho is not the spent note's nullifier is refused; unchecked it does not verify.
  tesmara::Note wrong = a.output;
  // Moves rho by one and leaves the recipient, value and seed of the note alone, so the link to
  // the nullifier is what breaks.
  wrong.rho = tesmara::Rho{wrong.rho.inner + Fp::one()};
  EXPECT_FALSE(ac::circuit_from_action_context(a.spend, wrong, a.alpha, a.rcv, 1).has_value());
  const ac::ActionCircuit unchecked = ac::circuit_from_action_context_unchecked(a.spend, wrong, a.alpha, a.rcv, 1);
  EXPECT_FALSE(prove_and_verify({unchecked, a.instance}, a.instance));

  // A spend without its tree position cannot become a witness.
  ac::ActionSpend no_path = a.spend;
  // Clears the optional path. Even the unchecked builder needs it, and it stops with a panic
  // instead of returning a circuit.
  no_path.merkle_path.reset();
  EXPECT_THROW((void)ac::circuit_from_action_context_unchecked(no_path, a.output, a.alpha, a.rcv, 1), platform::Panic);
}

TEST(ActionCircuit, BatchOfBundlesFailsOnOneBadProof) {
  const Fixture a = make_action(1, 9, 4), b = make_action(1, 2, 2);
  std::mt19937_64 rng(13);
  auto pa = ac::create_action_proof(keys(1), {a.circuit}, {a.instance}, rng);
  auto pb = ac::create_action_proof(keys(1), {b.circuit}, {b.instance}, rng);
  // Both proofs are read below, so the test cannot go on without them.
  ASSERT_TRUE(pa.ok() && pb.ok());
  const auto vk = ac::action_verifying_key(keys(1));
  ac::ActionBatchVerifier empty;
  // A batch with nothing in it is accepted.
  EXPECT_TRUE(empty.finalize(vk));
  ac::ActionBatchVerifier good;
  good.add_to_batch(pa.value(), {a.instance});
  good.add_to_batch(pb.value(), {b.instance});
  EXPECT_EQ(good.size(), 2u);
  EXPECT_TRUE(good.finalize(vk));
  ac::ActionBatchVerifier bad;
  // The first entry is valid on its own, so the refusal shows that one bad entry is enough to fail
  // the batch.
  bad.add_to_batch(pa.value(), {a.instance});
  bad.add_to_batch(pb.value(), {a.instance});  // b's proof under a's statement
  EXPECT_FALSE(bad.finalize(vk));
  // Truncated proof bytes (outside input) are refused, never a crash.
  ac::ActionBatchVerifier cut;
  cut.add_to_batch(std::span<const std::uint8_t>(pa.value()).first(pa.value().size() / 2), {a.instance});
  EXPECT_FALSE(cut.finalize(vk));
  // Repeats the cut through the single-proof verifier, with just 40 bytes and then with none at
  // all.
  EXPECT_FALSE(ac::verify_action_proof(keys(1), std::span<const std::uint8_t>(pa.value()).first(40), {a.instance}));
  EXPECT_FALSE(ac::verify_action_proof(keys(1), {}, {a.instance}));
}

// The verifying key of each circuit version, pinned by its digest: the BLAKE2b-512 ("Vird2-Verify-Key")
// of the key's pinned text (domain, constraint system with every gate, lookup and query, fixed
// commitments, permutation), reduced into Fp, as `verifying_key_digest` computes it and as the
// transcript absorbs it. Any change to a gate's expression tree, to the query order or to the
// column layout moves these values, and with them every proof.
TEST(ActionCircuit, VerifyingKeyDigestsArePinned) {
  // Indexed by circuit version, 0 to 2.
  const char* want[] = {"0x019a8a19ff4d7ac5b882597b3ce5051839cfe70bb4c03a2bfb4654a1fb0101f4",
                        "0x06817eb170ec11d33c349d83ea933b2f53b7ad2e09defa444c7171ec0d378e2d",
                        "0x3bc2347f0a950c7e9ff1845d49be0986789758cf2dda12978c0da700a1fad6b7"};
  for (std::uint8_t version : {0, 1, 2}) {
    const ac::ActionKeys& k = keys(version);
    // Recomputes the digest from the key's parts, which shows that the stored scalar belongs to
    // them. The pinned text alone would not tell a wrong scalar from a changed circuit.
    EXPECT_EQ(k.vk.transcript_scalar,
              vird2_proofs::verifying_key_digest(k.vk.domain, k.vk.fixed_commitments, k.vk.permutation, k.vk.cs));
    EXPECT_EQ(k.vk.transcript_scalar.to_hex(), want[version]) << "circuit version " << int{version};
    // The verifying-only build (callers that never prove) makes the same key.
    const vird2_proofs::ActionVerifyingKey v = ac::tesmara_verifying_key_build(version);
    EXPECT_EQ(v.vk.transcript_scalar.to_hex(), want[version]) << "circuit version " << int{version};
    EXPECT_EQ(v.circuit_version, version);
  }
  // A proof made with the proving build verifies under the verifying build's key.
  const Fixture a = make_action(1, 30, 10);
  std::mt19937_64 rng(5);
  auto proof = ac::create_action_proof(keys(1), {a.circuit}, {a.instance}, rng);
  ASSERT_TRUE(proof.ok());
  const std::vector<vird2_proofs::ActionPublicInputs> inputs = {ac::action_public_inputs(a.instance)};
  // Crosses the two builds: the proof comes from the proving keys and the verifying key is built
  // separately.
  EXPECT_TRUE(vird2_proofs::verify_action_public_inputs(proof.value(), ac::tesmara_verifying_key_build(1), inputs).ok());
}

TEST(ActionCircuit, PublicInputOrder) {
  const Fixture f = make_action(1, 1, 1);
  ac::ActionInstance i = f.instance;
  // Flips two flags away from the values the fixture leaves them at, so that a swap of
  // neighbouring flags would show up.
  i.enable_output = false;
  i.disable_cross_address = true;
  const std::vector<Fp> p = ac::instance_to_public_inputs(i);
  ASSERT_EQ(p.size(), ac::kNumPublicInputs);
  // The points take two entries each, x before y, which gives 7 elements, followed by the flags
  // for spends, outputs and the cross-address restriction: 1, 0, 1.
  EXPECT_EQ(p, (std::vector<Fp>{i.anchor, i.cv_net.x, i.cv_net.y, i.nf_old, i.rk.x, i.rk.y, i.cmx, Fp::one(),
                                Fp::zero(), Fp::one()}));
  // A default point is accepted for cv_net and written as the coordinates 0 and 0. The same point
  // as rk is refused with a panic further down.
  i.cv_net = MoraviAffine{};
  const std::vector<Fp> q = ac::instance_to_public_inputs(i);
  EXPECT_EQ(q[1], Fp::zero());
  EXPECT_EQ(q[2], Fp::zero());
  i.rk = MoraviAffine{};
  EXPECT_THROW((void)ac::instance_to_public_inputs(i), platform::Panic);
}

// The circuit's own two gates as printed into the verifying key, and what they enforce on one row.
TEST(ActionCircuit, CheckAndAdditionGates) {
  using vird2_proofs::CellQuery;
  using vird2_proofs::ColumnType;
  using vird2_proofs::Expression;
  // Works on a bare constraint system, so the gates can be inspected without building keys or
  // proofs.
  vird2_proofs::ConstraintSystem cs;
  const ac::ActionConfig cfg = ac::ActionCircuit::configure(cs);
  const auto& adv = cfg.advices;
  ASSERT_GE(cs.gates.size(), 2u);
  EXPECT_TRUE(cfg.q_action_checks.is_simple());
  EXPECT_TRUE(cfg.add.q_field_add.is_simple());
  // The two selectors are numbered in sequence, so the order in which the configuration creates
  // them is part of what is checked.
  EXPECT_EQ(cfg.add.q_field_add.index, cfg.q_action_checks.index + 1);
  // The adder shares its columns with the checks gate: inputs in columns 7 and 8, the sum in
  // column 6.
  EXPECT_EQ(cfg.add, (vird2_gadgets::FieldAddConfig{cfg.add.q_field_add, adv[7], adv[8], adv[6]}));

  // Takes the query index from the constraint system itself, because that index is part of the
  // expression being compared.
  auto q = [&](std::size_t col) {
    return Expression::query(ColumnType::Advice, cs.get_advice_query_index(adv[col], 0), adv[col].index, 0);
  };
  auto sum = [](Expression a, Expression b) { return Expression::sum(std::move(a), std::move(b)); };
  // Written as a sum with a negated term to mirror the tree the gate builds. An expression of
  // equal value but another shape would print differently and fail.
  auto sub = [](Expression a, Expression b) { return Expression::sum(std::move(a), Expression::negated(std::move(b))); };
  auto mul = [](Expression a, Expression b) { return Expression::product(std::move(a), std::move(b)); };
  const Expression one = Expression::constant(Fp::one());

  const auto& checks = cs.gates[0];
  EXPECT_EQ(checks.name, "Tesmara circuit checks");
  EXPECT_EQ(checks.constraint_names,
            (std::vector<std::string>{"v_old - v_new = magnitude * sign", "Either v_old = 0, or root = anchor",
                                      "v_old = 0 or enable_spend = 1", "v_new = 0 or enable_output = 1"}));
  std::vector<CellQuery> cells;
  for (std::size_t i = 0; i < 8; ++i) cells.push_back({adv[i], 0});
  EXPECT_EQ(checks.cells_used, cells);
  // The columns are 0 v_old, 1 v_new, 2 magnitude, 3 sign, 4 root, 5 anchor, 6 enable_spend and 7
  // enable_output. The last three products are zero whenever their leading value is zero, which is
  // how a zero-valued note escapes the check.
  const std::vector<Expression> polys{sub(sub(q(0), q(1)), mul(q(2), q(3))), mul(q(0), sub(q(4), q(5))),
                                      mul(q(0), sub(one, q(6))), mul(q(1), sub(one, q(7)))};
  ASSERT_EQ(checks.polynomials.size(), polys.size());
  // Compares the printed trees, with the selector as the left factor, and not just their values.
  for (std::size_t i = 0; i < polys.size(); ++i)
    EXPECT_EQ(vird2_proofs::debug(checks.polynomials[i]),
              vird2_proofs::debug(mul(Expression::selector(cfg.q_action_checks), polys[i])))
        << checks.constraint_names[i];

  const auto& add = cs.gates[1];
  EXPECT_EQ(add.name, "Field element addition: c = a + b");
  EXPECT_EQ(add.constraint_names, std::vector<std::string>{""});
  // Lists the cells in the order they are queried: the two inputs first, then the sum.
  EXPECT_EQ(add.cells_used, (std::vector<CellQuery>{{adv[7], 0}, {adv[8], 0}, {adv[6], 0}}));
  ASSERT_EQ(add.polynomials.size(), 1u);
  EXPECT_EQ(vird2_proofs::debug(add.polynomials[0]),
            vird2_proofs::debug(mul(Expression::selector(cfg.add.q_field_add), sub(sum(q(7), q(8)), q(6)))));

  // Evaluated on one row with the selector on: advice values by column index.
  auto eval = [](const Expression& e, const std::map<std::size_t, Fp>& row) {
    // Rotations are ignored, as the expected cells all lie on the current row. A column absent
    // from the row makes at() throw, so an unexpected query does not go unnoticed.
    return ecc_test::evaluate_expression(
        e, [](const vird2_proofs::Selector&) { return Fp::one(); },
        [](std::size_t, vird2_proofs::Rotation) { return Fp::zero(); },
        [&](std::size_t col, vird2_proofs::Rotation) { return row.at(col); });
  };
  // Maps a negative number to the field's negation, so that a sign of -1 becomes the modulus minus
  // one.
  auto f = [](std::int64_t v) { return v < 0 ? -Fp::from_u64(static_cast<std::uint64_t>(-v)) : Fp::from_u64(v); };
  struct Row {
    // The fields follow the order of the advice columns 0 to 7.
    std::int64_t v_old, v_new, magnitude, sign, root, anchor, enable_spend, enable_output;
    std::array<bool, 4> zero;  // which constraints vanish
  };
  // Rows with a false entry break one constraint and keep the others. With the wrong sign, 5 - 2 -
  // 3 * (-1) = 6 is not zero; with a differing root, 5 * (3 - 4) = -5 is not zero.
  const std::vector<Row> rows = {
      {0, 7, 7, -1, 3, 4, 0, 1, {true, true, true, true}},     // zero-valued spend: any root, spends off
      {5, 2, 3, 1, 3, 4, 1, 1, {true, false, true, true}},     // root differs from the anchor
      {5, 0, 5, 1, 4, 4, 0, 0, {true, true, false, true}},     // value spent with spends off
      {0, 3, 3, -1, 4, 4, 1, 0, {true, true, true, false}},    // value created with outputs off
      {0, 0, 0, 1, 4, 4, 1, 0, {true, true, true, true}},      // nothing created: outputs may be off
      {5, 2, 3, -1, 4, 4, 1, 1, {false, true, true, true}},    // wrong sign
  };
  for (const Row& r : rows) {
    // Keyed by the column's real index, which is what the expressions carry, and not by its place
    // in the list.
    const std::map<std::size_t, Fp> row{{adv[0].index, f(r.v_old)},     {adv[1].index, f(r.v_new)},
                                        {adv[2].index, f(r.magnitude)}, {adv[3].index, f(r.sign)},
                                        {adv[4].index, f(r.root)},      {adv[5].index, f(r.anchor)},
                                        {adv[6].index, f(r.enable_spend)}, {adv[7].index, f(r.enable_output)}};
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(eval(checks.polynomials[i], row).is_zero().to_bool_vartime(), r.zero[i])
          << checks.constraint_names[i] << " v_old " << r.v_old << " v_new " << r.v_new;
  }
  const std::map<std::size_t, Fp> sum_row{{adv[7].index, f(2)}, {adv[8].index, f(3)}, {adv[6].index, f(5)}};
  EXPECT_EQ(eval(add.polynomials[0], sum_row), Fp::zero());
  const std::map<std::size_t, Fp> off_by_one{{adv[7].index, f(2)}, {adv[8].index, f(3)}, {adv[6].index, f(6)}};
  // Pins the exact remainder, 2 + 3 - 6 = -1, so the direction of the subtraction is checked too.
  EXPECT_EQ(eval(add.polynomials[0], off_by_one), -Fp::one());
}

}  // namespace
