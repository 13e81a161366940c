/*
 * Tests the constraint system from configuration to selector compression. Columns and their
 * queries are registered first, expressions are built from those queries, and gates and lookups
 * store the expressions while enforcing where simple selectors may appear. Degrees computed from
 * the expressions then limit how compress_selectors merges selectors into fixed columns. Exact
 * debug texts pin the printed form, and the last test recomputes the permutation argument's terms
 * by hand to check the folding.
 */
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/error.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using K = Expression::Kind;

namespace {
// Field elements print as 0x and 64 hex digits, padded with leading zeros.
const std::string kOne = "0x0000000000000000000000000000000000000000000000000000000000000001";
// The query index comes before the column index; both are std::size_t, so a swap would compile
// unnoticed.
Expression adv(std::size_t q, std::size_t c, Rotation r) { return Expression::query(ColumnType::Advice, q, c, r); }
Expression fix(std::size_t q, std::size_t c, Rotation r) { return Expression::query(ColumnType::Fixed, q, c, r); }
// Wraps a small integer as a constant expression of degree 0.
Expression cst(std::uint64_t v) { return Expression::constant(fp(v)); }
}  // namespace

TEST(Queries, RegistryOrderCountsAndLookups) {
  ConstraintSystem cs;
  const Column a0 = cs.new_advice_column(), a1 = cs.new_advice_column(), a2 = cs.new_advice_column();
  (void)a0;
  // The column created last is registered first and gets index 0. Repeating the same column and
  // rotation returns the same index and leaves the count at 1.
  EXPECT_EQ(cs.register_advice_query(a2, 0), 0u);
  EXPECT_EQ(cs.register_advice_query(a2, 0), 0u);
  EXPECT_EQ(cs.advice_query_counts[2], 1u);
  EXPECT_EQ(cs.register_advice_query(a2, 1), 1u);
  EXPECT_EQ(cs.register_advice_query(a1, -1), 2u);  // indexes follow registration, not columns
  // Distinct rotations per column: none for a0, one for a1 and two for a2.
  EXPECT_EQ(cs.advice_query_counts, (std::vector<std::size_t>{0, 1, 2}));
  // Lookups match column and rotation together, so a1 at rotation 0 panics below although a1 is
  // registered at -1.
  EXPECT_EQ(cs.get_column_query_index(a2, 1), 1u);
  EXPECT_PANIC((void)cs.get_advice_query_index(a1, 0), "get_advice_query_index called for non-existent query");
  EXPECT_PANIC((void)cs.get_fixed_query_index(fixed_column(0), 0), "get_fixed_query_index called for non-existent query");
  EXPECT_PANIC((void)cs.get_instance_query_index(instance_column(0), 0),
               "get_instance_query_index called for non-existent query");

  // Copy constraints: the rotation-0 query is reused and the column listed once.
  cs.enable_copy_constraints(a2);
  cs.enable_copy_constraints(a2);
  const Column i0 = cs.new_instance_column();
  cs.enable_copy_constraints(i0);
  EXPECT_EQ(cs.advice_queries.size(), 3u);
  EXPECT_EQ(cs.permutation.columns, (std::vector<Column>{a2, i0}));
  // Enabling the instance column registered its rotation-0 query, just as it does for an advice
  // column.
  EXPECT_EQ(cs.instance_queries.size(), 1u);

  // Allocation hands out the next free index and advances the count, so two calls give
  // neighbouring columns.
  const std::size_t before = cs.num_fixed_columns;
  EXPECT_EQ(cs.allocate_fixed_column(), fixed_column(before));
  EXPECT_EQ(cs.allocate_fixed_column(), fixed_column(before + 1));
  // A column without a count entry is a configuration error.
  EXPECT_PANIC((void)cs.register_advice_query(advice_column(7), 0), "index out of bounds");
}

