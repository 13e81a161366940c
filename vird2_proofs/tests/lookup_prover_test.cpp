/*
 * Checks the prover side of the lookup argument over 16 rows. The first test permutes input and
 * table columns with a counting draw function, which exposes both the arrangement and the draw
 * order. The second carries a permuted pair through the grand product commitment, then compares
 * its evaluations and opening queries with directly computed ones.
 */
#include <random>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/lookup_prover.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

const EvaluationDomain& domain16() {
  static const EvaluationDomain d(3, 4);
  return d;
}
// n = 16 values: the given usable rows, then rows that must be ignored.
Polynomial<Fp, LagrangeCoeff> column(std::vector<std::uint64_t> usable) {
  // Rows past the usable ones get 1000 plus their index, such as 1006 in row 6. The test data has
  // no such values, so reading these rows by mistake would show.
  std::vector<Fp> v;
  for (auto x : usable) v.push_back(fp(x));
  while (v.size() < 16) v.push_back(fp(1000 + v.size()));
  return {std::move(v)};
}
std::vector<Fp> fps(std::vector<std::uint64_t> xs) {
  std::vector<Fp> v;
  for (auto x : xs) v.push_back(fp(x));
  return v;
}
// Draw number i gives 5000 + i, so an output value tells which draw made it.
Fp counter_draw_value(std::uint64_t i) { return fp(5000 + i); }

}  // namespace

TEST(LookupProver, PermutedColumns) {
  struct Case {
    std::vector<std::uint64_t> input, table, a, s;
  };
  const Case cases[] = {
      {{3, 1, 3, 2, 1, 3}, {4, 6, 1, 5, 3, 2}, {1, 1, 2, 3, 3, 3}, {1, 6, 2, 3, 5, 4}},
      {{3, 1, 3, 2, 1, 3}, {2, 3, 5, 1, 6, 4}, {1, 1, 2, 3, 3, 3}, {1, 6, 2, 3, 5, 4}},  // table order is irrelevant
      {{5, 5, 5, 5}, {1, 2, 3, 5}, {5, 5, 5, 5}, {5, 3, 2, 1}},
      {{7, 7, 7, 7, 7, 7}, {9, 7, 7, 8, 1, 2}, {7, 7, 7, 7, 7, 7}, {7, 9, 8, 7, 2, 1}},  // copies are leftovers
  };
  // a is the sorted input. Where a value first appears, s holds the same value; the unused table
  // entries fill the repeated rows from the largest down. In the first case the leftovers 4, 5, 6
  // land in rows 1, 4 and 5 as 6, 5, 4.
  for (const Case& c : cases) {
    const std::size_t u = c.input.size(), blinding = 16 - u - 1;
    std::uint64_t draws = 0;
    auto r = lookup_permute_columns(domain16(), blinding, column(c.input), column(c.table),
                                    [&] { return counter_draw_value(draws++); });
    ASSERT_TRUE(r.ok());
    const auto& [a, s] = r.value();
    EXPECT_EQ(std::vector<Fp>(a.values.begin(), a.values.begin() + u), fps(c.a));
    EXPECT_EQ(std::vector<Fp>(s.values.begin(), s.values.begin() + u), fps(c.s));
    // bf + 1 random rows each, all of a' first.
    for (std::size_t i = 0; i <= blinding; ++i) {
      // With 6 usable rows, rows 6 to 15 of a take draws 0 to 9, and those of s take 10 to 19.
      EXPECT_EQ(a.values[u + i], counter_draw_value(i));
      EXPECT_EQ(s.values[u + i], counter_draw_value(blinding + 1 + i));
    }
  }
  // Canonical order: 2 before p - 1.
  const Fp top = fp(0) - fp(1);
  // After the edits the input is p - 1, 2, 1, 1 and the table 1, 1, p - 1, 2, so the sorted input
  // must be 1, 1, 2, p - 1.
  Polynomial<Fp, LagrangeCoeff> in = column({1, 1, 1, 1}), tb = column({1, 1, 1, 1});
  in.values[0] = top;
  in.values[1] = fp(2);
  tb.values[2] = top;
  tb.values[3] = fp(2);
  auto r = lookup_permute_columns(domain16(), 11, in, tb, [] { return fp(0); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().first.values[0], fp(1));
  EXPECT_EQ(r.value().first.values[2], fp(2));
  EXPECT_EQ(r.value().first.values[3], top);

  // An input missing from the usable table rows (present only at row u) fails, drawing nothing.
  std::uint64_t draws = 0;
  Polynomial<Fp, LagrangeCoeff> table = column({1, 2, 3, 4});
  // u is 16 - 11 - 1 = 4, so this 9 sits in the first row the lookup may not use.
  table.values[4] = fp(9);
  auto missing = lookup_permute_columns(domain16(), 11, column({1, 9, 2, 3}), table, [&] {
    ++draws;
    return fp(0);
  });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, PlonkError::Kind::ConstraintSystemFailure);
  EXPECT_EQ(draws, 0u);
}

