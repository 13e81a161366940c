#pragma once
// The inner-product opening of one committed polynomial at one point: the step that ends every
// proof. Output: S, then L_j and R_j for each of the k folds, then the folded coefficient and blind.
#include <optional>
#include <span>
#include <vector>

#include "marso_curves/msm.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/transcript.hpp"

namespace vird2_proofs {

namespace detail {
// Steps after the random polynomial s (with s(x) = 0) and its blind sigma are drawn.
[[nodiscard]] std::optional<IoError> inner_product_after_draws(const CommitmentParams& params,
                                                               TranscriptWriter& transcript, std::vector<Fp> s,
                                                               const Fp& sigma, std::span<const Fp> poly,
                                                               const Fp& blind, const Fp& x,
                                                               const std::function<Fp()>& draw);
}  // namespace detail

// G[i] += e * G[h + i] for i < h over the lower half, chunk by chunk with one inversion per chunk.
void fold_generators(std::span<SornaAffine> lower, std::span<const SornaAffine> upper, const Fp& e);
// One chunk of the fold: the chunk of the lower half that starts at `start`, against the upper half.
void generator_fold_chunk(std::span<SornaAffine> chunk, std::uint64_t start, std::span<const SornaAffine> upper,
                          const Fp& e);

// poly: n coefficients; blind: its blinding factor. Draws n + 1 scalars, then two per fold.
template <class Rng>
[[nodiscard]] std::optional<IoError> prove_inner_product(const CommitmentParams& params, Rng& rng,
                                                         TranscriptWriter& transcript, std::span<const Fp> poly,
                                                         const Fp& blind, const Fp& x) {
  assert_eq(poly.size(), static_cast<std::size_t>(params.n), "vird2_proofs/src/poly/commitment/prover");
  std::vector<Fp> s(poly.size());
  for (Fp& c : s) c = marso_curves::random_field_element<Fp>(rng);
  s[0] -= evaluate_coeffs_at(s, x);
  const Fp sigma = marso_curves::random_field_element<Fp>(rng);
  return detail::inner_product_after_draws(params, transcript, std::move(s), sigma, poly, blind, x,
                                           [&rng] { return marso_curves::random_field_element<Fp>(rng); });
}

}  // namespace vird2_proofs
