/*
 * Runs the permutation argument stage by stage on a circuit of 16 rows, with witnesses that keep
 * or break a copy. permutation_commit_grand_products writes the commitments and returns the
 * running products; permutation_quotient_terms consumes these and returns the openings along with
 * the terms, and the openings then feed the evaluations and the opening queries. Both stages need
 * the same beta, gamma and evaluator context. The checks read polynomials at single rows, replay
 * the random draws, and recompute each quotient term at a point outside the coset.
 */
#include <random>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/permutation_prover.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

using St = platform::Status<PlonkError>;

// Three advice columns under one multiplication gate (degree 3: one column per set, three sets),
// or with a raised minimum degree of 5 (one set of three), and copies a0 = b1 = c2, a3 = c0.
ConstraintSystem configured(std::optional<std::size_t> min_degree) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column(), b = cs.new_advice_column(), c = cs.new_advice_column();
  for (const Column& col : {a, b, c}) cs.enable_copy_constraints(col);
  const Selector s = cs.new_selector();
  // A set holds as many columns as the degree less two: degree 3 gives one column per set and so
  // three sets, degree 5 puts all three columns into one.
  cs.minimum_degree = min_degree;
  add_gate(cs, "mul", [&](GateCells& r) {
    Expression q = r.use_selector(s);
    return SelectedConstraints{std::move(q), {r.query_cell(a, 0) * r.query_cell(b, 0) - r.query_cell(c, 0)}};
  });
  return cs;
}
// Runs once for each key, and must record the same copies both times so that the proving key
// matches the verifying key. The cycles are {a0, b1, c2} and {a3, c0}.
St copies(Assignment& as, std::vector<Column>) {
  const Column a = advice_column(0), b = advice_column(1), c = advice_column(2);
  BRELM_TRY_VOID(as.record_copy(a, 0, b, 1));
  BRELM_TRY_VOID(as.record_copy(b, 1, c, 2));
  return as.record_copy(a, 3, c, 0);
}

struct Fixture {
  CommitmentParams params = new_commitment_params(4);
  ProvingKey pk;
  std::vector<Polynomial<Fp, LagrangeCoeff>> advice;
};
Fixture setup(std::optional<std::size_t> min_degree, bool satisfied) {
  CommitmentParams params = new_commitment_params(4);
  auto vk = generate_verifying_key_with(params, configured(min_degree), copies);
  auto pk = generate_proving_key_with(params, std::move(vk).value(), configured(min_degree), copies);
  std::mt19937_64 rng(3);
  std::vector<Polynomial<Fp, LagrangeCoeff>> advice(3);
  // The columns are random apart from the copied cells and do not follow the multiplication gate.
  // That does no harm here, since the permutation terms do not involve the gate.
  for (auto& p : advice) p.values = vird2_test::rand_fps(16);
  // The first cycle, a0 = b1 = c2 = 7, holds in both variants. The second is a3 = c0 = 9 when
  // satisfied; otherwise a3 is 10 and c0 is set back to 9, so exactly one copy is broken.
  advice[0].values[0] = advice[1].values[1] = advice[2].values[2] = fp(7);
  advice[0].values[3] = advice[2].values[0] = fp(satisfied ? 9 : 10);
  if (!satisfied) advice[2].values[0] = fp(9);
  return {std::move(params), std::move(pk).value(), std::move(advice)};
}

// Step 1 over the fixture's advice and fixed columns, drawing from a generator seeded with `seed`.
platform::Result<PermutationProducts, PlonkError> grand_products(const Fixture& s, const Fp& beta, const Fp& gamma,
                                                                 PolyEvaluator<ExtendedLagrangeCoeff>& ctx,
                                                                 std::uint64_t seed, TranscriptWriter& w) {
  // A fresh generator per call makes the blinding depend on the seed alone.
  std::mt19937_64 rng(seed);
  return permutation_commit_grand_products(s.params, s.pk, s.pk.vk.cs.permutation,
                                           s.pk.permutation.permutation_values,
                                           ColumnValues{s.advice, s.pk.fixed_column_values, {}}, beta, gamma, ctx,
                                           rng, w);
}

// The products are kept as coefficients, so the value on row r is the polynomial evaluated at
// omega^r.
Fp at_row(const Polynomial<Fp, Coeff>& z, const EvaluationDomain& d, std::size_t r) {
  return evaluate_coeffs_at(z.values, d.omega().pow_u64_vartime(r));
}