TEST(LookupProver, GrandProductClosesAndEvaluationsFollowTheFixedOrder) {
  const EvaluationDomain& d = domain16();
  const CommitmentParams params = new_commitment_params(4);
  const std::size_t blinding = 5, u = 16 - blinding - 1;
  std::mt19937_64 rng(4);
  PermutedLookup p{column({3, 1, 3, 2, 1, 3, 2, 2, 1, 1}), column({4, 6, 1, 5, 3, 2, 7, 8, 9, 10}),
                   PolyExpr::constant(fp(0)), PolyExpr::constant(fp(0)), {}, {}, {}, {}, {}, {}, fp(0), fp(0)};
  auto perm = lookup_permuter(d, blinding, rng)(p.compressed_input, p.compressed_table);
  ASSERT_TRUE(perm.ok());
  std::tie(p.permuted_input, p.permuted_table) = std::move(perm).value();
  p.permuted_input_poly = d.lagrange_to_coeff_form(p.permuted_input);
  p.permuted_table_poly = d.lagrange_to_coeff_form(p.permuted_table);
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  TranscriptWriter w;
  // Copied after the permutation took its own draws, so the replay starts at the commitment's
  // first draw.
  const std::mt19937_64 before = rng;
  auto committed = lookup_commit_grand_product(std::move(p), params, d, blinding, fp(17), fp(29), ctx, rng, w);
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(w.proof().size(), 32u);
  ASSERT_EQ(ctx.polys.size(), 1u);
  const auto& z = committed.value().product_poly.values;
  const auto at = [&](std::size_t r) { return evaluate_coeffs_at(z, d.omega().pow_u64_vartime(r)); };
  EXPECT_EQ(at(0), fp(1));
  EXPECT_EQ(at(u), fp(1));  // the permuted columns rearrange the compressed ones
  // Fixes the draw order: rows 11 to 15 first, then the blind of the commitment.
  std::mt19937_64 replay = before;
  for (std::size_t r = 16 - blinding; r < 16; ++r) EXPECT_EQ(at(r), marso_curves::random_field_element<Fp>(replay));
  EXPECT_EQ(committed.value().product_blind, marso_curves::random_field_element<Fp>(replay));

  const LookupConstructed l{committed.value().permuted.permuted_input_poly, fp(2),
                            committed.value().permuted.permuted_table_poly, fp(3),
                            committed.value().product_poly,                fp(4)};
  const Fp x = fp(77);
  TranscriptWriter e;
  lookup_evaluate_at_x(l, d, x, e);
  TranscriptReader r(e.proof());
  const Fp want[] = {evaluate_coeffs_at(l.product_poly.values, x),
                     evaluate_coeffs_at(l.product_poly.values, x * d.omega()),
                     evaluate_coeffs_at(l.permuted_input_poly.values, x),
                     evaluate_coeffs_at(l.permuted_input_poly.values, x * d.omega_inv()),
                     evaluate_coeffs_at(l.permuted_table_poly.values, x)};
  for (const Fp& v : want) EXPECT_EQ(r.read_scalar().value(), v);
  EXPECT_EQ(r.remaining(), 0u);
  // Queries are ordered differently from the written evaluations: the three at x first, then the
  // input one row back and the product one row ahead.
  const auto q = lookup_opening_queries(l, d, x);
  ASSERT_EQ(q.size(), 5u);
  const Polynomial<Fp, Coeff>* polys[] = {&l.product_poly, &l.permuted_input_poly, &l.permuted_table_poly,
                                          &l.permuted_input_poly, &l.product_poly};
  const Fp points[] = {x, x, x, x * d.omega_inv(), x * d.omega()};
  for (std::size_t i = 0; i < 5; ++i) {
    // Addresses are compared, so queries must refer to the polynomials inside l, which has to
    // outlive them.
    EXPECT_EQ(q[i].commitment.poly, polys[i]);
    EXPECT_EQ(q[i].point, points[i]);
  }
  EXPECT_EQ(q[0].commitment.blind, fp(4));
}