// Equality and constants columns: each list grows once per column, in call order, and a column's
// type is part of its identity.
TEST(ConstraintSystem, EqualityAndConstantsColumns) {
  ConstraintSystem cs;
  // Four columns of each type exist, so the columns named by index below are real ones.
  for (int i = 0; i < 4; ++i) (void)cs.new_advice_column();
  for (int i = 0; i < 4; ++i) (void)cs.new_fixed_column();
  const Column a2 = advice_column(2), a3 = advice_column(3), f2 = fixed_column(2), f3 = fixed_column(3);
  using Q = Query;

  cs.enable_copy_constraints(a3);
  cs.enable_copy_constraints(a3);
  EXPECT_EQ(cs.advice_queries, (std::vector<Q>{{a3, 0}}));
  EXPECT_EQ(cs.advice_query_counts[3], 1u);
  EXPECT_EQ(cs.permutation.columns, (std::vector<Column>{a3}));

  // A column a gate already reads at rotation 0 keeps that query; a later gate query reuses it.
  EXPECT_EQ(cs.register_query(a2, 0), 1u);
  // a3 already holds query index 0, so the gate's query of a2 got index 1; enabling a2 adds a
  // permutation column but no third query.
  cs.enable_copy_constraints(a2);
  EXPECT_EQ(cs.advice_queries.size(), 2u);
  EXPECT_EQ(cs.register_query(a2, 0), 1u);

  // Same index, other type: another permutation column.
  cs.enable_copy_constraints(f2);
  EXPECT_EQ(cs.permutation.columns, (std::vector<Column>{a3, a2, f2}));

  // Constants: an equality column only joins the constants list; a fresh one gets its query and
  // permutation entry too, after the list entry; repeats change nothing.
  cs.allow_constants(f2);
  // f2 became an equality column above, which also registered its fixed query, so this call has
  // nothing else to add.
  EXPECT_EQ(cs.constants, (std::vector<Column>{f2}));
  EXPECT_EQ(cs.fixed_queries, (std::vector<Q>{{f2, 0}}));
  // f3 is new to every list. The repeats that follow check that neither the constants, the queries
  // nor the permutation grow twice.
  cs.allow_constants(f3);
  cs.allow_constants(f3);
  cs.allow_constants(f2);
  EXPECT_EQ(cs.constants, (std::vector<Column>{f2, f3}));
  EXPECT_EQ(cs.fixed_queries, (std::vector<Q>{{f2, 0}, {f3, 0}}));
  EXPECT_EQ(cs.permutation.columns, (std::vector<Column>{a3, a2, f2, f3}));
}

TEST(Expressions, BuildersKeepShapeAndGuardSimpleSelectors) {
  // The flag marks a simple selector: s is simple and may appear just once as a factor, while t is
  // complex and may be used freely.
  const Selector s{0, true}, t{1, false};
  const Expression a = adv(0, 0, 0);
  // There is no subtraction node; 1 - a is stored as Sum(1, Negated(a)).
  const Expression d = expression_sub(cst(1), a);
  EXPECT_EQ(d.kind(), K::Sum);
  EXPECT_EQ(d.right().kind(), K::Negated);
  EXPECT_EQ(d.right().left(), a);
  EXPECT_EQ(expression_mul(Expression::selector(s), a).kind(), K::Product);
  EXPECT_PANIC((void)expression_add(Expression::selector(s), cst(0)),
               "attempted to use a simple selector in an addition (vird2_proofs/src/plonk/circuit:738)");
  EXPECT_PANIC((void)expression_sub(a, Expression::selector(s)),
               "attempted to use a simple selector in a subtraction (vird2_proofs/src/plonk/circuit:748)");
  // The left product already contains s, so a second simple selector is refused even though it is
  // the same one.
  EXPECT_PANIC((void)expression_mul(Expression::selector(s) * a, Expression::selector(s)),
               "attempted to multiply two expressions containing simple selectors "
               "(vird2_proofs/src/plonk/circuit:758)");
  EXPECT_EQ(expression_add(Expression::selector(t), Expression::selector(t)).kind(), K::Sum);  // complex: fine

  EXPECT_FALSE(has_simple_selector(fix(0, 0, 0)));
  // The search descends through scaling and products to find the selector.
  EXPECT_EQ(find_simple_selector(Expression::scaled(Expression::selector(s) * a, fp(3))), s);
  EXPECT_EQ(find_simple_selector(Expression::selector(t) * a), std::nullopt);
  // The raw product and sum builders do not apply the simple-selector rule, which makes it
  // possible to build a tree that expression_mul and expression_add would refuse.
  const Expression twice =
      Expression::product(Expression::selector(s), Expression::sum(Expression::selector(s), a));
  EXPECT_PANIC((void)find_simple_selector(twice),
               "two simple selectors cannot be in the same expression (vird2_proofs/src/plonk/circuit:657)");

  // Constants count 0 and queries 1; products add their sides, sums take the larger and scaling is
  // free. Three nested queries therefore give 1 + 1 + 1 = 3.
  EXPECT_EQ(expression_degree(cst(5)), 0u);
  EXPECT_EQ(expression_degree(Expression::product(a, Expression::product(a, fix(0, 0, 0)))), 3u);
  EXPECT_EQ(expression_degree(Expression::sum(a, cst(1))), 1u);
  EXPECT_EQ(expression_degree(Expression::scaled(Expression::product(a, a), fp(9))), 2u);
}

