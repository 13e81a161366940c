#pragma once
// The lookup argument's permutation of its compressed columns, its grand product, evaluations and
// opening queries.
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "vird2_proofs/lookup.hpp"
#include "vird2_proofs/query_sets.hpp"

namespace vird2_proofs {

// a' sorted over the usable rows (canonical order), s' holding a' on each run's first row and the
// unconsumed table values elsewhere (smallest leftover on the highest repeated row), then bf + 1
// random rows each (all of a' first). ConstraintSystemFailure when an input is missing from the
// table's usable rows.
[[nodiscard]] platform::Result<std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError>
lookup_permute_columns(const EvaluationDomain& domain, std::size_t blinding, const Polynomial<Fp, LagrangeCoeff>& input,
                       const Polynomial<Fp, LagrangeCoeff>& table, const std::function<Fp()>& draw);

// The permutation step as the commitment step takes it, drawing from rng.
template <class Rng>
PermuteLookupPair lookup_permuter(const EvaluationDomain& domain, std::size_t blinding, Rng& rng) {
  return [&domain, blinding, &rng](const Polynomial<Fp, LagrangeCoeff>& in, const Polynomial<Fp, LagrangeCoeff>& tb) {
    return lookup_permute_columns(domain, blinding, in, tb,
                                  [&rng] { return marso_curves::random_field_element<Fp>(rng); });
  };
}

namespace detail {
[[nodiscard]] platform::Result<LookupCommitted, PlonkError> lookup_grand_product_with(
    PermutedLookup permuted, const CommitmentParams& params, const EvaluationDomain& domain, std::size_t blinding,
    const Fp& beta, const Fp& gamma, PolyEvaluator<ExtendedLagrangeCoeff>& evaluator,
    const std::function<Fp()>& draw, TranscriptWriter& transcript);
}  // namespace detail

// z[0] = 1, z[i] = z[i-1] (A + beta)(S + gamma) / ((a' + beta)(s' + gamma)) on row i - 1, up to the
// last row; random blinding rows; committed and written.
template <class Rng>
[[nodiscard]] platform::Result<LookupCommitted, PlonkError> lookup_commit_grand_product(
    PermutedLookup permuted, const CommitmentParams& params, const EvaluationDomain& domain, std::size_t blinding,
    const Fp& beta, const Fp& gamma, PolyEvaluator<ExtendedLagrangeCoeff>& evaluator, Rng& rng,
    TranscriptWriter& transcript) {
  return detail::lookup_grand_product_with(std::move(permuted), params, domain, blinding, beta, gamma, evaluator,
                                           [&rng] { return marso_curves::random_field_element<Fp>(rng); },
                                           transcript);
}

// z(x), z(x omega), a'(x), a'(x omega^-1), s'(x).
void lookup_evaluate_at_x(const LookupConstructed& l, const EvaluationDomain& domain, const Fp& x,
                          TranscriptWriter& transcript);
// (x, z), (x, a'), (x, s'), (x omega^-1, a'), (x omega, z).
std::vector<ProverOpeningQuery> lookup_opening_queries(const LookupConstructed& l, const EvaluationDomain& domain,
                                                       const Fp& x);

}  // namespace vird2_proofs
