#pragma once
// The multi-point opening prover: every opening query of a proof is folded into one polynomial
// opened at one point by the inner-product argument.
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vird2_proofs/inner_product.hpp"
#include "vird2_proofs/query_sets.hpp"

namespace vird2_proofs {

inline constexpr std::string_view kMismatchingEvaluations = "queries iterator contains mismatching evaluations";

// Quotient of a(X) by (X - point), remainder dropped; a must not be empty.
std::vector<Fp> divide_by_linear(std::span<const Fp> a, const Fp& point);

namespace detail {
// Steps 1 to 10 of the opening; returns the folded polynomial and blind and the point x3, or the
// I/O error of a refused grouping or point write.
struct FoldedOpening {
  std::vector<Fp> poly;
  Fp blind;
  Fp x3;
};
[[nodiscard]] platform::Result<FoldedOpening, IoError> multi_opening_fold(const CommitmentParams& params,
                                                                          TranscriptWriter& transcript,
                                                                          std::span<const ProverOpeningQuery> queries,
                                                                          const std::function<Fp()>& draw);
}  // namespace detail

// queries: in the proof's fixed order; each names a polynomial of n coefficients and its blind.
template <class Rng>
[[nodiscard]] std::optional<IoError> prove_multi_opening(const CommitmentParams& params, Rng& rng,
                                                         TranscriptWriter& transcript,
                                                         std::span<const ProverOpeningQuery> queries) {
  auto folded = detail::multi_opening_fold(params, transcript, queries,
                                           [&rng] { return marso_curves::random_field_element<Fp>(rng); });
  if (!folded.ok()) return std::move(folded).error();
  const auto& f = folded.value();
  return prove_inner_product(params, rng, transcript, f.poly, f.blind, f.x3);
}

}  // namespace vird2_proofs
