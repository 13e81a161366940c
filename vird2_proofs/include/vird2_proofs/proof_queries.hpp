#pragma once
// The quotient expression stream of a proof, the column evaluations at x and the complete opening
// query list, in the orders both prover and verifier rely on.
#include <span>
#include <vector>

#include "vird2_proofs/lookup.hpp"
#include "vird2_proofs/lookup_prover.hpp"
#include "vird2_proofs/permutation_prover.hpp"
#include "vird2_proofs/vanishing.hpp"

namespace vird2_proofs {

// Every gate polynomial, in gate order, as a graph over one circuit's coset leaves.
std::vector<PolyExpr> gate_expressions(const ConstraintSystem& cs, const ColumnViews& leaves);

// Per circuit: gates, then the permutation terms, then each lookup's five; circuits in order, up to
// the shortest of the three lists.
std::vector<PolyExpr> quotient_expression_stream(const ConstraintSystem& cs, std::span<const ColumnViews> circuits,
                                                 std::span<const std::vector<PolyExpr>> permutation_terms,
                                                 std::span<const std::vector<PolyExpr>> lookup_terms);

// Values of the queried polynomials at x rotated by each query's rotation, in query order.
std::vector<Fp> evaluate_queries(std::span<const Query> queries, std::span<const Polynomial<Fp, Coeff>> polys,
                                 const EvaluationDomain& domain, const Fp& x);

// One circuit's polynomials as the opening list reads them.
struct CircuitOpenings {
  std::span<const Polynomial<Fp, Coeff>> instance;
  std::span<const Polynomial<Fp, Coeff>> advice;
  std::span<const Fp> advice_blinds;
  const PermutationProductOpenings* permutation = nullptr;
  std::span<const LookupConstructed> lookups;
};

// h at x, then the random polynomial at x.
std::vector<ProverOpeningQuery> vanishing_opening_queries(const VanishingEvaluated& v, const Fp& x);

// Per circuit: instance, advice, permutation and lookup queries; then fixed, permutation key and
// vanishing queries.
std::vector<ProverOpeningQuery> proof_opening_queries(const ProvingKey& pk, std::span<const CircuitOpenings> circuits,
                                                      const VanishingEvaluated& vanishing, const Fp& x);

}  // namespace vird2_proofs