// The conversion returns room for a whole quotient, n times the quotient degree. The leaves read
// here come from polynomials of degree below n, so the part cut off holds just zeros.
std::vector<Fp> coeffs_of(const EvaluationDomain& d, const Polynomial<Fp, ExtendedLagrangeCoeff>& p) {
  std::vector<Fp> c = d.extended_to_coeff_form(p);
  c.resize(static_cast<std::size_t>(d.n()));
  return c;
}

}  // namespace

TEST(PermutationProver, RunningProductsChainAndCloseOnASatisfiedWitness) {
  struct Case {
    std::optional<std::size_t> min_degree;
    std::size_t sets;
  };
  for (const Case& c : {Case{std::nullopt, 3}, Case{5, 1}}) {
    for (bool satisfied : {true, false}) {
      SCOPED_TRACE(std::to_string(c.sets) + " sets, satisfied " + std::to_string(satisfied));
      const Fixture s = setup(c.min_degree, satisfied);
      const EvaluationDomain& d = s.pk.vk.domain;
      PolyEvaluator<ExtendedLagrangeCoeff> ctx;
      std::mt19937_64 rng(11);
      TranscriptWriter w;
      auto products = permutation_commit_grand_products(
          s.params, s.pk, s.pk.vk.cs.permutation, s.pk.permutation.permutation_values,
          ColumnValues{s.advice, s.pk.fixed_column_values, {}}, fp(21), fp(34), ctx, rng, w);
      ASSERT_TRUE(products.ok());
      const auto& sets = products.value().sets;
      ASSERT_EQ(sets.size(), c.sets);
      // The proof grows by one 32-byte commitment per set and by nothing else at this stage.
      EXPECT_EQ(w.proof().size(), 32u * c.sets);
      // With b blinding rows, u = 15 - b is the row where a finished product is read, and rows u +
      // 1 to 15 are exactly the b blinding rows.
      const std::size_t u = 16 - blinding_count(s.pk.vk.cs) - 1;
      EXPECT_EQ(at_row(sets[0].poly, d, 0), fp(1));
      // Each set goes on from the value its predecessor reached at row u, so the last set ends
      // with the product over all columns. That is one when the copied cells agree, which the next
      // check relies on.
      for (std::size_t k = 1; k < sets.size(); ++k) EXPECT_EQ(at_row(sets[k].poly, d, 0), at_row(sets[k - 1].poly, d, u));
      EXPECT_EQ(at_row(sets.back().poly, d, u) == fp(1), satisfied);
      // Each set drew b + 1 scalars: the blinding rows, then its blind.
      std::mt19937_64 replay(11);
      // The replay starts from the seed given to rng, so this pins the order of the draws: the
      // sets in turn, their rows upwards, the blind last. Reordering draws in the prover breaks
      // it.
      for (const auto& set : sets) {
        for (std::size_t r = u + 1; r < 16; ++r)
          EXPECT_EQ(at_row(set.poly, d, r), marso_curves::random_field_element<Fp>(replay));
        EXPECT_EQ(set.blind, marso_curves::random_field_element<Fp>(replay));
      }
    }
  }
}

// A zero denominator is no error: its inverse stays zero and the running product is zero from the
// next row on, so the chained sets after it start at zero as well.
TEST(PermutationProver, AZeroDenominatorZeroesTheRunningProductFromTheNextRow) {
  Fixture s = setup(std::nullopt, true);
  const EvaluationDomain& d = s.pk.vk.domain;
  const Fp beta = fp(21), gamma = fp(34);
  // At degree 3 each set has one column, so a zero placed in advice column 0 lands in set 0, and
  // the later sets can meet it just through the chaining.
  ASSERT_EQ(s.pk.vk.cs.permutation.columns[0], advice_column(0));
  const std::size_t row = 4;
  // The denominator of a cell is value + beta * label + gamma; this value makes it zero. Row 4 of
  // the column takes part in no copy, so no copy is broken by the change.
  s.advice[0].values[row] = -(beta * s.pk.permutation.permutation_values[0].values[row] + gamma);
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  TranscriptWriter w;
  auto products = grand_products(s, beta, gamma, ctx, 5, w);
  ASSERT_TRUE(products.ok());
  const auto& sets = products.value().sets;
  ASSERT_EQ(sets.size(), 3u);
  const std::size_t u = 16 - blinding_count(s.pk.vk.cs) - 1;
  // The product at row r covers the rows before r, so row 4 is still nonzero and the zero factor
  // first shows at row 5.
  EXPECT_NE(at_row(sets[0].poly, d, row), fp(0));
  for (std::size_t r = row + 1; r <= u; ++r) EXPECT_EQ(at_row(sets[0].poly, d, r), fp(0)) << "row " << r;
  for (std::size_t k = 1; k < sets.size(); ++k)
    for (std::size_t r = 0; r <= u; ++r) EXPECT_EQ(at_row(sets[k].poly, d, r), fp(0)) << "set " << k << " row " << r;
}

