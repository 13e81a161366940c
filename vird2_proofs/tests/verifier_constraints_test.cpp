/*
 * Compares the verifier's building blocks with formulas written out by hand: expression values,
 * permutation and lookup terms, the vanishing claim, transcript reads, opening queries and
 * Lagrange values. Keys are assembled directly by key_of and evaluations are random or small
 * chosen numbers, so no proof has to be created. constraint_values emits its terms in a fixed
 * order; values_of collects them and the tests index into that list, which makes the order part of
 * what is checked. Panics are matched by their message text.
 */
#include "marso_curves/hashtocurve.hpp"
#include "verifier_support.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/verifier.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::rand_fp;
using vird2_test::rand_fps;

namespace {
using vird2_verifier_test::pt;
using vird2_verifier_test::params;
// Builds a key with no commitments over a domain of 2^3 = 8 rows. The domain gets at least degree
// 2, while the key stores the degree as given; the permutation chunk size follows from the stored
// one.
VerifyingKey key_of(ConstraintSystem cs, std::size_t degree) {
  return VerifyingKey{EvaluationDomain(static_cast<std::uint32_t>(std::max<std::size_t>(degree, 2)), 3), {}, {},
                      std::move(cs), degree, Fp{}};
}
// Keeps the order of the callbacks, so position i in the result is the i-th term emitted.
std::vector<Fp> values_of(const ConstraintInputs& in) {
  std::vector<Fp> out;
  constraint_values(in, [&out](const Fp& v) { out.push_back(v); });
  return out;
}
// The index is a position in the list of evaluations for that column kind, not a column number:
// advice index 1 reads the second advice value.
Expression q(ColumnType t, std::size_t index) { return Expression::query(t, index, 0, 0); }
}  // namespace