TEST(Expressions, HelperShapesAndDebug) {
  const Expression w = adv(0, 0, 0);
  const std::string ws = "Advice { query_index: 0, column_index: 0, rotation: Rotation(0) }";
  // The polynomial w * (1 - w) vanishes exactly when w is 0 or 1.
  EXPECT_EQ(debug(bool_check_expression(w)), "Product(" + ws + ", Sum(Constant(" + kOne + "), Negated(" + ws + ")))");
  // range 8: a left-leaning chain of seven products, outermost factor 7 - w.
  const Expression r8 = range_check_expression(w, 8);
  // Walks down the left side of w * (1 - w) * ... * (7 - w). Each right factor is Sum(constant,
  // Negated(w)), so right().left() is the constant: 7 at depth 0, down to 1 at depth 6. What
  // remains after seven steps is w itself.
  const Expression* e = &r8;
  for (int depth = 0; depth < 7; ++depth) {
    ASSERT_EQ(e->kind(), K::Product);
    EXPECT_EQ(e->right().left().value(), fp(7 - depth));
    e = &e->left();
  }
  EXPECT_EQ(*e, w);
  const Expression a = adv(1, 0, 1), b = fix(0, 2, -1);
  // The form is a * b + (1 - a) * w, which gives b when a is 1 and w when a is 0.
  EXPECT_EQ(debug(conditional_select_expression(a, b, w)),
            debug(Expression::sum(Expression::product(a, b),
                                  Expression::product(Expression::sum(cst(1), Expression::negated(a)), w))));
  // 1024 is 0x400, printed in the same fixed-width form as other field elements.
  EXPECT_EQ(debug(Expression::scaled(a, fp(1024))),
            "Scaled(Advice { query_index: 1, column_index: 0, rotation: Rotation(1) }, "
            "0x0000000000000000000000000000000000000000000000000000000000000400)");
  EXPECT_EQ(debug(b), "Fixed { query_index: 0, column_index: 2, rotation: Rotation(-1) }");
  EXPECT_EQ(debug(Expression::negated(cst(1))), "Negated(Constant(" + kOne + "))");
  EXPECT_EQ(debug(Expression::selector({3, true})), "Selector(Selector(3, true))");
  EXPECT_EQ(debug(Expression::query(ColumnType::Instance, 0, 1, 0)),
            "Instance { query_index: 0, column_index: 1, rotation: Rotation(0) }");
  EXPECT_EQ(debug(Query{advice_column(0), 1}), "(Column { index: 0, column_type: Advice }, Rotation(1))");
}

