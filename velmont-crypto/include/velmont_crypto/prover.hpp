#pragma once
// Velmont proving: the Spend and Output proving parameters and their create-proof operation, the
// 192-byte proof encoding, the proof step of a built bundle, the spend-authorisation signing step and
// the prover role of a PCDT's Velmont bundle.
//
// Proving never reports failure: a valid witness always proves, an invalid one yields a proof that does
// not verify, and a prover error is a broken invariant that panics with "proving should not fail: ...".
// The randomisers r and s are drawn from the caller's source and wiped after use. Create-proof must run
// on a thread outside the data-parallel worker pool (the Groth16 prover spreads its work over it).
#include <optional>
#include <span>
#include <string_view>

#include "groth16/params.hpp"
#include "platform/result.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/builder/pcdt.hpp"

namespace velmont_crypto {

// Read-only after loading; copies share the query tables.
struct VelmontSpendParameters {
  groth16::Groth16Parameters params;
};
struct VelmontOutputParameters {
  groth16::Groth16Parameters params;
};
struct VelmontProver {
  VelmontSpendParameters spend;
  VelmontOutputParameters output;
};

// The parameter-file form of groth16 (verify_points checks every point of the file).
[[nodiscard]] groth16::ReadResult<VelmontSpendParameters> velmont_read_spend_parameters(groth16::ByteReader& r,
                                                                                      bool verify_points);
[[nodiscard]] groth16::ReadResult<VelmontOutputParameters> velmont_read_output_parameters(groth16::ByteReader& r,
                                                                                        bool verify_points);

// r then s, each 64 bytes of the source reduced modulo the BLS12-381 scalar order.
groth16::Groth16Proof velmont_create_spend_proof(const VelmontSpendParameters& params, const SpendCircuit& circuit,
                                                 RandomSource& rng);
groth16::Groth16Proof velmont_create_output_proof(const VelmontOutputParameters& params,
                                                  const OutputCircuit& circuit, RandomSource& rng);

// Compressed A (48), B (96), C (48).
ProofBytes encode_groth16_proof(const groth16::Groth16Proof& proof);

// Every spend proof in bundle order, then every output proof; the witnesses are dropped.
ProvenBundle velmont_prove_bundle(UnprovenBundle&& bundle, const VelmontProver& prover, RandomSource& rng);

// Signs the spends whose ak is ask's (compared in constant time) and every dummy spend with the key the
// builder left in it; spends already signed are left alone, others stay unsigned for another key.
void velmont_sign_spends(ProvenBundle& bundle, const SpendAuthorizingKey& ask, std::span<const std::uint8_t, 32> sighash,
                         RandomSource& rng);
// Only the dummy spends (a bundle without real spends needs no caller key).
void velmont_sign_dummy_spends(ProvenBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng);
// The signing transition: the dummy spends, then the binding signature, then each key in turn on the
// unsigned spends carrying its ak; a spend left unsigned is MissingSignatures. The draws of the source
// follow this order, so a seeded source reproduces the signatures. A bsk that does not open the value
// commitments is BindingSig, before anything is signed with it.
[[nodiscard]] platform::Result<AuthorizedBundle, VelmontBuilderError> sign_bundle(
    ProvenBundle bundle, RandomSource& rng, std::span<const std::uint8_t, 32> sighash,
    std::span<const SpendAuthorizingKey> keys);

enum class VelmontProverError : std::uint8_t {
  InvalidDiversifier = 0,
  MissingProofGenerationKey = 1,
  MissingRandomSeed = 2,
  MissingRecipient = 3,
  MissingSpendAuthRandomizer = 4,
  MissingValue = 5,
  MissingValueCommitTrapdoor = 6,
  MissingWitness = 7,
};
std::string_view debug_name(VelmontProverError e);

// Proves every spend and output of the PCDT bundle in order; the first missing field ends the role and
// proofs already set stay set.
[[nodiscard]] platform::Status<VelmontProverError> pcdt_create_velmont_proofs(PcdtBundle& bundle,
                                                                              const VelmontSpendParameters& spend,
                                                                              const VelmontOutputParameters& output,
                                                                              RandomSource& rng);

}  // namespace velmont_crypto
