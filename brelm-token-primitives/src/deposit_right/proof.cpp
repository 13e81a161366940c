// Deposit-right proof creation and verification over a transcript bound to the spend.
#include <algorithm>

#include "brelm_token_primitives/deposit_right_circuit.hpp"
#include "brelm_token_primitives/deposit_right_keys.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"
#include "reddsa/random.hpp"
#include "vird2_proofs/prover.hpp"
#include "vird2_proofs/transcript.hpp"
#include "vird2_proofs/verifier.hpp"

namespace brelm_token_primitives {

namespace {

// Reads eight bytes from offset at, lowest first, so bytes 1, 2 and then zeros give 513. The
// offset may be at most 24 in a 32-byte value.
std::uint64_t le64(const Bytes32& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// The domain value and the two 128-bit halves of the binding, as common scalars.
template <class Transcript>
void absorb_preamble(Transcript& t, const Bytes32& binding) {
  // Prover and verifier must both absorb these three scalars, in this order, before any proof
  // data. The challenges depend on them, so a proof made for one binding fails under another.
  t.absorb_scalar(Fp::from_u64(kDepositRightTranscriptTag));
  // A full 32-byte value can exceed the field modulus, while a 128-bit half fits, so splitting
  // keeps different bindings distinct without any reduction.
  t.absorb_scalar(Fp::from_u128(le64(binding, 0), le64(binding, 8)));
  t.absorb_scalar(Fp::from_u128(le64(binding, 16), le64(binding, 24)));
}

// Lets the prover draw 64-bit words from a byte source. It keeps only a reference, so the source
// must outlive it.
struct WordSource {
  reddsa::RandomSource& rng;
  std::uint64_t operator()() {
    std::array<std::uint8_t, 8> b{};
    rng.fill(b);
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < b.size(); ++i) w |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    // The bytes feed the prover's randomness, so the buffer is cleared after each word.
    platform::secure_wipe(b.data(), b.size());
    return w;
  }
};

// Goes through the byte decoder so that a circuit is filled in one way only. Call it after the
// public values have been computed, since a field that does not decode trips the assertion.
DepositRightCircuit circuit_of(const DepositRightWitness& w) {
  // The pre-checks have decoded every field already, so these decodings cannot fail.
  const DepositRightWitnessBytes bytes{w.siblings, w.secret.expose(), w.nonce, w.value_blind.expose(), w.amount,
                                       w.position};
  auto c = decode_deposit_right_witness(bytes);
  BRELM_ASSERT(c.ok(), "a pre-checked deposit-right witness decodes");
  return std::move(c).value();
}

}  // namespace

platform::Result<std::vector<std::uint8_t>, DepositRightError> prove_deposit_right(const DepositRightWitness& witness,
                                                                             const Bytes32& binding) {
  return prove_deposit_right(witness, binding, reddsa::os_random());
}

// Derives the public values and the instance first, which rejects a bad witness before the keys
// are fetched. It then proves over a transcript that starts with the binding, and runs the
// verifier on its own result.
platform::Result<std::vector<std::uint8_t>, DepositRightError> prove_deposit_right(const DepositRightWitness& witness,
                                                                             const Bytes32& binding,
                                                                             reddsa::RandomSource& rng) {
  // The prover does not check gates: a witness outside the rules would give a proof that fails later.
  auto public_values = deposit_right_public_values(witness);
  if (!public_values.ok()) return platform::err(public_values.error());
  auto instance = deposit_right_instance(public_values.value());
  if (!instance.ok()) return platform::err(instance.error());
  const std::array<DepositRightCircuit, 1> circuits{circuit_of(witness)};

  const auto& pk = deposit_right_proving_key();
  if (!pk.ok()) return platform::err(pk.error());
  // A named local because the entry below holds just a span over it; the array has to stay alive
  // until proving ends.
  const std::array<Fp, 4> column = deposit_right_instance_column(instance.value());
  const std::array<vird2_proofs::InstanceEntry, 1> entries{vird2_proofs::InstanceEntry{std::span<const Fp>(column)}};
  vird2_proofs::TranscriptWriter writer;
  absorb_preamble(writer, binding);
  WordSource words{rng};
  const auto st = vird2_proofs::prove_circuits<DepositRightCircuit>(
      deposit_right_params(), pk.value(), std::span<const DepositRightCircuit>(circuits), entries, words, writer);
  if (!st.ok()) return platform::err(deposit_right_error::Prover{vird2_proofs::message(st.error())});
  std::vector<std::uint8_t> proof = std::move(writer).finish();

  // Answer only with a proof that verifies.
  const auto check = verify_deposit_right(public_values.value(), binding, proof);
  // A proof that fails its own check is dropped and the caller gets the verifier's error.
  if (!check.ok()) return platform::err(check.error());
  return proof;
}

// The length is compared first, so input of the wrong size costs no curve or key work. The public
// values are decoded next, and the transcript is then replayed from the same preamble the prover
// used.
platform::Status<DepositRightError> verify_deposit_right(const DepositRightPublic& public_values,
                                                         const Bytes32& binding, std::span<const std::uint8_t> proof) {
  namespace dre = deposit_right_error;
  if (proof.size() != kDepositRightProofSize) return platform::err(dre::InvalidProofSize{});
  auto instance = deposit_right_instance(public_values);
  if (!instance.ok()) return platform::err(instance.error());
  const std::array<Fp, 4> column = deposit_right_instance_column(instance.value());
  const std::array<vird2_proofs::InstanceEntry, 1> entries{vird2_proofs::InstanceEntry{std::span<const Fp>(column)}};

  vird2_proofs::ProofCursor cursor{proof, 0};
  vird2_proofs::TranscriptReader reader(cursor);
  absorb_preamble(reader, binding);
  const auto& params = deposit_right_params();
  const auto& vk = deposit_right_verifying_key();
  // A failed key build is reported as itself, not as an invalid proof.
  if (!vk.ok()) return platform::err(vk.error());
  // The reason for a failure inside the proof system is not passed on; each one becomes the same
  // error.
  if (!vird2_proofs::verify_plonk_proof(params, vk.value(), vird2_proofs::Msm(params), entries, reader).ok())
    return platform::err(dre::InvalidProof{});
  // The reader advances this cursor as it consumes the proof, so a position short of the end means
  // bytes the verifier never read.
  if (cursor.position != proof.size()) return platform::err(dre::TrailingProofBytes{});
  return {};
}

}  // namespace brelm_token_primitives