TEST(Gates, AddGateRecordsQueriesAndGuards) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Selector s = cs.new_selector();
  // add_gate runs the closure at once, and each query_cell call both records the cell for the gate
  // and registers the query in cs.
  add_gate(cs, "bare", [&](GateCells& r) {
    Expression x = r.query_cell(a, 0);
    Expression y = r.query_cell(a, 0);  // same cell twice: two records, one query
    return std::vector<Constraint>{x * y};
  });
  // g0 is last read before the next add_gate, since appending a gate may move the stored ones.
  const Gate& g0 = cs.gates[0];
  // A constraint given as a plain expression gets an empty name.
  EXPECT_EQ(g0.constraint_names, std::vector<std::string>{""});
  EXPECT_EQ(g0.cells_used.size(), 2u);
  EXPECT_EQ(g0.cells_used[0], g0.cells_used[1]);
  EXPECT_EQ(cs.advice_queries.size(), 1u);
  EXPECT_EQ(g0.polynomials[0].left().query_index(), g0.polynomials[0].right().query_index());

  add_gate(cs, "guarded", [&](GateCells& r) {
    Expression q = r.use_selector(s);
    Expression x = r.query_cell(a, 1);
    // The selector is kept apart from the constraints so that add_gate can multiply it into each
    // one; named and plain constraints may be mixed.
    return SelectedConstraints{q, {Constraint("one", x), Constraint("two", x * x), x - cst(1)}};
  });
  const Gate& g1 = cs.gates[1];
  EXPECT_EQ(g1.name, "guarded");
  EXPECT_EQ(g1.constraint_names, (std::vector<std::string>{"one", "two", ""}));
  EXPECT_EQ(g1.selectors_used, std::vector<Selector>{s});
  ASSERT_EQ(g1.polynomials.size(), 3u);
  // Each stored polynomial has the selector as its left factor, so all three vanish on rows where
  // the selector is off.
  for (const Expression& p : g1.polynomials) {
    EXPECT_EQ(p.kind(), K::Product);
    EXPECT_EQ(p.left(), Expression::selector(s));
  }
  EXPECT_PANIC(add_gate(cs, "empty", [](GateCells&) { return std::vector<Constraint>{}; }),
               "Gates must contain at least one constraint. (vird2_proofs/src/plonk/circuit:1216)");
  // The selector multiplies each constraint under the simple-selector rule.
  const Selector s2 = cs.new_selector();
  EXPECT_PANIC(add_gate(cs, "two simple selectors",
                        [&](GateCells& r) {
                          // Outer and inner selector are both simple. Building inner is allowed,
                          // and the refusal comes when add_gate multiplies q into it.
                          Expression q = r.use_selector(s);
                          Expression inner = r.use_selector(s2) * r.query_cell(a, 0);
                          return SelectedConstraints{q, {Constraint("nested", inner)}};
                        }),
               "attempted to multiply two expressions containing simple selectors");
  // Neither refused gate was stored.
  EXPECT_EQ(cs.gates.size(), 2u);
}

namespace {
// The range-check lookup over a 10-bit table.
std::size_t declare_range_check(ConstraintSystem& cs, Selector q_lookup, Selector q_running, Column running_sum,
                                TableColumn table_idx) {
  // One input expression serves two modes. With q_running on, it is the low word z_cur - 1024 *
  // z_next: for z_cur = 5127 and z_next = 5 that is 7. With q_running off, it is z_cur itself, so
  // a short value is looked up directly.
  return declare_lookup(cs, [&](GateCells& r) {
    Expression ql = r.use_selector(q_lookup);
    Expression qr = r.use_selector(q_running);
    Expression z_cur = r.query_cell(running_sum, 0);
    Expression z_next = r.query_cell(running_sum, 1);
    // z_next can be moved because this is its last use, while z_cur is copied since the short part
    // needs it again.
    Expression word = expression_sub(z_cur, expression_scale(std::move(z_next), fp(1024)));
    Expression running_part = expression_mul(qr, std::move(word));
    // The selector appears inside 1 - qr, a sum, so q_running has to be complex; a simple one
    // would panic here.
    Expression short_part = expression_mul(expression_sub(cst(1), qr), z_cur);
    std::vector<std::pair<Expression, TableColumn>> out;
    // Where q_lookup is off the input is 0, so the table needs to contain 0 for those rows to
    // pass.
    out.emplace_back(expression_mul(ql, expression_add(std::move(running_part), std::move(short_part))), table_idx);
    return out;
  });
}
}  // namespace

TEST(Lookups, RangeCheckDegreeAndRefusals) {
  ConstraintSystem cs;
  const Selector ql = cs.new_complex_selector(), qr = cs.new_complex_selector();
  const Column z = cs.new_advice_column();
  const TableColumn t = cs.new_table_column();
  EXPECT_EQ(constraint_system_degree(cs), 3u);  // the copy-constraint argument alone
  EXPECT_EQ(declare_range_check(cs, ql, qr, z, t), 0u);
  const LookupArgument& l = cs.lookups[0];
  // ql adds 1 to the larger of the two parts, each of degree 2, which gives 3.
  EXPECT_EQ(expression_degree(l.input_expressions[0]), 3u);
  EXPECT_EQ(l.table_expressions[0], fix(0, 0, 0));
  // The lookup needs 2 plus the input degree plus the table degree: 2 + 3 + 1 = 6. This exceeds
  // the copy-constraint argument's 3 and so sets the degree of the whole system.
  EXPECT_EQ(lookup_required_degree(l), 6u);
  EXPECT_EQ(constraint_system_degree(cs), 6u);
  // The configured minimum raises the result from 6 to 9.
  cs.minimum_degree = 9;
  EXPECT_EQ(constraint_system_degree(cs), 9u);

  const Selector simple = cs.new_selector();
  EXPECT_PANIC(declare_lookup(cs,
                              [&](GateCells& r) {
                                std::vector<std::pair<Expression, TableColumn>> v;
                                // The product itself is legal; it is declare_lookup that refuses
                                // the simple selector, and the lookup count below stays at 1.
                                v.emplace_back(r.use_selector(simple) * r.query_cell(z, 0), t);
                                return v;
                              }),
               "expression containing simple selector supplied to lookup argument");
  EXPECT_EQ(cs.lookups.size(), 1u);
  // Filled by hand with one input and no table expression, a mismatch that declare_lookup cannot
  // produce because it takes pairs.
  LookupArgument bad;
  bad.input_expressions.push_back(cst(1));
  EXPECT_PANIC((void)lookup_required_degree(bad), "left: 1");
}

