/*
 * Builds PolyExpr trees, evaluates them over the extended or the Lagrange basis, and compares each
 * position with the same arithmetic done directly on field elements. A polynomial is stored in a
 * PolyEvaluator first, and trees then refer to it by the returned handle, so a handle has meaning
 * just for the evaluator that issued it. The vanishing and lookup tests feed such trees and
 * handles to the proving steps and check the transcript length, the registered polynomials and the
 * error returned. Several checks are repeated under pools of different sizes, because the thread
 * count must not change a result.
 */
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/lookup.hpp"
#include "vird2_proofs/vanishing.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::rand_fps;
using E = PolyExpr;

TEST(PolyExpr, EvaluatesLeavesRotationsAndPowerCombinations) {
  const EvaluationDomain d(3, 3);  // extended 16 points, one row = 2 positions
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  const std::vector<Fp> a = rand_fps(16), b = rand_fps(16);
  const PolyHandle la = store_polynomial(ctx, Polynomial<Fp, ExtendedLagrangeCoeff>{a});
  const PolyHandle lb = store_polynomial(ctx, Polynomial<Fp, ExtendedLagrangeCoeff>{b});
  const Fp y = fp(5), k = fp(3);
  // y^2 * (a(next) * b) + y * (3 a - b) + 7
  const E e0 = E::product(E::leaf(la.index, 1), E::leaf(lb));
  const E e1 = E::diff(E::scaled(E::leaf(la), k), E::leaf(lb));
  // The first entry gets the highest power: with three entries, e0 is multiplied by y^2, e1 by y
  // and the constant by 1. Reordering the list changes the value.
  const E pc = E::power_sum({e0, e1, E::constant(fp(7))}, y);
  for (int threads : {1, 3}) {
    ThreadPool pool(threads);
    pool.install([&] {
      const auto got = evaluate_graph(ctx, pc, d);
      for (std::size_t i = 0; i < 16; ++i) {
        // A rotation by one row moves two extended positions, so a is read at i + 2 and wraps at
        // the end: position 15 reads a[1].
        const Fp expect = y * y * (a[(i + 2) % 16] * b[i]) + y * (k * a[i] - b[i]) + fp(7);
        ASSERT_EQ(got[i], expect) << i;
      }
      const auto prev = evaluate_graph(ctx, E::leaf(la.index, -1), d);
      // One row back from position 0 is 0 - 2, which wraps to 14 of 16.
      EXPECT_EQ(prev[0], a[14]);
    });
  }
  // A difference keeps its right operand inside a scaling by minus one, so code that walks a tree
  // meets a scaled node there and must apply its factor.
  EXPECT_EQ(e1.right().kind(), E::Kind::ScaledNode);
  EXPECT_EQ(e1.right().scalar(), marso_curves::fp_consts::kMinusOne);
}

TEST(Vanishing, ConstructFromSatisfiedConstraint) {
  // Constraint a * b - c with c = a * b on every row: the quotient exists and commits.
  const EvaluationDomain d(3, 3);
  const CommitmentParams params = new_commitment_params(3);
  const std::vector<Fp> av = rand_fps(8), bv = rand_fps(8);
  std::vector<Fp> cv;
  // Makes the gate zero on all 8 rows. Without that, x^8 - 1 would not divide the constraint and
  // the identity at the end of the test could not hold.
  for (std::size_t i = 0; i < 8; ++i) cv.push_back(av[i] * bv[i]);
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  std::vector<Polynomial<Fp, Coeff>> coeffs;
  std::vector<PolyHandle> leaves;
  // The order av, bv, cv fixes what positions 0, 1 and 2 mean in both lists. Coefficients are kept
  // beside the extended forms because the final check evaluates the polynomials at a point outside
  // both sets of rows.
  for (const auto& v : {av, bv, cv}) {
    coeffs.push_back(d.lagrange_to_coeff_form(d.lagrange_form_from_values(v)));
    leaves.push_back(store_polynomial(ctx, d.coeff_to_extended_form(coeffs.back())));
  }
  const E gate = E::diff(E::product(E::leaf(leaves[0]), E::leaf(leaves[1])), E::leaf(leaves[2]));
  std::mt19937 rng(9);
  TranscriptWriter t;
  // The evaluator is moved into the call, so the leaves used by the gate have to be registered
  // before this line.
  auto res = vanishing_construct(VanishingCommitted{d.zero_coeff_form(), fp(1)}, params, d, std::move(ctx), {gate},
                                 fp(11), rng, t);
  ASSERT_TRUE(res.ok());
  // The 16 extended points determine up to 16 quotient coefficients, cut into two pieces of 8.
  // Each piece is committed in 32 bytes, hence the 64 bytes of proof.
  ASSERT_EQ(res.value().h_pieces.size(), 2u);
  EXPECT_EQ(t.proof().size(), 64u);
  // h(x) * (x^n - 1) equals the constraint at a point off the domain.
  const Fp x = fp(1234567);
  const Fp xn = x.pow_u64_vartime(8);
  // The second piece holds the coefficients from x^8 upwards, so it is weighted by xn when the
  // quotient is put together again.
  const Fp h = evaluate_coeffs_at(res.value().h_pieces[0].values, x) +
               xn * evaluate_coeffs_at(res.value().h_pieces[1].values, x);
  const Fp lhs = evaluate_coeffs_at(coeffs[0].values, x) * evaluate_coeffs_at(coeffs[1].values, x) -
                 evaluate_coeffs_at(coeffs[2].values, x);
  // On the domain both sides would be zero for any h, so the comparison says something just
  // because x lies elsewhere.
  EXPECT_EQ(h * (xn - Fp::one()), lhs);
}

