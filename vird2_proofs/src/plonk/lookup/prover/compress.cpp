#include "vird2_proofs/lookup.hpp"

namespace vird2_proofs {

namespace {
[[noreturn]] void virtual_selector() { platform::panic("virtual selectors are removed during optimization"); }

const Polynomial<Fp, LagrangeCoeff>& column_of(const ColumnViews& c, Expression::Kind k, std::size_t i) {
  const auto& list = k == Expression::Kind::Fixed ? c.fixed : k == Expression::Kind::Advice ? c.advice : c.instance;
  if (i >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/prover)");
  return list[i];
}
PolyHandle leaf_of(const ColumnViews& c, Expression::Kind k, std::size_t i) {
  const auto& list = k == Expression::Kind::Fixed    ? c.fixed_leaves
                     : k == Expression::Kind::Advice ? c.advice_leaves
                                                     : c.instance_leaves;
  if (i >= list.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/prover)");
  return list[i];
}
}  // namespace

Polynomial<Fp, LagrangeCoeff> evaluate_expression_rows(const Expression& e, const ColumnViews& cols, std::size_t n) {
  using V = std::vector<Fp>;
  auto query = [&](Expression::Kind k) {
    return [&cols, n, k](std::size_t, std::size_t column, Rotation r) {
      const auto& values = column_of(cols, k, column).values;
      assert_eq(values.size(), n, "vird2_proofs/src/plonk/prover");
      const std::int64_t L = static_cast<std::int64_t>(n);
      const std::size_t off = static_cast<std::size_t>(((r % L) + L) % L);
      V out(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = values[(i + off) % n];
      return out;
    };
  };
  V v = fold_expression<V>(
      e, [n](const Fp& c) { return V(n, c); }, [](const Selector&) -> V { virtual_selector(); },
      query(Expression::Kind::Fixed), query(Expression::Kind::Advice), query(Expression::Kind::Instance),
      [](V a) {
        for (Fp& x : a) x = -x;
        return a;
      },
      [](V a, V b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
      },
      [](V a, V b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] *= b[i];
        return a;
      },
      [](V a, const Fp& f) {
        for (Fp& x : a) x *= f;
        return a;
      });
  return {std::move(v)};
}

PolyExpr expression_to_polyexpr(const Expression& e, const ColumnViews& cols) {
  auto query = [&](Expression::Kind k) {
    return [&cols, k](std::size_t, std::size_t column, Rotation r) {
      const PolyHandle l = leaf_of(cols, k, column);
      return PolyExpr::leaf(l.index, r);
    };
  };
  return fold_expression<PolyExpr>(
      e, [](const Fp& c) { return PolyExpr::constant(c); },
      [](const Selector&) -> PolyExpr { virtual_selector(); }, query(Expression::Kind::Fixed),
      query(Expression::Kind::Advice), query(Expression::Kind::Instance),
      [](PolyExpr a) { return PolyExpr::scaled(std::move(a), marso_curves::fp_consts::kMinusOne); },
      [](PolyExpr a, PolyExpr b) { return PolyExpr::sum(std::move(a), std::move(b)); },
      [](PolyExpr a, PolyExpr b) { return PolyExpr::product(std::move(a), std::move(b)); },
      [](PolyExpr a, const Fp& f) { return PolyExpr::scaled(std::move(a), f); });
}

std::pair<Polynomial<Fp, LagrangeCoeff>, PolyExpr> compress_lookup_expressions(std::span<const Expression> exprs,
                                                                                const ColumnViews& cols,
                                                                                std::size_t n, const Fp& theta) {
  Polynomial<Fp, LagrangeCoeff> acc{std::vector<Fp>(n, Fp::zero())};
  PolyExpr tree = PolyExpr::constant(Fp::zero());
  for (const Expression& e : exprs) {
    const auto v = evaluate_expression_rows(e, cols, n);
    for (std::size_t i = 0; i < n; ++i) acc.values[i] = acc.values[i] * theta + v.values[i];
    tree = PolyExpr::sum(PolyExpr::product(std::move(tree), PolyExpr::constant(theta)), expression_to_polyexpr(e, cols));
  }
  return {std::move(acc), std::move(tree)};
}

}  // namespace vird2_proofs
