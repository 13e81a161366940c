#pragma once
// Prover side of the copy-constraint argument: running products over sets of cs_degree - 2 columns,
// chained from set to set, their quotient terms, evaluations and opening queries.
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "vird2_proofs/keygen.hpp"
#include "vird2_proofs/polyexpr.hpp"
#include "vird2_proofs/query_sets.hpp"
#include "vird2_proofs/transcript.hpp"

namespace vird2_proofs {

struct GrandProductSet {
  Polynomial<Fp, Coeff> poly;
  PolyHandle extended;  // the extended form's handle, rotation 0
  Fp blind;
};
struct PermutationProducts {
  std::vector<GrandProductSet> sets;
};
struct PermutationProductOpenings {
  std::vector<std::pair<Polynomial<Fp, Coeff>, Fp>> sets;  // (z_s, its blind), set order
};

// Column values of one circuit, Lagrange form, indexed by column type and index.
struct ColumnValues {
  std::span<const Polynomial<Fp, LagrangeCoeff>> advice, fixed, instance;
};
// The same columns' extended forms as handles.
struct ColumnLeaves {
  std::span<const PolyHandle> advice, fixed, instance;
};

namespace detail {
[[nodiscard]] platform::Result<PermutationProducts, PlonkError> permutation_products_with(
    const CommitmentParams& params, const ProvingKey& pk, const PermutationArgument& argument,
    std::span<const Polynomial<Fp, LagrangeCoeff>> sigmas, const ColumnValues& columns, const Fp& beta,
    const Fp& gamma, PolyEvaluator<ExtendedLagrangeCoeff>& evaluator, const std::function<Fp()>& draw,
    TranscriptWriter& transcript);
}  // namespace detail

// Step 1: one running product per column set, committed and written.
template <class Rng>
[[nodiscard]] platform::Result<PermutationProducts, PlonkError> permutation_commit_grand_products(
    const CommitmentParams& params, const ProvingKey& pk, const PermutationArgument& argument,
    std::span<const Polynomial<Fp, LagrangeCoeff>> sigmas, const ColumnValues& columns, const Fp& beta,
    const Fp& gamma, PolyEvaluator<ExtendedLagrangeCoeff>& evaluator, Rng& rng, TranscriptWriter& transcript) {
  return detail::permutation_products_with(params, pk, argument, sigmas, columns, beta, gamma, evaluator,
                                           [&rng] { return marso_curves::random_field_element<Fp>(rng); },
                                           transcript);
}

// Step 2: the first-set, last-set, link and product-rule terms, in that order.
std::pair<PermutationProductOpenings, std::vector<PolyExpr>> permutation_quotient_terms(
    PermutationProducts products, const ProvingKey& pk, const PermutationArgument& argument,
    const ColumnLeaves& columns, std::span<const PolyHandle> sigmas, PolyHandle first_row, PolyHandle blinding_rows,
    PolyHandle last_row, const Fp& beta, const Fp& gamma);

// Step 3: z_s(x), z_s(x omega) and, for all but the last set, z_s(x omega^-(b+1)).
void permutation_evaluate_at_x(const PermutationProductOpenings& openings, const ProvingKey& pk, const Fp& x,
                               TranscriptWriter& transcript);
// Step 4: (x, z_s), (x omega, z_s) per set, then (x omega^-(b+1), z_s) from the last-but-one set down.
std::vector<ProverOpeningQuery> permutation_opening_queries(const PermutationProductOpenings& openings,
                                                            const ProvingKey& pk, const Fp& x);

void permutation_key_evaluate_at_x(std::span<const Polynomial<Fp, Coeff>> sigmas, const Fp& x,
                                   TranscriptWriter& transcript);
std::vector<ProverOpeningQuery> permutation_key_opening_queries(std::span<const Polynomial<Fp, Coeff>> sigmas,
                                                                const Fp& x);

// x times omega^r (omega^-1 to the magnitude for r < 0).
Fp rotate_point(const EvaluationDomain& domain, const Fp& x, Rotation r);

}  // namespace vird2_proofs