TEST(VerifierConstraints, ExpressionsEvaluateFromTheQueryLists) {
  const std::vector<Fp> fixed = {fp(2)}, advice = {fp(3), fp(5)}, instance = {fp(7)};
  struct Case {
    const char* name;
    Expression e;
    Fp want;
  };
  // The second case is 5 * 2 + 7 = 17. Negated zero has to come out as zero itself and not as the
  // unreduced modulus, and 3 - 5 wraps to the field element -2.
  const std::vector<Case> cases = {
      {"constant", Expression::constant(fp(11)), fp(11)},
      {"queries by index", q(ColumnType::Advice, 1) * q(ColumnType::Fixed, 0) + q(ColumnType::Instance, 0), fp(17)},
      {"negated zero", Expression::negated(Expression::constant(Fp::zero())), Fp::zero()},
      {"scaled", Expression::scaled(q(ColumnType::Advice, 0), fp(4)), fp(12)},
      {"difference", q(ColumnType::Advice, 0) - q(ColumnType::Advice, 1), -fp(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expression_evaluate(c.e, fixed, advice, instance), c.want);
  }
  EXPECT_PANIC((void)expression_evaluate(Expression::selector(Selector{0, true}), fixed, advice, instance),
               "virtual selectors are removed during optimization");
  // Two advice values exist, so index 2 is the first one past the end.
  EXPECT_PANIC((void)expression_evaluate(q(ColumnType::Advice, 2), fixed, advice, instance), "index out of bounds");
  const Fp theta = fp(10);
  const std::vector<Expression> two = {Expression::constant(fp(1)), q(ColumnType::Advice, 0)};
  // Folds from the left: (0 * 10 + 1) * 10 + 3 = 13. The first expression takes the highest power
  // of theta; the opposite order would give 31.
  EXPECT_EQ(lookup_compress(two, theta, fixed, advice, instance), fp(13));
  EXPECT_EQ(lookup_compress({}, theta, fixed, advice, instance), Fp::zero());
}

TEST(VerifierConstraints, PermutationTermsChunkTheColumnsAndChainTheSets) {
  // Five permutation columns of three kinds, two per set (degree 4): three sets, the last holding
  // one column paired with delta^4.
  ConstraintSystem cs;
  std::vector<Column> cols = {cs.new_advice_column(), cs.new_fixed_column(), cs.new_instance_column(),
                              cs.new_advice_column(), cs.new_advice_column()};
  cs.register_advice_query(cols[0], 1);  // a rotation-0 query is searched for, not taken first
  for (const Column& c : cols) cs.enable_copy_constraints(c);
  const VerifyingKey vk = key_of(std::move(cs), 4);
  // Advice query 0 is the rotation-1 query registered above, so 100 must never appear in a term.
  // Enabling copies adds the rotation-0 queries after it, which puts the three advice columns at
  // positions 1, 2 and 3.
  const std::vector<Fp> advice = {fp(100), fp(3), fp(5), fp(7)}, fixed = {fp(11)}, instance = {fp(13)};
  // The same evaluations arranged in permutation column order: advice, fixed, instance, advice,
  // advice.
  const std::vector<Fp> column_values = {fp(3), fp(11), fp(13), fp(5), fp(7)};
  PermutationProductEvaluations sets;
  const char* tags[3] = {"z0", "z1", "z2"};
  // The last set gets no at_last value, because that value links a set to the one after it.
  for (int i = 0; i < 3; ++i)
    sets.sets.push_back({pt(tags[i]), rand_fp(), rand_fp(), i < 2 ? std::optional(rand_fp()) : std::nullopt});
  const PermutationFixedEvaluations perm{rand_fps(5)};
  const ProofEvaluations proof{advice, instance, &sets, {}};
  // Holds pointers and spans to the locals above, so these have to outlive each values_of call.
  ConstraintInputs in;
  in.vk = &vk;
  in.fixed = fixed;
  in.permutation_fixed = &perm;
  in.proofs = std::span(&proof, 1);
  in.l_0 = rand_fp(), in.l_last = rand_fp(), in.l_blind = rand_fp();
  in.theta = rand_fp(), in.beta = rand_fp(), in.gamma = rand_fp(), in.x = rand_fp();
  const std::vector<Fp> got = values_of(in);
  // Two terms for the ends of the chain, two links between neighbouring sets, then one product
  // term per set.
  ASSERT_EQ(got.size(), 2u + 2u + 3u);
  const auto& s = sets.sets;
  // The first product starts at 1.
  EXPECT_EQ(got[0], in.l_0 * (Fp::one() - s[0].at_x));
  // The last product ends at 0 or 1: z * z - z vanishes for those two values alone.
  EXPECT_EQ(got[1], (s[2].at_x.square() - s[2].at_x) * in.l_last);
  // A later set starts with the value its predecessor ended on, so the three products act as one
  // running product.
  EXPECT_EQ(got[2], (s[1].at_x - *s[0].at_last) * in.l_0);
  EXPECT_EQ(got[3], (s[2].at_x - *s[1].at_last) * in.l_0);
  // Switches the product rule off on the last usable row and the blinding rows, where the running
  // product is not meant to continue.
  const Fp active = Fp::one() - (in.l_last + in.l_blind);
  const Fp delta = marso_curves::fp_consts::kDelta;
  for (std::size_t c = 0; c < 3; ++c) {
    Fp left = s[c].at_next, right = s[c].at_x;
    // j counts across all columns and does not restart per set: set 1 covers columns 2 and 3 with
    // delta^2 and delta^3. The min cuts set 2 down to column 4.
    for (std::size_t j = 2 * c; j < std::min<std::size_t>(2 * c + 2, 5); ++j) {
      left *= column_values[j] + in.beta * perm.fixed_evals[j] + in.gamma;
      right *= column_values[j] + in.beta * in.x * delta.pow_u64_vartime(j) + in.gamma;
    }
    EXPECT_EQ(got[4 + c], (left - right) * active) << c;
  }

  // One set: first and last terms both use it, no link, one chunk term.
  PermutationProductEvaluations one{{s[0]}};
  one.sets[0].at_last.reset();
  const ProofEvaluations p1{advice, instance, &one, {}};
  in.proofs = std::span(&p1, 1);
  const std::vector<Fp> single = values_of(in);
  // The key still describes three chunks of columns, but chunks beyond the supplied sets add no
  // term.
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(single[1], (s[0].at_x.square() - s[0].at_x) * in.l_last);

  // No proofs: nothing. No sets: nothing, but a degree-2 key still faults.
  in.proofs = {};
  EXPECT_TRUE(values_of(in).empty());
  // The chunk size is the degree minus 2: degree 4 gives 2, degree 5 gives 3, and degree 2 gives
  // 0, which is refused even when there is no set to process.
  const VerifyingKey flat = key_of(ConstraintSystem{}, 2);
  const PermutationProductEvaluations none;
  const PermutationFixedEvaluations no_perm;
  const ProofEvaluations p0{{}, {}, &none, {}};
  in.vk = &flat;
  in.permutation_fixed = &no_perm;
  in.proofs = std::span(&p0, 1);
  EXPECT_PANIC((void)values_of(in), "chunk size must be non-zero");
}

TEST(VerifierConstraints, LookupTermsPairRecordsWithArguments) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  cs.register_advice_query(a, 0);
  LookupArgument empty_input;
  empty_input.table_expressions.push_back(q(ColumnType::Advice, 0));
  cs.lookups = {empty_input, empty_input};
  const VerifyingKey vk = key_of(std::move(cs), 4);
  const std::vector<Fp> advice = {fp(6)};
  // After the three commitments come the evaluations: product at x, product at the next row,
  // permuted input at x, permuted input at the previous row, permuted table at x.
  const LookupEvaluations r{{pt("i"), pt("t"), pt("z")}, rand_fp(), rand_fp(), rand_fp(), rand_fp(), rand_fp()};
  const PermutationProductEvaluations none;
  const PermutationFixedEvaluations no_perm;
  // One record for two arguments: five values only.
  const ProofEvaluations proof{advice, {}, &none, std::span(&r, 1)};
  ConstraintInputs in;
  in.vk = &vk;
  in.permutation_fixed = &no_perm;
  in.proofs = std::span(&proof, 1);
  in.l_0 = rand_fp(), in.l_last = rand_fp(), in.l_blind = rand_fp();
  in.theta = rand_fp(), in.beta = rand_fp(), in.gamma = rand_fp(), in.x = rand_fp();
  const std::vector<Fp> got = values_of(in);
  ASSERT_EQ(got.size(), 5u);
  const Fp active = Fp::one() - (in.l_last + in.l_blind);
  const Fp z = r.product_at_x;
  // With no permutation sets, the list begins directly with the lookup's terms.
  EXPECT_EQ(got[0], in.l_0 * (Fp::one() - z));
  EXPECT_EQ(got[1], in.l_last * (z.square() - z));
  // The empty input list compresses to zero: the right side's factor is beta alone.
  const Fp left = r.product_at_next * (r.input_at_x + in.beta) * (r.table_at_x + in.gamma);
  // The table side is a single expression worth 6, which compresses to 6 whatever theta is.
  EXPECT_EQ(got[2], (left - z * in.beta * (fp(6) + in.gamma)) * active);
  // On the first row the permuted input has to equal the permuted table entry, as there is no
  // earlier row to repeat.
  EXPECT_EQ(got[3], in.l_0 * (r.input_at_x - r.table_at_x));
  // On active rows the permuted input equals either the table entry beside it or the input one row
  // before. That rule is what confines inputs to table values.
  EXPECT_EQ(got[4], (r.input_at_x - r.table_at_x) *
                        (r.input_at_x - r.input_at_prev) * active);
}