TEST(Lookups, QueriesAreSharedAndEmptyLookupsNeedDegreeFour) {
  ConstraintSystem cs;
  const Selector ql = cs.new_complex_selector(), qr = cs.new_complex_selector();
  const Column z = cs.new_advice_column();
  const TableColumn t = cs.new_table_column();
  // An empty pair list is stored with two empty lists.
  EXPECT_EQ(declare_lookup(cs, [](GateCells&) { return std::vector<std::pair<Expression, TableColumn>>{}; }), 0u);
  EXPECT_TRUE(cs.lookups[0].input_expressions.empty() && cs.lookups[0].table_expressions.empty());
  // Even without expressions the degree does not drop below 4.
  EXPECT_EQ(lookup_required_degree(cs.lookups[0]), 4u);
  // With (z, 0) already queried, the range check adds only (z, +1) and the table's fixed query.
  cs.enable_copy_constraints(z);
  ASSERT_EQ(cs.advice_queries.size(), 1u);
  // The return value is the lookup's index, 1 here because the empty lookup took 0.
  EXPECT_EQ(declare_range_check(cs, ql, qr, z, t), 1u);
  EXPECT_EQ(cs.advice_queries, (std::vector<Query>{{z, 0}, {z, 1}}));
  EXPECT_EQ(cs.fixed_queries, (std::vector<Query>{{t.inner, 0}}));
  // A second lookup over the same table column shares its fixed query; plain queries need degree 4.
  EXPECT_EQ(declare_lookup(cs,
                           [&](GateCells& r) {
                             std::vector<std::pair<Expression, TableColumn>> v;
                             v.emplace_back(r.query_cell(z, 0), t);
                             return v;
                           }),
            2u);
  EXPECT_EQ(cs.fixed_queries.size(), 1u);
  // Both lookups read the table column through the same query, so their table expressions are
  // equal.
  EXPECT_EQ(cs.lookups[2].table_expressions[0], cs.lookups[1].table_expressions[0]);
  // A plain query against a table column gives 2 + 1 + 1 = 4.
  EXPECT_EQ(lookup_required_degree(cs.lookups[2]), 4u);
}

TEST(PinnedText, ExampleIsByteExact) {
  ConstraintSystem cs;
  const Column f = cs.new_fixed_column();
  const Column a = cs.new_advice_column();
  // No gate uses this selector, so it shows up in the text solely through num_selectors.
  const Selector s = cs.new_selector();
  // Query indexes are counted per column type, so the fixed and the advice query both print index
  // 0.
  add_gate(cs, "mul", [&](GateCells& r) {
    return std::vector<Constraint>{r.query_cell(f, 0) * r.query_cell(a, 0)};
  });
  (void)s;
  EXPECT_EQ(pinned_constraint_system(cs),
            "PinnedConstraintSystem { num_fixed_columns: 1, num_advice_columns: 1, num_instance_columns: 0, "
            "num_selectors: 1, gates: [Product(Fixed { query_index: 0, column_index: 0, rotation: Rotation(0) }, "
            "Advice { query_index: 0, column_index: 0, rotation: Rotation(0) })], advice_queries: [(Column { index: "
            "0, column_type: Advice }, Rotation(0))], instance_queries: [], fixed_queries: [(Column { index: 0, "
            "column_type: Fixed }, Rotation(0))], permutation: Argument { columns: [] }, lookups: [], constants: [], "
            "minimum_degree: None }");
  cs.minimum_degree = 5;
  // The gate already queries a at rotation 0, so this changes the permutation list and leaves the
  // queries alone.
  cs.enable_copy_constraints(a);
  // Pushed straight onto the list, bypassing allow_constants, so f does not join the permutation
  // and a stays its one column.
  cs.constants.push_back(f);
  const std::string t = pinned_constraint_system(cs);
  EXPECT_THAT(t, ::testing::HasSubstr("permutation: Argument { columns: [Column { index: 0, column_type: Advice }] }"));
  EXPECT_THAT(t, ::testing::HasSubstr("constants: [Column { index: 0, column_type: Fixed }], minimum_degree: Some(5) }"));
}

