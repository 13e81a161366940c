/*
 * Turns lookup expressions into polynomial graphs and folds a list of them into one by powers of
 * theta. lookup_compress builds two graphs per expression through graph_from_expression, one over
 * the row values and one over the leaf handles. The row graph is evaluated here into a Lagrange
 * column, while the leaf graph is returned unevaluated.
 */
#include "vird2_proofs/lookup.hpp"

namespace vird2_proofs {

namespace {
PolyHandle handle_of(std::span<const PolyHandle> table, std::size_t i) {
  if (i >= table.size())
    platform::panic("index out of bounds: the len is " + std::to_string(table.size()) + " but the index is " +
                    std::to_string(i) + " (vird2_proofs/src/plonk/prover)");
  return table[i];
}
}  // namespace

PolyExpr graph_from_expression(const Expression& e, std::span<const PolyHandle> fixed,
                               std::span<const PolyHandle> advice, std::span<const PolyHandle> instance) {
  // The inner lambda holds its own copy of the span, so it stays usable after query returns. It
  // ignores its first argument and finds the leaf by column index, then applies the rotation.
  auto query = [](std::span<const PolyHandle> table) {
    return [table](std::size_t, std::size_t column, Rotation r) {
      return PolyExpr::leaf(rotated(handle_of(table, column), r));
    };
  };
  return fold_expression<PolyExpr>(
      e, [](const Fp& c) { return PolyExpr::constant(c); },
      [](const Selector&) -> PolyExpr { platform::panic("virtual selectors are removed during optimization"); },
      query(fixed), query(advice), query(instance),
      [](PolyExpr a) { return PolyExpr::scaled(std::move(a), marso_curves::fp_consts::kMinusOne); },
      [](PolyExpr a, PolyExpr b) { return PolyExpr::sum(std::move(a), std::move(b)); },
      [](PolyExpr a, PolyExpr b) { return PolyExpr::product(std::move(a), std::move(b)); },
      [](PolyExpr a, const Fp& f) { return PolyExpr::scaled(std::move(a), f); });
}

// Horner's rule takes the expressions in order: three of them give ((0 * theta + e_0) * theta +
// e_1) * theta + e_2. Both folds must keep that order, or the returned column would disagree with
// the returned graph. An empty list leaves the zero constant in both.
std::pair<PolyExpr, Polynomial<Fp, LagrangeCoeff>> lookup_compress(std::span<const Expression> exprs,
                                                                   const PolyEvaluator<LagrangeCoeff>& rows,
                                                                   const ColumnViews& cols,
                                                                   const EvaluationDomain& domain, const Fp& theta) {
  std::vector<PolyExpr> on_rows, on_coset;
  for (const Expression& e : exprs)
    on_rows.push_back(graph_from_expression(e, cols.fixed_values, cols.advice_values, cols.instance_values));
  for (const Expression& e : exprs)
    on_coset.push_back(graph_from_expression(e, cols.fixed_leaves, cols.advice_leaves, cols.instance_leaves));
  // Both start from a zero node that stays: theta^(m-1) e_0 + ... + e_(m-1), in two node shapes.
  PolyExpr values = PolyExpr::constant(Fp::zero());
  for (PolyExpr& g : on_rows) values = PolyExpr::sum(PolyExpr::scaled(std::move(values), theta), std::move(g));
  PolyExpr graph = PolyExpr::constant(Fp::zero());
  for (PolyExpr& g : on_coset)
    graph = PolyExpr::sum(PolyExpr::product(std::move(graph), PolyExpr::constant(theta)), std::move(g));
  return {std::move(graph), evaluate_graph(rows, values, domain)};
}

}  // namespace vird2_proofs
