/*
 * Replaces the selectors of a constraint system with fixed columns, letting simple selectors that
 * are never active on the same row share one. compress_selectors finds the degree each simple
 * selector is used at, combine_selectors groups them and builds the column values and substitute
 * expressions, and replace_selectors rewrites gates and lookups with these. The degree limit is
 * the system's own degree before the change, so sharing does not raise it.
 */
#include "vird2_proofs/circuit.hpp"

namespace vird2_proofs {

std::pair<std::vector<std::vector<Fp>>, std::vector<SelectorSubstitution>> combine_selectors(
    std::vector<SelectorUsage> usages, std::size_t max_degree, const std::function<Expression()>& allocate) {
  std::vector<std::vector<Fp>> columns;
  std::vector<SelectorSubstitution> subs;
  // Returns before front() is called, which needs at least one entry.
  if (usages.empty()) return {};
  const std::size_t n = usages.front().activations.size();
  for (const auto& u : usages)
    BRELM_ASSERT(u.activations.size() == n, "selectors.iter().all(|a| a.activations.len() == n) "
                 "(vird2_proofs/src/plonk/circuit/compress_selectors:66)");

  // Complex selectors and unused simple ones get a 0/1 column each.
  std::vector<SelectorUsage> rest;
  for (auto& u : usages) {
    // A degree of 0 must not reach the grouping below, where max_degree - 1 would wrap around.
    if (u.max_degree != 0) {
      rest.push_back(std::move(u));
      continue;
    }
    Expression query = allocate();
    std::vector<Fp> vals(n, Fp::zero());
    for (std::size_t r = 0; r < n; ++r)
      if (u.activations[r]) vals[r] = Fp::one();
    subs.push_back({u.selector, columns.size(), std::move(query)});
    columns.push_back(std::move(vals));
  }

  const std::size_t m = rest.size();
  std::vector<std::vector<bool>> excl(m);
  for (std::size_t i = 0; i < m; ++i) {
    // Only the lower triangle is stored, so lookups need the larger index first. The grouping loop
    // satisfies this, as members always come before the candidate j.
    excl[i].assign(i, false);
    for (std::size_t j = 0; j < i; ++j) {
      const std::size_t len = std::min(rest[i].activations.size(), rest[j].activations.size());
      for (std::size_t r = 0; r < len; ++r)
        if (rest[i].activations[r] && rest[j].activations[r]) {
          excl[i][j] = true;
          break;
        }
    }
  }

  std::vector<bool> added(m, false);
  for (std::size_t i = 0; i < m; ++i) {
    if (added[i]) continue;
    added[i] = true;
    BRELM_ASSERT(rest[i].max_degree <= max_degree,
                 "selector.max_degree <= max_degree (vird2_proofs/src/plonk/circuit/compress_selectors:134)");
    // The degree of the gate without its selector factor. A shared column of L members turns that
    // factor into one of degree L, so d + L must stay within max_degree. With a limit of 5, gates
    // of degree 3 and 4 give max(2, 3) + 2 = 5 and just fit.
    std::size_t d = rest[i].max_degree - 1;
    std::vector<std::size_t> comb{i};
    for (std::size_t j = i + 1; j < m; ++j) {
      // The group is at the limit, and one more member of any degree would exceed it.
      if (d + comb.size() == max_degree) break;
      if (added[j]) continue;
      bool clash = false;
      for (std::size_t k : comb)
        if (excl[j][k]) clash = true;
      if (clash) continue;
      const std::size_t new_d = std::max(d, rest[j].max_degree - 1);
      // Goes on instead of stopping, because a later selector of lower degree may still fit.
      if (new_d + comb.size() + 1 > max_degree) continue;
      d = new_d;
      comb.push_back(j);
      added[j] = true;
    }
    const Expression query = allocate();
    std::vector<Fp> vals(n, Fp::zero());
    const std::size_t combination_index = columns.size();
    const std::size_t L = comb.size();
    for (std::size_t k = 1; k <= L; ++k) {
      const SelectorUsage& member = rest[comb[k - 1]];
      // Member k gets q times (r - q) for every other r, which vanishes on empty rows and on rows
      // of other members. For member 2 of 3 that is q(1 - q)(3 - q): 0 at q = 0, 1 and 3, but -2
      // at q = 2. Being non-zero is enough to enforce a gate that must equal zero.
      Expression e = query;
      for (std::size_t r = 1; r <= L; ++r)
        if (r != k) e = expression_mul(std::move(e), expression_sub(Expression::constant(Fp::from_u64(r)), query));
      const Fp kf = Fp::from_u64(k);
      // No two members are active on one row, so no write here replaces another member's number.
      for (std::size_t row = 0; row < n; ++row)
        if (member.activations[row]) vals[row] = kf;
      subs.push_back({member.selector, combination_index, std::move(e)});
    }
    columns.push_back(std::move(vals));
  }
  return {std::move(columns), std::move(subs)};
}

namespace {

Expression replace_selectors(const Expression& e, const std::vector<std::optional<Expression>>& repl, bool lookup) {
  return fold_expression<Expression>(
      e, [](const Fp& v) { return Expression::constant(v); },
      [&](const Selector& s) {
        // A shared column yields values other than 0 and 1, which would change a looked-up value.
        // Complex selectors keep a 0/1 column of their own and may stay.
        if (lookup) BRELM_ASSERT(!s.is_simple(), "!selector.is_simple() (vird2_proofs/src/plonk/circuit:1311)");
        if (s.index >= repl.size() || !repl[s.index])
          platform::panic("index out of bounds (vird2_proofs/src/plonk/circuit:1314)");
        return Expression(*repl[s.index]);
      },
      [](std::size_t q, std::size_t c, Rotation r) { return Expression::query(ColumnType::Fixed, q, c, r); },
      [](std::size_t q, std::size_t c, Rotation r) { return Expression::query(ColumnType::Advice, q, c, r); },
      [](std::size_t q, std::size_t c, Rotation r) { return Expression::query(ColumnType::Instance, q, c, r); },
      [](Expression c) { return expression_neg(std::move(c)); },
      [](Expression l, Expression r) { return expression_add(std::move(l), std::move(r)); },
      [](Expression l, Expression r) { return expression_mul(std::move(l), std::move(r)); },
      [](Expression c, const Fp& f) { return Expression::scaled(std::move(c), f); });
}

}  // namespace

std::pair<ConstraintSystem, std::vector<std::vector<Fp>>> compress_selectors(
    ConstraintSystem cs, const std::vector<std::vector<bool>>& activations) {
  assert_eq(activations.size(), cs.num_selectors, "vird2_proofs/src/plonk/circuit:1240");
  std::vector<std::size_t> degrees(cs.num_selectors, 0);
  // A selector used in several polynomials keeps its highest degree. Complex and unused selectors
  // stay at 0, which sends them to a column of their own.
  for (const Gate& g : cs.gates)
    for (const Expression& p : g.polynomials)
      if (auto s = find_simple_selector(p)) {
        if (s->index >= degrees.size()) platform::panic("index out of bounds (vird2_proofs/src/plonk/circuit)");
        degrees[s->index] = std::max(degrees[s->index], expression_degree(p));
      }
  const std::size_t max_degree = constraint_system_degree(cs);
  std::vector<SelectorUsage> usages;
  usages.reserve(cs.num_selectors);
  for (std::size_t i = 0; i < cs.num_selectors; ++i) usages.push_back({i, activations[i], degrees[i]});

  std::vector<Column> new_columns;
  // The callback runs once for each column of values and in the same order, so new_columns[k] is
  // the fixed column that holds values[k].
  auto [values, subs] = combine_selectors(std::move(usages), max_degree, [&]() {
    const Column c = cs.allocate_fixed_column();
    new_columns.push_back(c);
    const std::size_t qi = cs.register_fixed_query(c, 0);
    return Expression::query(ColumnType::Fixed, qi, c.index, 0);
  });

  std::vector<std::optional<Expression>> repl(cs.num_selectors);
  std::vector<std::optional<Column>> cols(cs.num_selectors);
  for (auto& s : subs) {
    // Selectors of one combination all point to the same column and differ only in their
    // expression.
    cols.at(s.selector) = new_columns.at(s.combination_index);
    repl.at(s.selector) = std::move(s.expression);
  }
  cs.selector_columns.clear();
  for (const auto& c : cols) {
    if (!c) platform::panic("called `Option::unwrap()` on a `None` value (vird2_proofs/src/plonk/circuit:1292)");
    cs.selector_columns.push_back(*c);
  }
  // Rewriting comes last, since the degrees above are found through the selectors that disappear
  // here.
  for (Gate& g : cs.gates)
    for (Expression& p : g.polynomials) p = replace_selectors(p, repl, false);
  for (LookupArgument& l : cs.lookups) {
    for (Expression& e : l.input_expressions) e = replace_selectors(e, repl, true);
    for (Expression& e : l.table_expressions) e = replace_selectors(e, repl, true);
  }
  return {std::move(cs), std::move(values)};
}

}  // namespace vird2_proofs