TEST(LookupConstraints, FiveExpressionsWithTheirRotations) {
  const Polynomial<Fp, Coeff> none{};
  // Nothing is evaluated in this test, so no evaluator stands behind the handles. Their indexes
  // just have to differ, so that a leaf used in the wrong place shows up in the expected lists.
  // The two constants add no leaf to those lists.
  LookupCommitted c{PermutedLookup{{}, {}, E::constant(fp(1)), E::constant(fp(2)), {}, {}, none, none, {3, 0}, {4, 0},
                                   fp(5), fp(6)},
                    none, {2, 0}, fp(7)};
  auto [constructed, exprs] = lookup_constraints(c, fp(8), fp(9), {10, 0}, {11, 0}, {12, 0});
  EXPECT_EQ(constructed.permuted_input_blind, fp(5));
  EXPECT_EQ(constructed.permuted_table_blind, fp(6));
  EXPECT_EQ(constructed.product_blind, fp(7));
  // Collect every leaf (index, rotation) of each expression.
  std::function<void(const E&, std::vector<PolyHandle>&)> leaves = [&](const E& e, std::vector<PolyHandle>& out) {
    if (e.kind() == E::Kind::LeafNode) out.push_back(e.leaf_value());
    // Leaves are gathered depth first in the order of children(), so the expected lists pin the
    // order of operands and the number of repeats, not merely the set of leaves.
    for (const E& ch : e.children()) leaves(ch, out);
  };
  // Two leaves are rotated: the third expression reads index 2 one row ahead, and the fifth reads
  // index 3 one row back.
  const std::vector<std::vector<PolyHandle>> expect{
      {{2, 0}, {10, 0}},
      {{2, 0}, {2, 0}, {2, 0}, {12, 0}},
      {{2, 1}, {3, 0}, {4, 0}, {2, 0}, {12, 0}, {11, 0}},
      {{3, 0}, {4, 0}, {10, 0}},
      {{3, 0}, {4, 0}, {3, 0}, {3, -1}, {12, 0}, {11, 0}},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    std::vector<PolyHandle> got;
    leaves(exprs[i], got);
    EXPECT_EQ(got, expect[i]) << "expression " << i + 1;
    EXPECT_EQ(exprs[i].kind(), E::Kind::ProductNode);
  }
}

namespace {
// Two random fixed and two random advice columns of 8 rows, each registered twice: as rows in one
// evaluator and in extended form in the other. The plain columns are kept too, so that tests can
// work out expected values from them.
struct LookupFixture {
  EvaluationDomain d{4, 3};
  CommitmentParams params = new_commitment_params(3);
  std::vector<Polynomial<Fp, LagrangeCoeff>> fixed, advice;
  // Handles ending in _leaves index ctx and those ending in _rows index rows. Both have the same
  // type, so the compiler does not notice when one is used with the wrong evaluator.
  std::vector<PolyHandle> fixed_leaves, advice_leaves, fixed_rows, advice_rows;
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  PolyEvaluator<LagrangeCoeff> rows;
  LookupFixture() {
    for (int i = 0; i < 2; ++i) {
      fixed.push_back(d.lagrange_form_from_values(rand_fps(8)));
      advice.push_back(d.lagrange_form_from_values(rand_fps(8)));
    }
    fixed_rows = store_polynomials(rows, std::span<const Polynomial<Fp, LagrangeCoeff>>(fixed));
    advice_rows = store_polynomials(rows, std::span<const Polynomial<Fp, LagrangeCoeff>>(advice));
    // The extended form is reached through coefficients. Fixed columns are registered before
    // advice columns, so in ctx they come first.
    for (const auto& f : fixed) fixed_leaves.push_back(store_polynomial(ctx, d.coeff_to_extended_form(d.lagrange_to_coeff_form(f))));
    for (const auto& a : advice) advice_leaves.push_back(store_polynomial(ctx, d.coeff_to_extended_form(d.lagrange_to_coeff_form(a))));
  }
  // Row handles fill the first three places and extended handles the last three, in the order
  // fixed, advice, instance. The instance places stay empty.
  ColumnViews views() const { return {fixed_rows, advice_rows, {}, fixed_leaves, advice_leaves, {}}; }
};
// The second argument is 0 for every query built here, so columns are told apart by type, index
// and rotation alone.
Expression q(ColumnType t, std::size_t col, Rotation r) { return Expression::query(t, 0, col, r); }
}  // namespace

