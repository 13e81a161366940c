/*
 * Turns circuits into Groth16 proofs and signs the bundles that carry them. A builder bundle goes
 * through velmont_prove_bundle, which uses up its circuits and carries the signing data along, and
 * then through sign_bundle, which adds spend signatures and the binding signature.
 * pcdt_create_velmont_proofs is a separate route: it builds circuits from optional fields and
 * writes the proofs back in place. Both routes prove through create_proof, which draws fresh
 * randomizers for each proof.
 */
#include "velmont_crypto/prover.hpp"

#include <string>

#include "groth16/prover.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"

namespace velmont_crypto {

namespace {

// r and s blind the proof. Whoever learns them could strip that blinding, so they are zeroed when
// the scope ends.
struct Randomizers {
  groth16::Scalar r, s;
  ~Randomizers() {
    platform::secure_wipe(&r, sizeof r);
    platform::secure_wipe(&s, sizeof s);
  }
};

// Uses up the circuit. A proving error is taken as a broken precondition and panics, so callers
// must hand over a complete circuit that fits params.
groth16::Groth16Proof create_proof(karvel::R1csCircuit&& circuit, const groth16::Groth16Parameters& params,
                                   RandomSource& rng) {
  Randomizers rs;
  rs.r = velmont_random_base(rng);
  rs.s = velmont_random_base(rng);
  auto proof = groth16::prove_groth16_with_randomizers(std::move(circuit), params, rs.r, rs.s);
  if (!proof.ok()) platform::panic("proving should not fail: " + proof.error().to_string());
  return proof.value();
}

using platform::Wiped;

}  // namespace

// verify_points goes straight to the parser. Wrapping the result in its own type keeps spend and
// output parameters from being swapped at a call site, since both hold the same groth16 type.
groth16::ReadResult<VelmontSpendParameters> velmont_read_spend_parameters(groth16::ByteReader& r, bool verify_points) {
  auto p = groth16::read_groth16_params(r, verify_points);
  if (!p.ok()) return platform::err(p.error());
  return VelmontSpendParameters{std::move(p).value()};
}

groth16::ReadResult<VelmontOutputParameters> velmont_read_output_parameters(groth16::ByteReader& r,
                                                                           bool verify_points) {
  auto p = groth16::read_groth16_params(r, verify_points);
  if (!p.ok()) return platform::err(p.error());
  return VelmontOutputParameters{std::move(p).value()};
}

groth16::Groth16Proof velmont_create_spend_proof(const VelmontSpendParameters& params, const SpendCircuit& circuit,
                                                 RandomSource& rng) {
  return create_proof(SpendCircuit(circuit), params.params, rng);
}

groth16::Groth16Proof velmont_create_output_proof(const VelmontOutputParameters& params, const OutputCircuit& circuit,
                                                  RandomSource& rng) {
  return create_proof(OutputCircuit(circuit), params.params, rng);
}

ProofBytes encode_groth16_proof(const groth16::Groth16Proof& proof) { return groth16::proof_to_bytes(proof); }

// Spends and outputs keep their order, so index i in the result matches index i in the input.
// Moving the bundle into a local means that what is left of it is destroyed on return.
ProvenBundle velmont_prove_bundle(UnprovenBundle&& bundle, const VelmontProver& prover, RandomSource& rng) {
  UnprovenBundle in = std::move(bundle);
  ProvenBundle out{{}, {}, in.value_balance, in.bsk};
  out.spends.reserve(in.spends.size());
  for (auto& s : in.spends) {
    ProofBytes proof = encode_groth16_proof(create_proof(std::move(s.proof), prover.spend.params, rng));
    out.spends.push_back(ProvenSpend{s.cv, s.anchor, s.nullifier, s.rk, proof, s.signing});
  }
  out.outputs.reserve(in.outputs.size());
  for (auto& o : in.outputs) {
    ProofBytes proof = encode_groth16_proof(create_proof(std::move(o.proof), prover.output.params, rng));
    out.outputs.push_back(ProvenOutput{o.cv, o.cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, proof});
  }
  return out;
}

namespace {

// Signs with ask randomized by this spend's alpha, not with ask itself. The batch validator checks
// the signature against the spend's rk, so alpha must be the one rk was made with.
void sign_with(ProvenSpend& spend, const SpendAuthorizingKey& ask, std::span<const std::uint8_t, 32> sighash,
               RandomSource& rng) {
  const RedTernakSigningKey rsk = velmont_randomize_spend_auth_key(ask, spend.signing.alpha);
  spend.signing.spend_auth_sig = rsk.sign(sighash, rng);
}

}  // namespace

// Repeated calls change nothing: a signed spend is skipped, and a dummy key is dropped once used.
void velmont_sign_dummy_spends(ProvenBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng) {
  for (auto& s : bundle.spends) {
    if (s.signing.spend_auth_sig || !s.signing.dummy_auth_key) continue;
    sign_with(s, *s.signing.dummy_auth_key, sighash, rng);
    s.signing.dummy_auth_key.reset();  // the key record wipes itself
  }
}

// Signs the unsigned spends whose recorded ak equals that of ask and leaves the others as they
// are, so a bundle with several keys needs one call per key.
void velmont_sign_spends(ProvenBundle& bundle, const SpendAuthorizingKey& ask, std::span<const std::uint8_t, 32> sighash,
                         RandomSource& rng) {
  velmont_sign_dummy_spends(bundle, sighash, rng);
  const auto& ak = ask.validating_key().bytes().bytes;
  for (auto& s : bundle.spends) {
    if (s.signing.spend_auth_sig) continue;
    if (platform::ct_equal(ak.data(), s.signing.ak.bytes().bytes.data(), ak.size())) sign_with(s, ask, sighash, rng);
  }
}

// Dummy spends are signed here as well as in velmont_sign_spends, because with an empty keys span
// the loop below never runs. The binding key is checked before it signs, so a mismatch returns
// BindingSig and no binding signature is made.
platform::Result<AuthorizedBundle, VelmontBuilderError> sign_bundle(ProvenBundle bundle, RandomSource& rng,
                                                                   std::span<const std::uint8_t, 32> sighash,
                                                                   std::span<const SpendAuthorizingKey> keys) {
  velmont_sign_dummy_spends(bundle, sighash, rng);
  if (!velmont_binding_key_opens(bundle)) return platform::err(VelmontBuilderError::BindingSig);
  const reddsa::Signature binding_sig = bundle.bsk.sign(sighash, rng);
  for (const SpendAuthorizingKey& ask : keys) velmont_sign_spends(bundle, ask, sighash, rng);
  return velmont_assemble_authorized(bundle, binding_sig);
}

// There is no default case, so compilers can warn when an enumerator is added without a name; a
// value outside the enum gives an empty string.
std::string_view debug_name(VelmontProverError e) {
  switch (e) {
    case VelmontProverError::InvalidDiversifier: return "InvalidDiversifier";
    case VelmontProverError::MissingProofGenerationKey: return "MissingProofGenerationKey";
    case VelmontProverError::MissingRandomSeed: return "MissingRandomSeed";
    case VelmontProverError::MissingRecipient: return "MissingRecipient";
    case VelmontProverError::MissingSpendAuthRandomizer: return "MissingSpendAuthRandomizer";
    case VelmontProverError::MissingValue: return "MissingValue";
    case VelmontProverError::MissingValueCommitTrapdoor: return "MissingValueCommitTrapdoor";
    case VelmontProverError::MissingWitness: return "MissingWitness";
  }
  return "";
}

// Stops at the first missing field, with spends handled before outputs. Proofs stored for earlier
// items stay in the bundle when a later one fails: with two spends and no witness on the second,
// the first already has its zkproof.
platform::Status<VelmontProverError> pcdt_create_velmont_proofs(PcdtBundle& bundle, const VelmontSpendParameters& spend,
                                                               const VelmontOutputParameters& output,
                                                               RandomSource& rng) {
  using E = VelmontProverError;
  for (auto& s : bundle.spends) {
    if (!s.proof_generation_key) return platform::err(E::MissingProofGenerationKey);
    if (!s.recipient) return platform::err(E::MissingRecipient);
    if (!s.value) return platform::err(E::MissingValue);
    if (!s.rseed) return platform::err(E::MissingRandomSeed);
    if (!s.alpha) return platform::err(E::MissingSpendAuthRandomizer);
    if (!s.rcv) return platform::err(E::MissingValueCommitTrapdoor);
    if (!s.witness) return platform::err(E::MissingWitness);
    // The anchor comes from the bundle, so its spends are all proved against the same tree root.
    auto circuit = prepare_spend_circuit(*s.proof_generation_key, s.recipient->diversifier(), *s.rseed, *s.value,
                                         *s.alpha, *s.rcv, bundle.anchor, *s.witness);
    if (!circuit) return platform::err(E::InvalidDiversifier);
    s.zkproof = encode_groth16_proof(create_proof(std::move(*circuit), spend.params, rng));
  }
  for (auto& o : bundle.outputs) {
    if (!o.recipient) return platform::err(E::MissingRecipient);
    if (!o.value) return platform::err(E::MissingValue);
    if (!o.rseed) return platform::err(E::MissingRandomSeed);
    // Held in Wiped so that both scalars are zeroed even when the rcv check below returns early.
    Wiped<TernakScalar> esk{velmont_note_esk(*o.rseed, rng)};
    Wiped<TernakScalar> rcm{velmont_rseed_rcm(*o.rseed)};
    if (!o.rcv) return platform::err(E::MissingValueCommitTrapdoor);
    OutputCircuit c;
    c.value_commitment_opening = ValueCommitmentOpening{*o.value, *o.rcv};
    c.payment_address = *o.recipient;
    c.commitment_randomness = rcm.v;
    c.esk = esk.v;
    o.zkproof = encode_groth16_proof(create_proof(std::move(c), output.params, rng));
  }
  return {};
}

}  // namespace velmont_crypto