TEST(PermutationProver, QuotientTermsVanishOnTheRowsOfASatisfiedWitness) {
  for (std::optional<std::size_t> min_degree : {std::optional<std::size_t>{}, std::optional<std::size_t>{5}})
  for (bool satisfied : {true, false}) {
    SCOPED_TRACE("satisfied " + std::to_string(satisfied));
    const Fixture s = setup(min_degree, satisfied);
    const EvaluationDomain& d = s.pk.vk.domain;
    const Fp beta = fp(21), gamma = fp(34);
    PolyEvaluator<ExtendedLagrangeCoeff> ctx;
    TranscriptWriter w;
    auto products = grand_products(s, beta, gamma, ctx, 11, w);
    ASSERT_TRUE(products.ok());
    std::vector<PolyHandle> adv, sig;
    for (const auto& a : s.advice)
      adv.push_back(store_polynomial(ctx, d.coeff_to_extended_form(d.lagrange_to_coeff_form(a))));
    // Handles are indices into ctx.polys, so the columns, labels and selectors must go into the
    // same context the products were committed with, and the terms must be evaluated there too.
    for (const auto& c : s.pk.permutation.permutation_cosets) sig.push_back(store_polynomial(ctx, c));
    const PolyHandle l0 = store_polynomial(ctx, s.pk.first_row_selector);
    const PolyHandle lb = store_polynomial(ctx, s.pk.blinding_rows_selector);
    const PolyHandle ll = store_polynomial(ctx, s.pk.last_row_selector);
    // Read before the products are moved into the next call.
    const std::size_t S = products.value().sets.size();
    auto [openings, terms] = permutation_quotient_terms(std::move(products).value(), s.pk, s.pk.vk.cs.permutation,
                                                        ColumnLeaves{adv, {}, {}}, sig, l0, lb, ll, beta, gamma);
    // Two boundary terms, S - 1 terms that chain neighbouring sets and S product rules: 7 terms
    // for three sets, 3 for one.
    ASSERT_EQ(terms.size(), S == 0 ? 0 : 2 + (S - 1) + S);
    // A term vanishes on every row exactly when dividing it by X^n - 1 leaves a polynomial h with
    // term(x) = h(x) (x^n - 1) at a point off the coset.
    const Fp x = fp(123457);
    // Failures are counted rather than asserted, because a broken witness must produce at least
    // one.
    std::size_t failing = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto ext = evaluate_graph(ctx, terms[t], d);
      const std::vector<Fp> h = d.extended_to_coeff_form(d.divide_by_vanishing(ext));
      const Fp lhs = evaluate_coeffs_at(h, x) * (x.pow_u64_vartime(16) - fp(1));
      // The term's value at x, walking its graph over the leaves' coefficient forms.
      auto leaf_at = [&](PolyHandle l, Rotation r) {
        // A leaf with rotation r stands for the polynomial at x * omega^r, so the point is rotated
        // and not the coefficients.
        return evaluate_coeffs_at(coeffs_of(d, ctx.polys[l.index]), rotate_point(d, x, r));
      };
      // Held in a std::function so that the lambda can call itself by name.
      std::function<Fp(const PolyExpr&)> at = [&](const PolyExpr& e) -> Fp {
        switch (e.kind()) {
          case PolyExpr::Kind::LeafNode:
            return leaf_at(e.leaf_value(), e.leaf_value().rotation);
          case PolyExpr::Kind::ConstantNode:
            return e.scalar();
          case PolyExpr::Kind::LinearNode:
            return e.scalar() * x;
          case PolyExpr::Kind::SumNode:
            return at(e.left()) + at(e.right());
          case PolyExpr::Kind::ProductNode:
            return at(e.left()) * at(e.right());
          case PolyExpr::Kind::ScaledNode:
            return at(e.left()) * e.scalar();
          case PolyExpr::Kind::PowerSumNode:
            break;
        }
        // Reached for a power sum, which these terms are not expected to contain. ADD_FAILURE
        // records the failure without returning, so a value is still needed after it.
        ADD_FAILURE() << "unexpected node";
        return fp(0);
      };
      if (at(terms[t]) != lhs) ++failing;
    }
    // A broken copy shows in the last-set term or a product-rule term.
    EXPECT_EQ(failing == 0, satisfied);
    // Evaluations and queries: 3S - 1 scalars; (x, x omega) per set, then x_last from S - 2 down.
    TranscriptWriter e;
    // Three sets give 8 scalars and one set gives 2: the last set has no value at x_last, as no
    // later set starts from it.
    permutation_evaluate_at_x(openings, s.pk, x, e);
    EXPECT_EQ(e.proof().size(), 32u * (3 * S - 1));
    // The queries point at polynomials inside openings, so openings must outlive them.
    const auto q = permutation_opening_queries(openings, s.pk, x);
    ASSERT_EQ(q.size(), 3 * S - 1);
    // Row u is 16 - b - 1 and omega^16 is one, so moving to row u is a rotation by -(b + 1).
    const Fp x_last = rotate_point(d, x, -static_cast<Rotation>(blinding_count(s.pk.vk.cs) + 1));
    EXPECT_EQ(x_last, x * d.omega_inv().pow_u64_vartime(blinding_count(s.pk.vk.cs) + 1));
    for (std::size_t k = 0; k < S; ++k) {
      EXPECT_EQ(q[2 * k].point, x);
      EXPECT_EQ(q[2 * k + 1].point, x * d.omega());
      EXPECT_EQ(q[2 * k].commitment.poly, &openings.sets[k].first);
    }
    // For S = 3, q[6] belongs to set 1 and q[7] to set 0. Writing the bound as k + 1 < S avoids
    // the wrap that S - 1 would give for zero sets.
    for (std::size_t k = 0; k + 1 < S; ++k) {
      EXPECT_EQ(q[2 * S + k].point, x_last);
      EXPECT_EQ(q[2 * S + k].commitment.poly, &openings.sets[S - 2 - k].first);
    }
  }
}