TEST(LookupCompression, RowsAndCosetTreeAgree) {
  LookupFixture f;
  const Fp theta = fp(10);
  // Linear expressions, so the coset tree is the coset form of the compressed rows.
  const std::vector<Expression> exprs{
      q(ColumnType::Advice, 0, 0) + Expression::scaled(q(ColumnType::Fixed, 1, 1), fp(3)),
      -q(ColumnType::Advice, 1, -1)};
  for (int threads : {1, 3}) {
    ThreadPool pool(threads);
    pool.install([&] {
      auto [tree, rows] = lookup_compress(exprs, f.rows, f.views(), f.d, theta);
      for (std::size_t i = 0; i < 8; ++i) {
        // In the row basis a rotation moves one position per row, so row 7 reads fixed row 0.
        const Fp e0 = f.advice[0][i] + fp(3) * f.fixed[1][(i + 1) % 8];
        // Adding 7 modulo 8 steps one row back without letting the unsigned index fall below zero:
        // row 0 reads row 7.
        const Fp e1 = -f.advice[1][(i + 7) % 8];
        EXPECT_EQ(rows[i], e0 * theta + e1) << i;
      }
      const auto coset = evaluate_graph(f.ctx, tree, f.d);
      // A product of two columns could reach degree 14 on the coset, while interpolating 8 rows
      // gives degree 7 at most, so the two sides would then differ.
      EXPECT_EQ(coset, f.d.coeff_to_extended_form(f.d.lagrange_to_coeff_form(rows)));
      // Nothing is folded: (0 * theta + e0) * theta + e1, the zero node kept.
      ASSERT_EQ(tree.kind(), E::Kind::SumNode);
      // The walk goes down the left side: the outer sum adds e1 to inner * theta, and inner adds
      // e0 to 0 * theta. Dropping the zero start would keep the values but change this shape.
      ASSERT_EQ(tree.left().kind(), E::Kind::ProductNode);
      EXPECT_EQ(tree.left().right().scalar(), theta);
      const E& inner = tree.left().left();
      ASSERT_EQ(inner.kind(), E::Kind::SumNode);
      ASSERT_EQ(inner.left().kind(), E::Kind::ProductNode);
      EXPECT_EQ(inner.left().left().kind(), E::Kind::ConstantNode);
      EXPECT_EQ(inner.left().left().scalar(), fp(0));
    });
  }
  // One expression compresses to itself; none to zero.
  auto [one_tree, one_rows] = lookup_compress(std::span(exprs).first(1), f.rows, f.views(), f.d, theta);
  // The single step is 0 * theta + e0, so theta has no effect on the result.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(one_rows[i], f.advice[0][i] + fp(3) * f.fixed[1][(i + 1) % 8]);
  EXPECT_EQ(lookup_compress({}, f.rows, f.views(), f.d, theta).second, f.d.lagrange_form_from_values(std::vector<Fp>(8, fp(0))));
  const std::vector<Expression> with_selector{Expression::selector({0, false})};
  EXPECT_PANIC((void)lookup_compress(with_selector, f.rows, f.views(), f.d, theta),
               "virtual selectors are removed during optimization");
  // The fixture has advice columns 0 and 1, so column 5 is past the end of the views.
  const std::vector<Expression> out_of_range{q(ColumnType::Advice, 5, 0)};
  EXPECT_PANIC((void)lookup_compress(out_of_range, f.rows, f.views(), f.d, theta), "index out of bounds");
}

