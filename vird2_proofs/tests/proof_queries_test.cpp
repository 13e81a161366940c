/*
 * Checks two orders that a proof depends on: the list of polynomials to be opened, and the stream
 * of expressions that goes into the quotient. Both tests use one small constraint system, whose
 * query order follows the order in which its gate asks for cells. The opening test makes real keys
 * but fills the polynomials with random coefficients and compares entries by address, point and
 * blind, so no valid witness is needed. The stream test uses distinct constants as markers of
 * position.
 */
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/proof_queries.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {
ConstraintSystem configured() {
  ConstraintSystem cs;
  const Column a0 = cs.new_advice_column(), a1 = cs.new_advice_column();
  const Column f = cs.new_fixed_column();
  const Column i = cs.new_instance_column();
  // Just a0 takes part in copies, which is why the key holds one permutation polynomial and the
  // opening list has one entry for it.
  cs.enable_copy_constraints(a0);
  add_gate(cs, "g", [&](GateCells& r) {
    // Queried one by one: the order of first use is the query order.
    Expression x0 = r.query_cell(a0, 0);
    Expression x1 = r.query_cell(a0, 1);
    Expression y = r.query_cell(a1, -1);
    Expression fx = r.query_cell(f, 0);
    Expression ix = r.query_cell(i, 0);
    return std::vector<Constraint>{x0 * x1 - y + fx + ix};
  });
  return cs;
}
// Assigns no cell and reports success, which is enough for key generation here.
platform::Status<PlonkError> nothing(Assignment&, std::vector<Column>) { return {}; }
}  // namespace