TEST(DebugForms, ErrorsAssignedAndPoints) {
  EXPECT_EQ(debug(PlonkError::of(PlonkError::Kind::InvalidInstances)), "InvalidInstances");
  EXPECT_EQ(debug(PlonkError::not_enough_rows(11)), "NotEnoughRowsAvailable { current_k: 11 }");
  EXPECT_EQ(debug(PlonkError::column_not_in_permutation(instance_column(2))),
            "ColumnNotInPermutation(Column { index: 2, column_type: Instance })");
  EXPECT_EQ(debug(PlonkError::of(PlonkError::Kind::IllegalHashFromPrivatePoint)), "IllegalHashFromPrivatePoint");
  // An absent Assigned prints as None, which differs from a present zero, printed as Zero.
  EXPECT_EQ(debug(std::optional<Assigned>{}), "None");
  EXPECT_EQ(debug(std::optional<Assigned>{Assigned::trivial(fp(1))}), "Some(Trivial(" + kOne + "))");
  EXPECT_EQ(debug(Assigned::rational(fp(1), fp(1))), "Rational(" + kOne + ", " + kOne + ")");
  EXPECT_EQ(debug(Assigned::zero()), "Zero");
  // A default-constructed point prints as the point at infinity.
  EXPECT_EQ(debug_point(SornaAffine{}), "Infinity");
}

namespace {
// Builds one activation list of n rows per selector from the rows where it is on: {{0, 2}} with n
// = 4 gives on, off, on, off. Each listed row must be below n.
std::vector<std::vector<bool>> rows(std::initializer_list<std::initializer_list<int>> sels, std::size_t n) {
  std::vector<std::vector<bool>> out;
  for (auto s : sels) {
    std::vector<bool> v(n, false);
    for (int r : s) v[static_cast<std::size_t>(r)] = true;
    out.push_back(v);
  }
  return out;
}
// Two simple selectors, each guarding a degree-2 gate.
ConstraintSystem two_simple_gates(std::optional<std::size_t> min_degree) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Selector s0 = cs.new_selector(), s1 = cs.new_selector();
  // Each gate is a selector times a query of a, so its degree is 1 + 1 = 2. Both gates share one
  // advice query.
  for (Selector s : {s0, s1})
    add_gate(cs, "g", [&](GateCells& r) {
      return SelectedConstraints{r.use_selector(s), {Constraint(r.query_cell(a, 0))}};
    });
  // The minimum degree is the means by which the tests leave more or less room for merging
  // selectors.
  cs.minimum_degree = min_degree;
  return cs;
}
}  // namespace

TEST(CompressSelectors, NoSelectors) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  add_gate(cs, "g", [&](GateCells& r) { return std::vector<Constraint>{r.query_cell(a, 0)}; });
  auto [out, cols] = compress_selectors(cs, {});
  EXPECT_TRUE(cols.empty());
  EXPECT_EQ(out.num_fixed_columns, 0u);
  // Without selectors there is nothing to substitute, and the gate comes through unchanged.
  EXPECT_EQ(out.gates[0].polynomials[0], adv(0, 0, 0));
}

TEST(CompressSelectors, ComplexSelectorGetsZeroOneColumn) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Selector c = cs.new_complex_selector();
  add_gate(cs, "g", [&](GateCells& r) {
    return std::vector<Constraint>{r.use_selector(c) * r.query_cell(a, 0)};
  });
  auto [out, cols] = compress_selectors(cs, rows({{0, 2}}, 4));
  ASSERT_EQ(cols.size(), 1u);
  // A complex selector's column is its activation list written as ones and zeros.
  EXPECT_EQ(cols[0], (std::vector<Fp>{fp(1), fp(0), fp(1), fp(0)}));
  // Indexed by selector, this tells which fixed column took over each one.
  EXPECT_EQ(out.selector_columns, std::vector<Column>{fixed_column(0)});
  EXPECT_EQ(out.gates[0].polynomials[0], Expression::product(fix(0, 0, 0), adv(0, 0, 0)));
  EXPECT_EQ(out.fixed_queries, (std::vector<Query>{{fixed_column(0), 0}}));
}