TEST(PolyExpr, LagrangeBasisRotatesByRowsAndLinearIsOmegaPowers) {
  const EvaluationDomain d(3, 3);
  PolyEvaluator<LagrangeCoeff> rows;
  const std::vector<Fp> a = rand_fps(8);
  const PolyHandle la = store_polynomial(rows, d.lagrange_form_from_values(a));
  for (int threads : {1, 4, 6}) {
    ThreadPool pool(threads);
    pool.install([&] {
      const auto next = evaluate_graph(rows, E::leaf(la.index, 1), d);
      const auto prev = evaluate_graph(rows, E::leaf(la.index, -1), d);
      const auto lin = evaluate_graph(rows, E::linear(fp(1)), d);
      Fp w = fp(1);
      for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(next[i], a[(i + 1) % 8]);
        EXPECT_EQ(prev[i], a[(i + 7) % 8]);
        // The linear leaf with scalar 1 holds omega^i at row i, so row 5 must hold omega^5
        // whichever thread computes it.
        EXPECT_EQ(lin[i], w);
        w *= d.omega();
      }
    });
  }
  // A new rotation replaces the old one instead of adding to it: 3 followed by -1 gives -1, not 2.
  EXPECT_EQ(rotated(rotated(la, 3), -1), (PolyHandle{la.index, -1}));
  // A rotation beyond the vector, a handle beyond the registry and an empty registry are broken invariants.
  EXPECT_PANIC((void)evaluate_graph(rows, E::leaf(la.index, 9), d), "mid <= self.len()");
  EXPECT_PANIC((void)evaluate_graph(rows, E::leaf(la.index + 1, 0), d), "index out of bounds");
  // Even a constant, which reads no polynomial, needs a non-empty registry to be evaluated.
  EXPECT_PANIC((void)evaluate_graph(PolyEvaluator<LagrangeCoeff>{}, E::constant(fp(1)), d), "index out of bounds");
}

// The chunk size is the length divided by four times the thread count, rounded up, and the count
// is the length divided by that size, rounded up. For 6 threads and 4096 rows, 4096 / 24 gives
// 171; 23 full chunks cover 3933 rows and leave 163. With fewer rows than planned chunks the size
// stays at 1 and the count drops to the length.
TEST(PolyExpr, ChunkPlanCutsFourChunksPerThreadRoundedUp) {
  struct Case {
    int threads;
    std::size_t length, chunk_size, chunk_count;
  };
  const Case cases[] = {
      {6, 4096, 171, 24},  // the last chunk holds 163 rows
      {8, 4096, 128, 32},
      {4, 8, 1, 8},
      {1, 3, 1, 3},
  };
  for (const Case& c : cases) {
    ThreadPool pool(c.threads);
    pool.install([&] {
      // The plan takes just a length and finds the thread count from the pool it runs in, so it
      // has to be called inside install.
      const ChunkPlan plan = chunk_plan(c.length);
      EXPECT_EQ(plan.chunk_size, c.chunk_size) << c.threads << " threads, length " << c.length;
      EXPECT_EQ(plan.chunk_count, c.chunk_count) << c.threads << " threads, length " << c.length;
    });
  }
}