TEST(VerifierConstraints, VanishingClaimFoldsWithYAndSumsThePieces) {
  const VerifyingKey vk = key_of(ConstraintSystem{}, 3);
  const Fp y = fp(3), xn = fp(9);
  const SornaAffine p0 = pt("h0"), p1 = pt("h1"), r = pt("r");
  VanishingOpened opened{{p0, p1}, r, fp(42)};
  ConstraintInputs none;
  none.vk = &vk;
  const VanishingClaim empty = vanishing_claim(opened, params(), none, y, xn);
  // Without proofs there are no constraint values to fold, so the expected quotient is zero, while
  // the random evaluation passes through unchanged.
  EXPECT_EQ(empty.expected_quotient_value, Fp::zero());
  EXPECT_EQ(empty.random_value, fp(42));
  // Finds a point's scalar through the key the Msm uses for its terms, built from the x
  // coordinate.
  auto scalar_of = [](const Msm& m, const SornaAffine& p) { return m.point_terms().at(TermKey{p.x, p.x.to_bytes()}).scalar; };
  EXPECT_EQ(scalar_of(empty.quotient_msm, p0), fp(1));
  // Piece i carries the weight xn^i, so the two pieces combine as h0 + 9 * h1.
  EXPECT_EQ(scalar_of(empty.quotient_msm, p1), xn);

  // Values 1, 2 from one gate of two polynomials: h = 1*y + 2, divided by x^n - 1.
  ConstraintSystem cs;
  cs.gates.push_back(Gate{"g", {}, {}, {}, {}});
  cs.gates[0].polynomials.push_back(Expression::constant(fp(1)));
  cs.gates[0].polynomials.push_back(Expression::constant(fp(2)));
  const VerifyingKey gk = key_of(std::move(cs), 3);
  const PermutationProductEvaluations no_sets;
  const PermutationFixedEvaluations no_perm;
  const ProofEvaluations proof{{}, {}, &no_sets, {}};
  ConstraintInputs in;
  in.vk = &gk;
  in.permutation_fixed = &no_perm;
  in.proofs = std::span(&proof, 1);
  const VanishingClaim claim = vanishing_claim(opened, params(), in, y, xn);
  // Folding gives (0 * 3 + 1) * 3 + 2 = 5, then a division by 9 - 1 = 8. Swapped constraint values
  // would give 7 and be noticed.
  EXPECT_EQ(claim.expected_quotient_value, (y + fp(2)) * (xn - Fp::one()).invert().value);
  std::vector<VerifierQuery> qs;
  vanishing_queries(claim, fp(5), qs);
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0].commitment.kind, 1);
  // The queries store addresses of members of the claim, so the claim must stay alive and in place
  // while they are used.
  EXPECT_EQ(qs[0].commitment.object, &claim.quotient_msm);
  EXPECT_EQ(qs[1].commitment.object, &claim.random_commitment);
  EXPECT_EQ(qs[0].point, fp(5));
  EXPECT_EQ(qs[1].point, fp(5));
  // x^n = 1 means x lies in the domain, where x^n - 1 is zero and has no inverse. The panic comes
  // even when there is nothing to divide.
  EXPECT_PANIC((void)vanishing_claim(opened, params(), none, y, Fp::one()), "evaluation domain");
}

