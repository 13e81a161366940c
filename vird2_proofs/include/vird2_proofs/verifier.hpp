#pragma once
// Proof verification: the vector readers, the records of the permutation, lookup and vanishing
// arguments, the constraint values at the challenge point, and the driver that reads a proof in
// protocol order and reduces every check to one multi-scalar multiplication.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "vird2_proofs/keygen.hpp"
#include "vird2_proofs/multiopen_verifier.hpp"
#include "vird2_proofs/prover.hpp"

namespace vird2_proofs {

// ---- Vector readers ----

[[nodiscard]] platform::Result<std::vector<SornaAffine>, TranscriptError> read_points(TranscriptReader& reader,
                                                                                    std::size_t n);
[[nodiscard]] platform::Result<std::vector<Fp>, TranscriptError> read_scalars(TranscriptReader& reader, std::size_t n);

// One read per proof, in proof order; the first failure ends the collection and nothing read so
// far is kept.
template <class T, class ReadOne>
[[nodiscard]] platform::Result<std::vector<T>, PlonkError> read_per_proof(std::size_t proofs, ReadOne&& read_one) {
  std::vector<T> out;
  out.reserve(proofs);
  for (std::size_t p = 0; p < proofs; ++p) {
    platform::Result<T, PlonkError> r = read_one();
    if (!r.ok()) return platform::err(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

[[nodiscard]] platform::Result<std::vector<std::vector<SornaAffine>>, PlonkError> read_advice_commitments(
    const VerifyingKey& vk, TranscriptReader& reader, std::size_t proofs);
[[nodiscard]] platform::Result<std::vector<std::vector<Fp>>, PlonkError> read_instance_evaluations(
    const VerifyingKey& vk, TranscriptReader& reader, std::size_t proofs);
[[nodiscard]] platform::Result<std::vector<std::vector<Fp>>, PlonkError> read_advice_evaluations(
    const VerifyingKey& vk, TranscriptReader& reader, std::size_t proofs);
// Cuts the flat list (proof after proof) into runs of the given lengths; the lengths must add up
// to the list's length.
std::vector<std::vector<SornaAffine>> split_instance_commitments(std::span<const SornaAffine> flat,
                                                                 std::span<const std::size_t> counts);

// ---- Permutation argument ----

struct PermutationProductCommitments {
  std::vector<SornaAffine> product_commitments;  // one per column chunk
};
struct PermutationFixedEvaluations {
  std::vector<Fp> fixed_evals;  // one per permutation-key commitment
};
struct PermutationProductSet {
  SornaAffine commitment;
  Fp at_x, at_next;
  std::optional<Fp> at_last;  // absent in the last set only
};
struct PermutationProductEvaluations {
  std::vector<PermutationProductSet> sets;
};

// cs_degree - 2 columns per product; panics on zero.
std::size_t permutation_chunk_len(const VerifyingKey& vk);
[[nodiscard]] platform::Result<PermutationProductCommitments, PlonkError> read_permutation_product_commitments(
    const VerifyingKey& vk, TranscriptReader& reader);
[[nodiscard]] platform::Result<PermutationFixedEvaluations, PlonkError> read_permutation_fixed_evaluations(
    const PermutationVerifyingKey& key, TranscriptReader& reader);
[[nodiscard]] platform::Result<PermutationProductEvaluations, PlonkError> read_permutation_product_evaluations(
    PermutationProductCommitments commitments, TranscriptReader& reader);
// (C_i, x), (C_i, x omega) per set, then (C_i, x_last) from the last-but-one set down.
void permutation_product_queries(const PermutationProductEvaluations& e, const VerifyingKey& vk, const Fp& x,
                                 std::vector<VerifierQuery>& out);
void permutation_fixed_queries(const PermutationFixedEvaluations& e, const PermutationVerifyingKey& key, const Fp& x,
                               std::vector<VerifierQuery>& out);

// ---- Lookup argument ----

using LookupPermutedCommitments = PermutedLookupCommitments;
using LookupCommitments = LookupCommittedView;
using LookupEvaluations = LookupEvaluated;

[[nodiscard]] platform::Result<LookupPermutedCommitments, PlonkError> read_lookup_permuted_commitments(
    TranscriptReader& reader);
[[nodiscard]] platform::Result<LookupCommitments, PlonkError> read_lookup_product_commitment(
    const LookupPermutedCommitments& permuted, TranscriptReader& reader);
[[nodiscard]] platform::Result<LookupEvaluations, PlonkError> read_lookup_evaluations(
    const LookupCommitments& committed, TranscriptReader& reader);
// (Z, x), (A', x), (S', x), (A', x omega^-1), (Z, x omega).
void lookup_queries(const LookupEvaluations& e, const VerifyingKey& vk, const Fp& x, std::vector<VerifierQuery>& out);

// ---- Constraint values at x ----

Fp expression_evaluate(const Expression& e, std::span<const Fp> fixed, std::span<const Fp> advice,
                       std::span<const Fp> instance);
// acc = acc * theta + value, over the expressions in order.
Fp lookup_compress(std::span<const Expression> exprs, const Fp& theta, std::span<const Fp> fixed,
                   std::span<const Fp> advice, std::span<const Fp> instance);

// One proof's evaluations as the constraint values read them.
struct ProofEvaluations {
  std::span<const Fp> advice, instance;
  const PermutationProductEvaluations* permutation = nullptr;
  std::span<const LookupEvaluations> lookups;
};
struct ConstraintInputs {
  const VerifyingKey* vk = nullptr;
  std::span<const Fp> fixed;
  const PermutationFixedEvaluations* permutation_fixed = nullptr;
  std::span<const ProofEvaluations> proofs;
  Fp l_0, l_last, l_blind, theta, beta, gamma, x;
};
using ConstraintSink = std::function<void(const Fp&)>;
// Per proof: every gate polynomial, the permutation terms, then five terms per lookup; each value
// goes to sink in that order and no list is built.
void constraint_values(const ConstraintInputs& in, const ConstraintSink& sink);

// ---- Vanishing argument ----

struct VanishingRandomCommitment {
  SornaAffine random_commitment;
};
struct VanishingPieces {
  std::vector<SornaAffine> piece_commitments;
  SornaAffine random_commitment;
};
struct VanishingOpened {
  std::vector<SornaAffine> piece_commitments;
  SornaAffine random_commitment;
  Fp random_value;
};
struct VanishingClaim {
  Msm quotient_msm;
  SornaAffine random_commitment;
  Fp expected_quotient_value;
  Fp random_value;
};

[[nodiscard]] platform::Result<VanishingRandomCommitment, PlonkError> vanishing_read_random_commitment(
    TranscriptReader& reader);
[[nodiscard]] platform::Result<VanishingPieces, PlonkError> vanishing_read_pieces(VanishingRandomCommitment c,
                                                                                const VerifyingKey& vk,
                                                                                TranscriptReader& reader);
[[nodiscard]] platform::Result<VanishingOpened, PlonkError> vanishing_read_random_value(VanishingPieces pieces,
                                                                                      TranscriptReader& reader);
// Folds the constraint values with y (the first gets the highest power), divides by x^n - 1 and
// sums the pieces with powers of x^n. Panics when x^n = 1.
VanishingClaim vanishing_claim(VanishingOpened opened, const CommitmentParams& params, const ConstraintInputs& values,
                               const Fp& y, const Fp& xn);
// (quotient Msm, x, expected value), then (random commitment, x, random value).
void vanishing_queries(const VanishingClaim& claim, const Fp& x, std::vector<VerifierQuery>& out);

// ---- Driver ----

// max(3, m) + 2, m the most queries on one advice column (1 when there are none).
std::uint64_t blinding_row_count(const ConstraintSystem& cs);
// Lagrange basis values at x of the rows at rotations first .. last, in rotation order.
std::vector<Fp> lagrange_values_range(const EvaluationDomain& domain, const Fp& x, const Fp& xn, Rotation first,
                                      Rotation last);

// The last step of every verification: the multi-point opening verifier, then the Guard turned
// back into an Msm. Any failure of the opening stage is Opening.
[[nodiscard]] platform::Result<Msm, PlonkError> open_queries(const CommitmentParams& params,
                                                           TranscriptReader& transcript,
                                                           std::span<const VerifierQuery> queries, Msm msm);
// ... followed by the final sum: ConstraintSystemFailure when it is not the identity.
[[nodiscard]] platform::Status<PlonkError> check_opening(const CommitmentParams& params, TranscriptReader& transcript,
                                                       std::span<const VerifierQuery> queries, Msm msm);

// Reads and checks one transcript of one or more proofs of the key's circuit (one instance entry
// per proof) up to, not including, the final multi-scalar multiplication, which is returned.
[[nodiscard]] platform::Result<Msm, PlonkError> prepare_plonk_proof(const CommitmentParams& params,
                                                                  const VerifyingKey& vk, Msm msm,
                                                                  std::span<const InstanceEntry> instances,
                                                                  TranscriptReader& transcript);
// The full check: Opening when the opening argument is unreadable, ConstraintSystemFailure when
// the final sum is not the identity. Bytes after the opening argument are not read.
[[nodiscard]] platform::Status<PlonkError> verify_plonk_proof(const CommitmentParams& params, const VerifyingKey& vk,
                                                            Msm msm, std::span<const InstanceEntry> instances,
                                                            TranscriptReader& transcript);

// Several independent transcripts of the same key checked with one multi-scalar multiplication:
// each prepared sum is weighted by a factor hashed from every transcript's final state, so one
// bad proof makes the whole batch fail.
struct BatchItem {
  std::span<const InstanceEntry> instances;
  std::span<const std::uint8_t> proof;
};
[[nodiscard]] platform::Status<PlonkError> verify_plonk_proofs_batch(const CommitmentParams& params,
                                                                   const VerifyingKey& vk,
                                                                   std::span<const BatchItem> items);

}  // namespace vird2_proofs