TEST(PermutationProver, KeyEvaluationsAndLinearNodes) {
  const Fixture s = setup(std::nullopt, true);
  const EvaluationDomain& d = s.pk.vk.domain;
  TranscriptWriter w;
  permutation_key_evaluate_at_x(s.pk.permutation.permutation_coefficients, fp(5), w);
  EXPECT_EQ(w.proof().size(), 32u * 3);
  const auto q = permutation_key_opening_queries(s.pk.permutation.permutation_coefficients, fp(5));
  ASSERT_EQ(q.size(), 3u);
  // Key generation commits to the label columns with blind one, so their openings must use the
  // same blind.
  for (const auto& e : q) EXPECT_EQ(e.commitment.blind, fp(1));
  // The linear node is the polynomial X on the extended coset.
  std::vector<Fp> x_poly(16, fp(0));
  x_poly[1] = fp(1);
  PolyEvaluator<ExtendedLagrangeCoeff> one;
  (void)store_polynomial(one, d.zero_extended_form());
  EXPECT_EQ(evaluate_graph(one, PolyExpr::linear(fp(3)), d),
            scale_poly(d.coeff_to_extended_form(Polynomial<Fp, Coeff>{x_poly}), fp(3)));
}

TEST(PermutationProver, RefusesADegreeBelowThree) {
  Fixture s = setup(std::nullopt, true);
  // The gate itself has degree 3, so the degree is lowered by hand after the keys are built. With
  // degree less two columns per set, 2 would leave none.
  s.pk.vk.cs_degree = 2;
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  std::mt19937_64 rng(1);
  TranscriptWriter w;
  EXPECT_PANIC((void)permutation_commit_grand_products(s.params, s.pk, s.pk.vk.cs.permutation,
                                                       s.pk.permutation.permutation_values,
                                                       ColumnValues{s.advice, {}, {}}, fp(1), fp(2), ctx, rng, w),
               "assertion failed: pk.vk.cs_degree >= 3");
  // The refusal comes before any commitment is written.
  EXPECT_TRUE(w.proof().empty());
}