TEST(ProofQueries, EvaluationsAndTheOpeningListOrder) {
  // The parameter 4 gives 2^4 = 16 rows, matching the 16 random coefficients used for each
  // polynomial below.
  const CommitmentParams params = new_commitment_params(4);
  auto vk = generate_verifying_key_with(params, configured(), nothing);
  auto pk_r = generate_proving_key_with(params, std::move(vk).value(), configured(), nothing);
  const ProvingKey& pk = pk_r.value();
  const EvaluationDomain& d = pk.vk.domain;
  const Fp x = fp(1234);

  // Two circuits' polynomials.
  std::vector<Polynomial<Fp, Coeff>> adv[2], inst[2];
  std::vector<Fp> blinds[2];
  for (int c = 0; c < 2; ++c) {
    for (int j = 0; j < 2; ++j) adv[c].push_back({vird2_test::rand_fps(16)});
    inst[c].push_back({vird2_test::rand_fps(16)});
    // Circuit 0 gets 10 and 11 and circuit 1 gets 12 and 13, so a blind taken from the wrong
    // column or circuit is noticed.
    blinds[c] = {fp(10 + 2 * c), fp(11 + 2 * c)};
  }
  const auto values = evaluate_queries(pk.vk.cs.advice_queries, adv[0], d, x);
  ASSERT_EQ(pk.vk.cs.advice_queries.size(), 3u);
  // There is one value per query, not per column: column 0 appears twice, at x and x * omega, and
  // column 1 once, at the previous row's point.
  EXPECT_EQ(values, (std::vector<Fp>{evaluate_coeffs_at(adv[0][0].values, x),
                                     evaluate_coeffs_at(adv[0][0].values, x * d.omega()),
                                     evaluate_coeffs_at(adv[0][1].values, x * d.omega_inv())}));

  PermutationProductOpenings perm[2];
  for (int c = 0; c < 2; ++c) perm[c].sets.emplace_back(Polynomial<Fp, Coeff>{vird2_test::rand_fps(16)}, fp(50 + c));
  // The empty last member means no lookups, so no lookup entries appear in the list.
  const CircuitOpenings circuits[2] = {{inst[0], adv[0], blinds[0], &perm[0], {}},
                                       {inst[1], adv[1], blinds[1], &perm[1], {}}};
  const VanishingEvaluated van{Polynomial<Fp, Coeff>{vird2_test::rand_fps(16)}, fp(70),
                               VanishingCommitted{Polynomial<Fp, Coeff>{vird2_test::rand_fps(16)}, fp(71)}};
  const auto q = proof_opening_queries(pk, circuits, van, x);
  // Per circuit: 1 instance, 3 advice, 2 permutation (one set); then 1 fixed (after compression:
  // the gate has no selector), 1 permutation key, 2 vanishing.
  const std::size_t fixed_queries = pk.vk.cs.fixed_queries.size();
  // With one fixed query this is 12 + 1 + 1 + 2 = 16 entries.
  ASSERT_EQ(q.size(), 2 * (1 + 3 + 2) + fixed_queries + 1 + 2);
  for (int c = 0; c < 2; ++c) {
    const std::size_t o = 6 * static_cast<std::size_t>(c);
    // Pointers are compared, so the list must refer to the caller's own polynomials. These have to
    // stay alive and in place while the list is used.
    EXPECT_EQ(q[o].commitment.poly, &inst[c][0]);
    EXPECT_EQ(q[o].commitment.blind, fp(1));
    EXPECT_EQ(q[o + 1].commitment.poly, &adv[c][0]);
    EXPECT_EQ(q[o + 1].point, x);
    EXPECT_EQ(q[o + 2].commitment.poly, &adv[c][0]);
    EXPECT_EQ(q[o + 2].point, x * d.omega());
    EXPECT_EQ(q[o + 3].commitment.poly, &adv[c][1]);
    EXPECT_EQ(q[o + 3].point, x * d.omega_inv());
    // The blind goes with the column, not the query: this third advice query reads column 1 and
    // takes blind 1.
    EXPECT_EQ(q[o + 3].commitment.blind, blinds[c][1]);
    EXPECT_EQ(q[o + 4].commitment.poly, &perm[c].sets[0].first);
    EXPECT_EQ(q[o + 5].point, x * d.omega());
  }
  std::size_t o = 12;
  for (std::size_t f = 0; f < fixed_queries; ++f, ++o) {
    // A fixed query names its column, and that index, not the position in the query list, selects
    // the polynomial.
    EXPECT_EQ(q[o].commitment.poly, &pk.fixed_column_coefficients[pk.vk.cs.fixed_queries[f].first.index]);
    EXPECT_EQ(q[o].commitment.blind, fp(1));
  }
  EXPECT_EQ(q[o].commitment.poly, &pk.permutation.permutation_coefficients[0]);
  EXPECT_EQ(q[o].commitment.blind, fp(1));
  EXPECT_EQ(q[o + 1].commitment.poly, &van.h_poly);
  EXPECT_EQ(q[o + 2].commitment.poly, &van.committed.random_poly);
  EXPECT_EQ(q[o + 2].commitment.blind, fp(71));
  // The list groups into point sets without a repeated query.
  EXPECT_TRUE(build_query_sets(q).has_value());
}

TEST(ProofQueries, QuotientStreamOrder) {
  const ConstraintSystem cs = configured();
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  // These handles are not evaluated, so ctx can stay empty.
  std::vector<PolyHandle> adv = {{0, 0}, {1, 0}}, fix = {{2, 0}}, ins = {{3, 0}};
  const ColumnViews views{{}, {}, {}, fix, adv, ins};
  const ColumnViews circuits[2] = {views, views};
  const std::vector<PolyExpr> perm[2] = {{PolyExpr::constant(fp(1))}, {PolyExpr::constant(fp(2))}};
  // The second circuit has no lookup expressions, so the stream is gate, 1, 3, gate, 2: everything
  // of one circuit comes before the next.
  const std::vector<PolyExpr> look[2] = {{PolyExpr::constant(fp(3))}, {}};
  const auto s = quotient_expression_stream(cs, circuits, perm, look);
  ASSERT_EQ(s.size(), 2 + 2 + 1);
  EXPECT_EQ(s[0].kind(), PolyExpr::Kind::SumNode);  // the gate
  EXPECT_EQ(s[1].scalar(), fp(1));
  EXPECT_EQ(s[2].scalar(), fp(3));
  EXPECT_EQ(s[3].kind(), PolyExpr::Kind::SumNode);
  EXPECT_EQ(s[4].scalar(), fp(2));
  // The walk stops at the shortest list.
  EXPECT_EQ(quotient_expression_stream(cs, circuits, std::span(perm, 1), look).size(), 3u);
}
