/*
 * Puts together the ordered lists the prover works through after its commitments: constraint
 * expressions for the quotient, evaluations at the challenge point, and queries for the
 * multi-opening. The functions hold no state, and their results follow the order of the constraint
 * system's gates and queries. That order has to stay stable, since values are written to the
 * transcript without labels.
 */
#include "vird2_proofs/proof_queries.hpp"

namespace vird2_proofs {

namespace {
// Turns a bad column index into a panic instead of an out-of-range read.
template <class T>
const T& at(std::span<const T> list, std::size_t i) {
  if (i >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/prover)");
  return list[i];
}
}  // namespace

std::vector<PolyExpr> gate_expressions(const ConstraintSystem& cs, const ColumnViews& leaves) {
  std::vector<PolyExpr> out;
  for (const Gate& g : cs.gates)
    for (const Expression& p : g.polynomials)
      out.push_back(graph_from_expression(p, leaves.fixed_leaves, leaves.advice_leaves, leaves.instance_leaves));
  return out;
}

// Lists gates, permutation terms and lookup terms circuit by circuit. Two circuits give g0, p0,
// l0, g1, p1, l1, not the gates of both first.
std::vector<PolyExpr> quotient_expression_stream(const ConstraintSystem& cs, std::span<const ColumnViews> circuits,
                                                 std::span<const std::vector<PolyExpr>> permutation_terms,
                                                 std::span<const std::vector<PolyExpr>> lookup_terms) {
  // The shortest of the three lists sets the number of circuits, so surplus entries are ignored.
  const std::size_t m = std::min({circuits.size(), permutation_terms.size(), lookup_terms.size()});
  std::vector<PolyExpr> out;
  for (std::size_t c = 0; c < m; ++c) {
    for (PolyExpr& e : gate_expressions(cs, circuits[c])) out.push_back(std::move(e));
    out.insert(out.end(), permutation_terms[c].begin(), permutation_terms[c].end());
    out.insert(out.end(), lookup_terms[c].begin(), lookup_terms[c].end());
  }
  return out;
}

// Returns one value per query, in query order. A column queried at two rotations yields two
// values.
std::vector<Fp> evaluate_queries(std::span<const Query> queries, std::span<const Polynomial<Fp, Coeff>> polys,
                                 const EvaluationDomain& domain, const Fp& x) {
  std::vector<Fp> out;
  out.reserve(queries.size());
  for (const auto& [column, rotation] : queries)
    out.push_back(evaluate_coeffs_at(at(polys, column.index).values, rotate_point(domain, x, rotation)));
  return out;
}

// Both polynomials are opened at x itself. The queries store the addresses of members of v, so v
// must outlive them.
std::vector<ProverOpeningQuery> vanishing_opening_queries(const VanishingEvaluated& v, const Fp& x) {
  return {{x, {&v.h_poly, v.h_blind}}, {x, {&v.committed.random_poly, v.committed.random_blind}}};
}

std::vector<ProverOpeningQuery> proof_opening_queries(const ProvingKey& pk, std::span<const CircuitOpenings> circuits,
                                                      const VanishingEvaluated& vanishing, const Fp& x) {
  const EvaluationDomain& d = pk.vk.domain;
  const ConstraintSystem& cs = pk.vk.cs;
  const Fp one = Fp::one();
  std::vector<ProverOpeningQuery> q;
  // Queries are grouped by circuit here, whereas the evaluations are written by column type across
  // the batch, so the two orders are not interchangeable.
  for (const CircuitOpenings& c : circuits) {
    for (const auto& [column, rotation] : cs.instance_queries)
      q.push_back({rotate_point(d, x, rotation), {&at(c.instance, column.index), one}});
    for (const auto& [column, rotation] : cs.advice_queries)
      q.push_back({rotate_point(d, x, rotation), {&at(c.advice, column.index), at(c.advice_blinds, column.index)}});
    // A null pointer means the circuit contributes no permutation queries.
    if (c.permutation)
      for (const auto& e : permutation_opening_queries(*c.permutation, pk, x)) q.push_back(e);
    for (const LookupConstructed& l : c.lookups)
      for (const auto& e : lookup_opening_queries(l, d, x)) q.push_back(e);
  }
  const std::span<const Polynomial<Fp, Coeff>> fixed = pk.fixed_column_coefficients;
  // Fixed columns and permutation key polynomials belong to the shared key, so they are queried
  // once and not once per circuit.
  for (const auto& [column, rotation] : cs.fixed_queries)
    q.push_back({rotate_point(d, x, rotation), {&at(fixed, column.index), one}});
  for (const auto& e : permutation_key_opening_queries(pk.permutation.permutation_coefficients, x)) q.push_back(e);
  for (const auto& e : vanishing_opening_queries(vanishing, x)) q.push_back(e);
  return q;
}

}  // namespace vird2_proofs