TEST(LookupCommit, TwoLookupsWriteAndRegisterInOrder) {
  LookupFixture f;
  LookupArgument l1, l2;
  l1.input_expressions.push_back(q(ColumnType::Advice, 0, 0));
  l1.table_expressions.push_back(q(ColumnType::Fixed, 0, 0));
  l2.input_expressions.push_back(q(ColumnType::Advice, 1, 0));
  l2.table_expressions.push_back(q(ColumnType::Fixed, 1, 0));
  // A stand-in permutation: keeps both columns as they are.
  const PermuteLookupPair keep = [](const auto& in, const auto& tb)
      -> platform::Result<std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError> {
    return std::pair{in, tb};
  };
  // Both generators share a seed: rng is consumed by the commitments, while replay lets the test
  // predict the blinds. They stay in step as long as each lookup draws its input blind first and
  // its table blind second.
  std::mt19937 rng(5), replay(5);
  TranscriptWriter t;
  const std::size_t before = f.ctx.polys.size();
  auto r1 = commit_permuted_lookup(l1, f.params, f.d, fp(2), f.rows, f.views(), f.ctx, keep, rng, t);
  auto r2 = commit_permuted_lookup(l2, f.params, f.d, fp(2), f.rows, f.views(), f.ctx, keep, rng, t);
  ASSERT_TRUE(r1.ok());
  ASSERT_TRUE(r2.ok());
  // The fixture has already registered four polynomials, so the first lookup gets handles 4 and 5
  // and the second 6 and 7.
  EXPECT_EQ(r1.value().permuted_input_leaf, (PolyHandle{before, 0}));
  EXPECT_EQ(r1.value().permuted_table_leaf, (PolyHandle{before + 1, 0}));
  EXPECT_EQ(r2.value().permuted_input_leaf, (PolyHandle{before + 2, 0}));
  EXPECT_EQ(r2.value().permuted_table_leaf, (PolyHandle{before + 3, 0}));
  ASSERT_EQ(t.proof().size(), 128u);
  std::size_t off = 0;
  for (const auto* r : {&r1.value(), &r2.value()}) {
    const Fp bi = marso_curves::random_field_element<Fp>(replay);
    const Fp bt = marso_curves::random_field_element<Fp>(replay);
    EXPECT_EQ(r->permuted_input_blind, bi);
    EXPECT_EQ(r->permuted_table_blind, bt);
    for (const auto& [vals, blind] : {std::pair{&r->permuted_input, bi}, std::pair{&r->permuted_table, bt}}) {
      // Recomputes the commitment from the returned rows and the predicted blind. This ties the
      // transcript bytes to the columns handed back, input before table.
      const auto enc = marso_curves::sorna_point_to_affine(params_commit_lagrange(f.params, vals->values, blind)).to_bytes();
      EXPECT_TRUE(std::equal(enc.begin(), enc.end(), t.proof().begin() + static_cast<std::ptrdiff_t>(off)));
      off += 32;
    }
  }
  // A failing permutation: its error, nothing written, nothing registered.
  const PermuteLookupPair fail = [](const auto&, const auto&)
      -> platform::Result<std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError> {
    return platform::err(PlonkError::of(PlonkError::Kind::ConstraintSystemFailure));
  };
  const std::size_t polys = f.ctx.polys.size();
  // The permutation has to run before the first write and the first registration, otherwise a
  // refused lookup would leave traces in the transcript or the evaluator.
  auto bad = commit_permuted_lookup(l1, f.params, f.d, fp(2), f.rows, f.views(), f.ctx, fail, rng, t);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, PlonkError::Kind::ConstraintSystemFailure);
  EXPECT_EQ(t.proof().size(), 128u);
  EXPECT_EQ(f.ctx.polys.size(), polys);
}

TEST(LookupCommit, ListStopsAtTheFirstFailingLookup) {
  LookupFixture f;
  LookupArgument l1, l2, l3;
  l1.input_expressions.push_back(q(ColumnType::Advice, 0, 0));
  l1.table_expressions.push_back(q(ColumnType::Fixed, 0, 0));
  l2.input_expressions.push_back(q(ColumnType::Advice, 1, 0));
  l2.table_expressions.push_back(q(ColumnType::Fixed, 1, 0));
  // The third lookup repeats the first, so its content gives no reason to refuse it; the call
  // counter alone decides.
  l3 = l1;
  // Keeps the columns of the first lookup and refuses every later one.
  int calls = 0;
  const PermuteLookupPair first_only = [&calls](const auto& in, const auto& tb)
      -> platform::Result<std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError> {
    if (++calls > 1) return platform::err(PlonkError::of(PlonkError::Kind::ConstraintSystemFailure));
    return std::pair{in, tb};
  };
  std::mt19937 rng(5);
  TranscriptWriter t;
  const std::size_t before = f.ctx.polys.size();
  const std::vector<LookupArgument> lookups{l1, l2, l3};
  auto r = commit_permuted_lookups(std::span<const LookupArgument>(lookups), f.params, f.d, fp(2), f.rows, f.views(),
                                   f.ctx, first_only, rng, t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PlonkError::Kind::ConstraintSystemFailure);
  EXPECT_EQ(calls, 2);  // the third lookup is never started
  // Work done before the failure is not undone: the two commitments of the first lookup stay in
  // the transcript and its two polynomials stay registered. A caller that gets an error must not
  // treat either object as untouched.
  EXPECT_EQ(t.proof().size(), 64u);
  EXPECT_EQ(f.ctx.polys.size(), before + 2);

  // All succeed: one result per lookup, in order.
  std::mt19937 rng2(5);
  // The transcript and generator are new, but f.ctx still carries the two polynomials of the
  // failed run.
  TranscriptWriter t2;
  const PermuteLookupPair keep = [](const auto& in, const auto& tb)
      -> platform::Result<std::pair<Polynomial<Fp, LagrangeCoeff>, Polynomial<Fp, LagrangeCoeff>>, PlonkError> {
    return std::pair{in, tb};
  };
  auto ok = commit_permuted_lookups(std::span<const LookupArgument>(lookups), f.params, f.d, fp(2), f.rows, f.views(),
                                    f.ctx, keep, rng2, t2);
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.value().size(), 3u);
  // Three lookups with two 32-byte commitments each.
  EXPECT_EQ(t2.proof().size(), 192u);
}