TEST(VerifierConstraints, ArgumentReadsAndQueriesFollowTheProtocolOrder) {
  // Eight permutation columns at degree 5: chunks of 3, 3 and 2.
  ConstraintSystem cs;
  for (int i = 0; i < 8; ++i) cs.enable_copy_constraints(cs.new_advice_column());
  const VerifyingKey vk = key_of(std::move(cs), 5);
  TranscriptWriter w;
  // write_point returns an optional error, so an empty result means success.
  for (const char* t : {"c0", "c1", "c2"}) ASSERT_FALSE(w.write_point(pt(t)).has_value());
  // Eight scalars cover three values for each of the first two sets and two for the last.
  // Ascending numbers reveal which field a read went to.
  for (std::uint64_t i = 1; i <= 8; ++i) w.write_scalar(fp(i));
  TranscriptReader r(w.proof());
  auto commitments = read_permutation_product_commitments(vk, r);
  ASSERT_TRUE(commitments.ok());
  ASSERT_EQ(commitments.value().product_commitments.size(), 3u);
  auto evals = read_permutation_product_evaluations(std::move(commitments).value(), r);
  ASSERT_TRUE(evals.ok());
  EXPECT_EQ(r.remaining(), 0u);
  const auto& s = evals.value().sets;
  EXPECT_EQ((std::vector<Fp>{s[0].at_x, s[0].at_next, *s[0].at_last, s[1].at_x, s[1].at_next, *s[1].at_last,
                             s[2].at_x, s[2].at_next}),
            (std::vector<Fp>{fp(1), fp(2), fp(3), fp(4), fp(5), fp(6), fp(7), fp(8)}));
  EXPECT_FALSE(s[2].at_last.has_value());
  const Fp x = fp(77);
  std::vector<VerifierQuery> qs;
  permutation_product_queries(evals.value(), vk, x, qs);
  const Fp xn = rotate_point(vk.domain, x, 1);
  // Goes back past the 5 blinding rows to the last usable row: rotation -6, which is row 2 of 8.
  const Fp xl = rotate_point(vk.domain, x, -static_cast<Rotation>(blinding_row_count(vk.cs) + 1));
  // Openings at x and the next row go set by set. Those at the last usable row follow in reverse
  // order and leave out the final set, which has no at_last.
  const std::vector<std::pair<std::size_t, Fp>> want = {{0, x}, {0, xn}, {1, x}, {1, xn},
                                                        {2, x}, {2, xn}, {1, xl}, {0, xl}};
  ASSERT_EQ(qs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Compares addresses and not points, so the evaluations must outlive the query list.
    EXPECT_EQ(qs[i].commitment.object, &s[want[i].first].commitment) << i;
    EXPECT_EQ(qs[i].point, want[i].second) << i;
  }

  // A lookup's five queries: (Z, x), (A', x), (S', x), (A', x/omega), (Z, x omega).
  const LookupEvaluations l{{pt("a"), pt("s"), pt("z")}, fp(1), fp(2), fp(3), fp(4), fp(5)};
  qs.clear();
  lookup_queries(l, vk, x, qs);
  const Fp xp = rotate_point(vk.domain, x, -1);
  const std::vector<std::tuple<const SornaAffine*, Fp, Fp>> lw = {
      {&l.committed.product_commitment, x, fp(1)},
      {&l.committed.permuted_input_commitment, x, fp(3)},
      {&l.committed.permuted_table_commitment, x, fp(5)},
      {&l.committed.permuted_input_commitment, xp, fp(4)},
      {&l.committed.product_commitment, xn, fp(2)}};
  ASSERT_EQ(qs.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(qs[i].commitment.object, std::get<0>(lw[i])) << i;
    EXPECT_EQ(qs[i].point, std::get<1>(lw[i])) << i;
    EXPECT_EQ(qs[i].eval, std::get<2>(lw[i])) << i;
  }
}