TEST(CompressSelectors, ExclusiveSimpleSelectorsShareAColumn) {
  auto [out, cols] = compress_selectors(two_simple_gates(3), rows({{0, 2}, {1}}, 4));
  ASSERT_EQ(cols.size(), 1u);
  // The first selector is marked 1 and the second 2; row 3, where neither is on, holds 0.
  EXPECT_EQ(cols[0], (std::vector<Fp>{fp(1), fp(2), fp(1), fp(0)}));
  // Each selector becomes q times (m - q) for the other mark m. For the first, q * (2 - q) is 1 at
  // mark 1 and 0 at marks 0 and 2. The second, q * (1 - q), is nonzero at 2 and zero otherwise; a
  // nonzero factor is enough to enforce a gate.
  const Expression q = fix(0, 0, 0);
  EXPECT_EQ(out.gates[0].polynomials[0],
            Expression::product(Expression::product(q, Expression::sum(cst(2), Expression::negated(q))), adv(0, 0, 0)));
  EXPECT_EQ(out.gates[1].polynomials[0],
            Expression::product(Expression::product(q, Expression::sum(cst(1), Expression::negated(q))), adv(0, 0, 0)));
  EXPECT_EQ(out.selector_columns, (std::vector<Column>{fixed_column(0), fixed_column(0)}));
}

TEST(CompressSelectors, DegreeOrOverlapPreventsSharing) {
  // Degree limit 2: the first combination is full at once, so each selector keeps its own column.
  std::size_t allocated = 0;
  // Uses one number as both query and column index, so the expressions show the order of
  // allocation.
  auto alloc = [&] {
    const std::size_t i = allocated++;
    return fix(i, i, 0);
  };
  // Each entry holds the selector's index, its activations and the highest degree of the gates
  // using it. Sharing would raise the selector's factor from degree 1 to 2 and these gates from 2
  // to 3, above the limit of 2.
  std::vector<SelectorUsage> us{{0, {true, false}, 2}, {1, {false, true}, 2}};
  auto [cols, subs] = combine_selectors(us, 2, alloc);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(subs[0].expression, fix(0, 0, 0));
  EXPECT_EQ(subs[1].expression, fix(1, 1, 0));
  EXPECT_EQ(cols[1], (std::vector<Fp>{fp(0), fp(1)}));

  // Overlapping rows are never combined, even with room to spare.
  auto [out, c2] = compress_selectors(two_simple_gates(5), rows({{0, 1}, {1}}, 4));
  // Row 1 has both selectors on, and a shared column can hold just one mark per row.
  EXPECT_EQ(c2.size(), 2u);
  EXPECT_EQ(out.selector_columns, (std::vector<Column>{fixed_column(0), fixed_column(1)}));
}

TEST(CompressSelectors, DegreeZeroPassComesFirstAndChecksHold) {
  // These two gates use selectors 0 and 1. The two selectors added next appear in no gate, so they
  // have degree 0.
  ConstraintSystem cs = two_simple_gates(3);
  const Selector unused = cs.new_selector();
  const Selector cx = cs.new_complex_selector();
  (void)unused;
  (void)cx;
  auto [out, cols] = compress_selectors(cs, rows({{0}, {1}, {2}, {3}}, 4));
  ASSERT_EQ(cols.size(), 3u);
  // Columns 0 and 1 go to the unused and the complex selector, which are handled first. Selectors
  // 0 and 1 then share column 2, so the columns do not follow selector order.
  EXPECT_EQ(out.selector_columns,
            (std::vector<Column>{fixed_column(2), fixed_column(2), fixed_column(0), fixed_column(1)}));
  // One activation list for two selectors: the counts must match.
  EXPECT_PANIC((void)compress_selectors(two_simple_gates(3), rows({{0}}, 4)), "left: 1");
  // Activation lists need equal lengths, because the rows of different selectors are compared with
  // each other.
  std::vector<SelectorUsage> ragged{{0, {true}, 0}, {1, {true, false}, 0}};
  EXPECT_PANIC((void)combine_selectors(ragged, 3, [] { return cst(0); }),
               "assertion failed: selectors.iter().all(|a| a.activations.len() == n) "
               "(vird2_proofs/src/plonk/circuit/compress_selectors:66)");
  // A gate of degree 5 cannot fit under a limit of 3 even when its selector is alone in a column.
  std::vector<SelectorUsage> too_deep{{0, {true}, 5}};
  EXPECT_PANIC((void)combine_selectors(too_deep, 3, [] { return cst(0); }),
               "assertion failed: selector.max_degree <= max_degree "
               "(vird2_proofs/src/plonk/circuit/compress_selectors:134)");

  // A simple selector inside a lookup is refused at compression too.
  ConstraintSystem bad;
  const Selector s = bad.new_selector();
  LookupArgument l;
  // Stored directly in the lookup list, which skips the refusal in declare_lookup and lets the
  // later check be reached.
  l.input_expressions.push_back(Expression::selector(s));
  l.table_expressions.push_back(cst(0));
  bad.lookups.push_back(l);
  EXPECT_PANIC((void)compress_selectors(bad, rows({{0}}, 2)),
               "assertion failed: !selector.is_simple() (vird2_proofs/src/plonk/circuit:1311)");
}

