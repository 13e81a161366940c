/*
 * Proves openings of several polynomials at several points and checks the bytes with a small
 * verifier. verify_multi_opening replays the transcript in the prover's order and rebuilds the
 * commitments from the queried polynomials and blinds. Queries refer to polynomials by address, so
 * those objects must outlive the query lists.
 */
#include <random>

#include "opening_check.hpp"
#include "vird2_proofs/multiopen.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {

SornaPoint mul(const SornaPoint& p, const Fp& s) { return marso_curves::sorna_point_mul_vartime(p, s); }

// Checks a multi-point opening the way a verifier does: rebuild each point set's combined
// commitment and its values at the set's points, derive the quotient's value at x3 and replay the
// final inner-product opening. Returns the number of set scalars read, or -1 on a failed check.
int verify_multi_opening(const CommitmentParams& params, std::span<const std::uint8_t> proof,
                         const std::vector<ProverOpeningQuery>& queries) {
  TranscriptReader r(proof);
  // Challenges depend on what was read before them, so the order is fixed: x1, x2, the quotient
  // commitment, x3, one scalar for each set, x4.
  const Fp x1 = r.challenge_scalar(), x2 = r.challenge_scalar();
  const auto sets = build_query_sets(queries);
  if (!sets) return -1;
  const std::size_t m = sets->point_sets.size();
  auto cprime = r.read_point();
  if (!cprime.ok()) return -1;
  const Fp x3 = r.challenge_scalar();
  std::vector<Fp> q_eval(m);
  for (Fp& v : q_eval) {
    auto s = r.read_scalar();
    if (!s.ok()) return -1;
    v = s.value();
  }
  const Fp x4 = r.challenge_scalar();

  std::vector<SornaPoint> qc(m, SornaPoint{});
  std::vector<std::vector<Fp>> q_at(m);
  for (std::size_t s = 0; s < m; ++s) q_at[s].assign(sets->point_sets[s].size(), fp(0));
  for (const auto& c : sets->commitments) {
    const auto& p = c.commitment.poly->values;
    const std::size_t s = c.set_index;
    // Horner's rule in x1: commitments A, B, C of one set become x1^2 * A + x1 * B + C. The values
    // at the set's points get the same weights.
    qc[s] = mul(qc[s], x1) + params_commit(params, p, c.commitment.blind);
    for (std::size_t i = 0; i < q_at[s].size(); ++i)
      q_at[s][i] = q_at[s][i] * x1 + evaluate_coeffs_at(p, sets->point_sets[s][i]);
  }
  Fp qprime = fp(0);
  for (std::size_t s = 0; s < m; ++s) {
    const std::vector<Fp>& pts = sets->point_sets[s];
    // Interpolates the combined values over the set's points. The combined polynomial minus this
    // one vanishes at those points, so dividing by the product of (X - pt) leaves no remainder.
    const Fp r_at = evaluate_coeffs_at(interpolate_lagrange(pts, q_at[s]), x3);
    Fp den = fp(1);
    for (const Fp& pt : pts) den *= x3 - pt;
    qprime = qprime * x2 + (q_eval[s] - r_at) * den.invert().value;
  }
  SornaPoint P = cprime.value().to_projective();
  Fp v = qprime;
  // P and v must use the same powers of x4. For two sets, P = x4^2 * C + x4 * Q0 + Q1, with C the
  // quotient commitment.
  for (std::size_t s = 0; s < m; ++s) {
    P = mul(P, x4) + qc[s];
    v = v * x4 + q_eval[s];
  }
  if (!vird2_test::ipa_replay_verifies(params, r, P, x3, v) || r.remaining() != 0) return -1;
  return static_cast<int>(m);
}

}  // namespace