TEST(VerifierConstraints, PerProofReadsStopAtTheFirstFailure) {
  ConstraintSystem cs;
  for (int i = 0; i < 3; ++i) cs.new_advice_column();
  const VerifyingKey vk = key_of(std::move(cs), 3);
  TranscriptWriter w;
  // With three advice columns, two proofs need six points. Four are written, so proof 0 is
  // complete and proof 1 fails on its second read.
  for (const char* t : {"adv0", "adv1", "adv2", "adv3"}) ASSERT_FALSE(w.write_point(pt(t)).has_value());
  ProofCursor cursor{w.proof(), 0};
  TranscriptReader r(cursor);
  auto res = read_advice_commitments(vk, r, 2);  // ends inside proof 1's list
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, PlonkError::Kind::Transcript);
  EXPECT_EQ(res.error().message_text, "failed to fill whole buffer");
  TranscriptReader r2(w.proof());
  auto zero = read_advice_commitments(vk, r2, 0);
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero.value().empty());
  // Zero proofs must leave the reader where it was, with the full length still ahead.
  EXPECT_EQ(r2.remaining(), w.proof().size());

  const std::vector<SornaAffine> flat = {pt("a"), pt("b"), pt("c")};
  // A count of zero has to yield an empty list in its place; dropping it would shift the third
  // proof's commitment to the second.
  const std::vector<std::size_t> counts = {2, 0, 1};
  const auto split = split_instance_commitments(flat, counts);
  EXPECT_EQ(split, (std::vector<std::vector<SornaAffine>>{{pt("a"), pt("b")}, {}, {pt("c")}}));
  // Uses two of the three commitments. The leftover one is treated as a caller error and panics
  // instead of being ignored.
  const std::vector<std::size_t> short_counts = {2};
  EXPECT_PANIC((void)split_instance_commitments(flat, short_counts), "normalized_commitments.next().is_none()");
}

TEST(VerifierConstraints, LagrangeValuesOfTheLastRows) {
  const EvaluationDomain d(3, 3);
  const Fp x = fp(1234567);
  Fp xn = x;
  // Three squarings give x^8, matching the domain's 8 rows.
  for (int i = 0; i < 3; ++i) xn = xn.square();
  const std::vector<Fp> l = lagrange_values_range(d, x, xn, -6, 0);
  ASSERT_EQ(l.size(), 7u);
  // Each value is the Lagrange polynomial of its row (n = 8, rows 2 .. 7 and 0) at x.
  for (int r = -6; r <= 0; ++r) {
    // Maps a negative rotation to its row: -6 becomes 2, -1 becomes 7 and 0 stays 0.
    const std::size_t row = static_cast<std::size_t>((r + 8) % 8);
    Fp num = Fp::one(), den = Fp::one();
    const Fp wr = d.omega().pow_u64_vartime(row);
    for (std::size_t j = 0; j < 8; ++j) {
      if (j == row) continue;
      const Fp wj = d.omega().pow_u64_vartime(j);
      num *= x - wj;
      den *= wr - wj;
    }
    // The denominator has an inverse because the eight powers of omega are distinct. Adding 6
    // turns rotation -6 into index 0.
    EXPECT_EQ(l[static_cast<std::size_t>(r + 6)], num * den.invert().value) << r;
  }
  // A range whose first rotation lies above its last is empty, not an error.
  EXPECT_TRUE(lagrange_values_range(d, x, xn, 1, 0).empty());
  ConstraintSystem cs;
  // With no queries registered the count is still 5, so there is a lower bound.
  EXPECT_EQ(blinding_row_count(cs), 5u);
  const Column a = cs.new_advice_column();
  for (Rotation r : {0, 1, -1, 2}) cs.register_advice_query(a, r);
  // Four distinct rotations on one column raise the count by one, in line with max(3, queries) +
  // 2.
  EXPECT_EQ(blinding_row_count(cs), 6u);
}