TEST(PermutationSetTerms, FoldsProductChecks) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column(), f = cs.new_fixed_column(), i = cs.new_instance_column();
  // Enabling a column also registers its rotation-0 query. Each type has one query here, so every
  // evaluation list below needs one entry, at index 0.
  for (Column c : {a, f, i}) cs.enable_copy_constraints(c);
  const std::vector<Column> cols{a, f, i};
  const std::vector<Fp> adv_e{fp(11)}, fix_e{fp(13)}, ins_e{fp(17)}, perm{fp(2), fp(3), fp(5)};
  const Fp beta = fp(7), gamma = fp(19), x = fp(23), y = fp(29), l_last = fp(31), l_blind = fp(37);
  // Each pair is a running product at the current row, then at the next one.
  const std::vector<PermutationSetEval> sets{{fp(41), fp(43)}, {fp(47), fp(53)}};
  // Zero on the last and the blinding rows in the usual use of these two evaluations, which
  // switches the product check off there.
  const Fp active = Fp::one() - (l_last + l_blind);
  const Fp delta = marso_curves::fp_consts::kDelta;
  // Set 0 holds a and f, set 1 holds i (set size 2).
  const Fp left0 = fp(43) * (fp(11) + beta * fp(2) + gamma) * (fp(13) + beta * fp(3) + gamma);
  // The current product is multiplied by each column value plus beta * x * delta^i + gamma, where
  // i is the column's position: power 0 for a and 1 for f. The left side uses the next product and
  // the permutation evaluations instead.
  const Fp right0 = fp(41) * (fp(11) + beta * x + gamma) * (fp(13) + beta * x * delta + gamma);
  const Fp left1 = fp(53) * (fp(17) + beta * fp(5) + gamma);
  // The power of delta continues across sets, so the third column uses delta squared although it
  // is first in its own set.
  const Fp right1 = fp(47) * (fp(17) + beta * x * delta.pow_u64_vartime(2) + gamma);
  const Fp acc0 = fp(3);
  // Folding multiplies the accumulator by y before adding each set's term, so the order of the
  // sets affects the result.
  const Fp expect = (acc0 * y + (left0 - right0) * active) * y + (left1 - right1) * active;
  EXPECT_EQ(permutation_set_terms(acc0, sets, cols, perm, 2, 0, adv_e, fix_e, ins_e, cs, beta, gamma, x, y, l_last,
                                  l_blind),
            expect);
  // With no sets there is nothing to fold, and the accumulator is returned without a factor of y.
  EXPECT_EQ(permutation_set_terms(acc0, {}, cols, perm, 2, 0, adv_e, fix_e, ins_e, cs, beta, gamma, x, y, l_last,
                                  l_blind),
            acc0);
  // An empty chunk of columns: (z_next - z) * active.
  const std::vector<PermutationSetEval> beyond{{fp(5), fp(8)}};
  EXPECT_EQ(permutation_set_terms(Fp::zero(), beyond, cols, perm, 2, 2, adv_e, fix_e, ins_e, cs, beta, gamma, x, y,
                                  l_last, l_blind),
            fp(3) * active);
  // The first column is advice, so an empty advice list has no entry for its query and the access
  // panics.
  EXPECT_PANIC((void)permutation_set_terms(Fp::zero(), sets, cols, perm, 2, 0, {}, fix_e, ins_e, cs, beta, gamma, x,
                                           y, l_last, l_blind),
               "index out of bounds");
}
