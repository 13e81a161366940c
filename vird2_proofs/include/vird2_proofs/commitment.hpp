#pragma once
// Commitment generators, derived from k alone by hashing to the Sorna curve.
#include <cstdint>
#include <span>
#include <vector>

#include "vird2_proofs/poly.hpp"

namespace vird2_proofs {

struct CommitmentParams {
  std::uint32_t k = 0;
  std::uint64_t n = 0;
  std::vector<SornaAffine> generators;
  std::vector<SornaAffine> lagrange_generators;
  SornaAffine blinding_generator{};
  SornaAffine value_generator{};
  friend bool operator==(const CommitmentParams&, const CommitmentParams&) = default;
};

inline constexpr std::string_view kParamsDomain = "Vird2-Parameters";

// The parameter set of size 2^k. For the action circuit's size (k = 11) the Lagrange-basis generators are
// the stored output of the inverse transform (src/poly/commitment/stored_lagrange_generators.cpp), which costs
// about 0.2 s of processor time at every verifying node's start; every other size transforms.
CommitmentParams new_commitment_params(std::uint32_t k);
// The same set with the inverse transform at every size: what the stored generators are checked against and
// written from (tools/vird2_params_gen.cpp).
CommitmentParams derive_commitment_params(std::uint32_t k);
inline CommitmentParams params_new(std::uint32_t k) { return new_commitment_params(k); }

// The deposit-right circuit's parameter set (k = 12), built once per process on first use.
const CommitmentParams& deposit_right_params();

// Sum of coefficients against the generators plus blind times the blinding generator.
SornaPoint params_commit(const CommitmentParams& params, std::span<const Fp> coeffs, const Fp& blind);
// The same over values on the domain rows against the Lagrange-basis generators.
SornaPoint params_commit_lagrange(const CommitmentParams& params, std::span<const Fp> values, const Fp& blind);

// Sum of public scalars times bases: the Sorna front end (variable time) first, the generic multiexp when it
// declines. For what is published anyway, such as the verifying key's commitments.
SornaPoint public_multiexp(std::span<const Fp> scalars, std::span<const SornaAffine> bases);
// params_commit_lagrange of public values.
SornaPoint params_commit_lagrange_public(const CommitmentParams& params, std::span<const Fp> values, const Fp& blind);

// A prefix of at most n instance values (missing rows are zero), blinding factor one; tries the
// Sorna front end first and falls back to the generic multiexp. More than n values is a caller bug.
SornaPoint params_commit_instance(const CommitmentParams& params, std::span<const Fp> instance);
std::vector<SornaPoint> commit_instance_columns(const CommitmentParams& params,
                                                std::span<const std::vector<Fp>> columns);
std::vector<SornaAffine> commit_instance_columns_affine(const CommitmentParams& params,
                                                        std::span<const std::vector<Fp>> columns);

}  // namespace vird2_proofs