TEST(MultiOpening, ProofsCheckOutWithOneScalarPerPointSet) {
  const CommitmentParams params = new_commitment_params(3);
  Polynomial<Fp, Coeff> a{vird2_test::rand_fps(8)}, b{vird2_test::rand_fps(8)}, c{vird2_test::rand_fps(8)};
  Polynomial<Fp, Coeff> c_twin = c;  // equal coefficients, another object: another polynomial
  const Fp x = fp(11), y = fp(22), z = fp(33);
  struct Case {
    const char* name;
    std::vector<ProverOpeningQuery> queries;
    int sets;
  };
  // In the last case a is opened at y and z and the other three at x alone, which makes two sets.
  const std::vector<Case> cases = {
      {"one query", {{x, {&a, fp(1)}}}, 1},
      {"same points in other orders share a set",
       {{x, {&a, fp(1)}}, {y, {&a, fp(1)}}, {y, {&b, fp(5)}}, {x, {&b, fp(5)}}},
       1},
      {"a subset is a set of its own", {{x, {&a, fp(2)}}, {y, {&a, fp(2)}}, {x, {&b, fp(3)}}}, 2},
      {"twin objects at one point, three points",
       {{x, {&c, fp(1)}}, {x, {&c_twin, fp(1)}}, {y, {&a, fp(7)}}, {z, {&a, fp(7)}}, {x, {&b, fp(1)}}},
       2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::mt19937_64 rng(7);
    TranscriptWriter w;
    ASSERT_FALSE(prove_multi_opening(params, rng, w, k.queries).has_value());
    // One commitment and one scalar for each set, then two elements in each of 3 rounds and three
    // more. One set gives 32 * 2 + 32 * 9 = 352 bytes.
    EXPECT_EQ(w.proof().size(), 32u * (1 + static_cast<std::size_t>(k.sets)) + 32u * (2 * 3 + 3));
    EXPECT_EQ(verify_multi_opening(params, w.proof(), k.queries), k.sets);
  }
  // A later query with another blind does not replace the first one's: the proof still checks out
  // against the first blind only.
  const std::vector<ProverOpeningQuery> blinds = {{x, {&a, fp(4)}}, {y, {&a, fp(9)}}};
  std::mt19937_64 rng(8);
  TranscriptWriter w;
  ASSERT_FALSE(prove_multi_opening(params, rng, w, blinds).has_value());
  EXPECT_EQ(verify_multi_opening(params, w.proof(), blinds), 1);
  const std::vector<ProverOpeningQuery> second = {{x, {&a, fp(9)}}, {y, {&a, fp(9)}}};
  EXPECT_EQ(verify_multi_opening(params, w.proof(), second), -1);
}

TEST(MultiOpening, RefusesARepeatedQueryBeforeWriting) {
  const CommitmentParams params = new_commitment_params(2);
  Polynomial<Fp, Coeff> a{vird2_test::rand_fps(4)};
  // Same polynomial and same point: a different blind does not make the second query distinct.
  const std::vector<ProverOpeningQuery> q = {{fp(1), {&a, fp(1)}}, {fp(1), {&a, fp(2)}}};
  std::mt19937_64 rng(1);
  TranscriptWriter w, fresh;
  auto e = prove_multi_opening(params, rng, w, q);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(debug(*e), "Custom { kind: InvalidInput, error: \"queries iterator contains mismatching evaluations\" }");
  EXPECT_TRUE(w.proof().empty());
  fresh.challenge_scalar();
  fresh.challenge_scalar();
  EXPECT_EQ(w.state_digest(), fresh.state_digest());  // x1 and x2 were squeezed, nothing else
}

TEST(MultiOpening, SameBytesOnAnyPool) {
  const CommitmentParams params = new_commitment_params(4);
  Polynomial<Fp, Coeff> a{vird2_test::rand_fps(16)}, b{vird2_test::rand_fps(16)};
  const std::vector<ProverOpeningQuery> q = {{fp(3), {&a, fp(1)}}, {fp(4), {&b, fp(2)}}, {fp(4), {&a, fp(1)}}};
  std::vector<std::uint8_t> ref;
  for (int threads : {1, 3}) {
    ThreadPool pool(threads);
    pool.install([&] {
      // Seeding inside the pool gives both runs the same random values, so a difference could come
      // from the thread count.
      std::mt19937_64 rng(5);
      TranscriptWriter w;
      ASSERT_FALSE(prove_multi_opening(params, rng, w, q).has_value());
      if (ref.empty()) ref = w.proof();
      EXPECT_EQ(w.proof(), ref);
    });
  }
}

TEST(MultiOpening, DivideByLinear) {
  const std::vector<Fp> c = {fp(3), fp(0), fp(5), fp(7)};
  const Fp a = fp(9);
  // (X - a) * c(X)
  std::vector<Fp> prod(c.size() + 1, fp(0));
  // Coefficients run from the constant term up; the product here is -27, 3, -45, -58, 7.
  for (std::size_t i = 0; i < c.size(); ++i) {
    prod[i + 1] += c[i];
    prod[i] -= a * c[i];
  }
  EXPECT_EQ(divide_by_linear(prod, a), c);
  prod[0] += fp(1);  // a remainder is dropped
  EXPECT_EQ(divide_by_linear(prod, a), c);
  // The quotient is one coefficient shorter than the dividend, so a constant gives an empty one
  // and an empty dividend panics.
  EXPECT_TRUE(divide_by_linear(std::vector<Fp>{fp(4)}, a).empty());
  EXPECT_PANIC((void)divide_by_linear(std::vector<Fp>{}, a), "capacity overflow");
}
