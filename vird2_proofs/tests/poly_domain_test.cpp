/*
 * Checks the polynomial helpers and EvaluationDomain, mostly by comparing a fast path with a
 * direct calculation. The conversions form one path: row values become coefficients, coefficients
 * become values on a larger coset, and there a product can be divided by X^n - 1 and turned back
 * into coefficients. Work that is split over threads is run inside pools of several sizes and must
 * give the same result in each.
 */
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/domain.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::rand_fps;

namespace {
// Element i equals i, so an expected chunk reads directly as the list of source positions.
std::vector<Fp> iota(std::size_t n) {
  std::vector<Fp> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(fp(i));
  return v;
}
std::vector<Fp> fps(std::initializer_list<std::uint64_t> xs) {
  std::vector<Fp> v;
  for (auto x : xs) v.push_back(fp(x));
  return v;
}
}  // namespace

TEST(RotatedChunk, Table) {
  const std::vector<Fp> v = iota(8);
  // A positive rotation moves the start forward, a negative one back. Forward by 3 the vector
  // reads 3 4 5 6 7 0 1 2, so chunk 1 of size 4 is 7 0 1 2; back by 3 it begins 5 6 7 0.
  struct Case {
    bool negative;
    std::size_t amount, chunk, index;
    std::vector<Fp> expect;
  } cases[] = {
      {false, 0, 3, 0, fps({0, 1, 2})}, {false, 0, 3, 2, fps({6, 7})},     // plain chunks, short tail
      {false, 3, 4, 0, fps({3, 4, 5, 6})}, {false, 3, 4, 1, fps({7, 0, 1, 2})},
      {true, 3, 4, 0, fps({5, 6, 7, 0})},  {true, 3, 4, 1, fps({1, 2, 3, 4})},
      {false, 8, 4, 1, fps({4, 5, 6, 7})}, {true, 8, 4, 0, fps({0, 1, 2, 3})},  // full turn
  };
  for (const auto& c : cases)
    EXPECT_EQ(rotated_chunk(v, c.negative, c.amount, c.chunk, c.index), c.expect)
        << c.negative << " " << c.amount << " " << c.index;
  // An amount equal to the length, 8, is a full turn and allowed; 9 is refused in either
  // direction. In the third call chunk 3 of size 4 would start at 12, beyond the 8 values.
  EXPECT_PANIC((void)rotated_chunk(v, false, 9, 4, 0), "assertion failed: mid <= self.len()");
  EXPECT_PANIC((void)rotated_chunk(v, true, 9, 4, 0), "assertion failed: k <= self.len()");
  EXPECT_PANIC((void)rotated_chunk(v, false, 1, 4, 3), "slice index");
  const Polynomial<Fp, LagrangeCoeff> p{v};
  EXPECT_EQ(rotated_chunk_of(p, -3, 4, 0), fps({5, 6, 7, 0}));
}

TEST(PolyOps, AddScaleIndependentOfThreads) {
  const std::vector<Fp> a = rand_fps(1000), b = rand_fps(1000);
  std::vector<Fp> sum;
  for (std::size_t i = 0; i < a.size(); ++i) sum.push_back(a[i] + b[i]);
  // 1000 values do not split evenly over 3 threads, so uneven shares are covered as well as the
  // single-threaded run.
  for (int threads : {1, 3, 8}) {
    ThreadPool pool(threads);
    pool.install([&] {
      auto r = add_assign_poly(Polynomial<Fp, Coeff>{a}, Polynomial<Fp, Coeff>{b});
      EXPECT_EQ(r.values, sum);
      EXPECT_EQ(scale_poly(Polynomial<Fp, Coeff>{a}, Fp::one()).values, a);
      EXPECT_EQ(scale_poly(Polynomial<Fp, Coeff>{a}, Fp::zero()).values, std::vector<Fp>(1000, Fp::zero()));
    });
  }
  // A longer right-hand side contributes only its first values.
  auto r = add_assign_poly(Polynomial<Fp, Coeff>{fps({1, 2})}, Polynomial<Fp, Coeff>{fps({10, 20, 30})});
  EXPECT_EQ(r.values, fps({11, 22}));
}

TEST(PolyOps, InvertAssigned) {
  const Fp half = *fp(2).invert_vartime();
  Polynomial<Assigned, LagrangeCoeff> p{{Assigned::rational(fp(4), fp(2)), Assigned::trivial(fp(9)), Assigned::zero()}};
  // Just the rational entry has a denominator to invert: 4 / 2 becomes 4 * half = 2. The trivial 9
  // and the zero carry no inverse and pass through.
  const std::vector<std::optional<Fp>> inv{half, std::nullopt, std::nullopt};
  EXPECT_EQ(invert_assigned_poly(p, inv).values, fps({2, 9, 0}));
  EXPECT_PANIC((void)invert_assigned_poly(p, std::span(inv).first(2)), "left: 2");
  const std::vector<Polynomial<Assigned, LagrangeCoeff>> ps{p, p};
  EXPECT_EQ(invert_assigned_polys(ps, {inv}).size(), 1u);  // stops at the shorter list
}

TEST(PolyOps, RegisterKeepsOrder) {
  PolyEvaluator<ExtendedLagrangeCoeff> ctx;
  const std::vector<Polynomial<Fp, ExtendedLagrangeCoeff>> ps{{fps({1})}, {fps({2})}, {fps({1})}};
  // Equal polynomials are not merged: the first and third hold the same value yet get indices 0
  // and 2, all with rotation zero.
  EXPECT_EQ(store_polynomials<ExtendedLagrangeCoeff>(ctx, ps),
            (std::vector<PolyHandle>{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(ctx.polys.size(), 3u);
}

TEST(Domain, ExtendedKAndLimits) {
  // The extended size is the smallest power of two holding (j - 1) * 2^5 values, and never below
  // 2^5. For j = 4 that is 96, so 2^7; for j = 6 it is 160, so 2^8.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 5}, {2, 5}, {3, 6}, {4, 7}, {5, 7}, {6, 8}, {9, 8}};
  for (auto [j, ext] : cases) {
    const EvaluationDomain d(j, 5);
    EXPECT_EQ(d.extended_k(), ext) << "j " << j;
    EXPECT_EQ(d.vanishing_inverse_evals().size(), std::size_t{1} << (ext - 5));
    EXPECT_EQ(d.quotient_degree(), j - 1);
  }
  const EvaluationDomain top(4, 30);  // 3 * 2^30 needs exactly 2^32
  EXPECT_EQ(top.extended_k(), 32u);
  EXPECT_EQ(top.extended_omega(), marso_curves::fp_consts::kRootOfUnity);
  // One step more would need 3 * 2^31 values, hence 2^33, while the field's root of unity has
  // order 2^32.
  EXPECT_PANIC(EvaluationDomain(4, 31), "assertion failed: extended_k <= F::S");
}

TEST(Domain, ConstantsAreConsistent) {
  const EvaluationDomain d(4, 6);
  EXPECT_EQ(d.omega().pow_u64_vartime(64), Fp::one());
  // Together with the line above this fixes the order of omega at exactly 64, not a divisor of it.
  EXPECT_NE(d.omega().pow_u64_vartime(32), Fp::one());
  EXPECT_EQ(d.omega() * d.omega_inv(), Fp::one());
  EXPECT_EQ(d.extended_omega() * d.extended_omega_inv(), Fp::one());
  EXPECT_EQ(d.coset_gen() * d.coset_gen_inv(), Fp::one());
  EXPECT_EQ(d.coset_gen().pow_u64_vartime(3), Fp::one());
  EXPECT_EQ(d.inv_n() * fp(64), Fp::one());
  EXPECT_EQ(d.barycentric_weight(), d.inv_n());
  EXPECT_EQ(d.inv_extended_n() * fp(256), Fp::one());
  // xi^64 changes with i just through extended_omega^(64 i), which repeats every 4 steps in a
  // group of 256, so 4 stored inverses serve the whole coset.
  for (std::size_t i = 0; i < d.vanishing_inverse_evals().size(); ++i) {
    const Fp xi = d.coset_gen() * d.extended_omega().pow_u64_vartime(i);
    EXPECT_EQ(d.vanishing_inverse_evals()[i] * (xi.pow_u64_vartime(64) - Fp::one()), Fp::one());
  }
}

TEST(Domain, PinnedText) {
  const EvaluationDomain d(4, 11);
  EXPECT_EQ(d.pinned_view().debug(),
            "PinnedEvaluationDomain { k: 11, extended_k: 13, omega: "
            "0x181b50ad5f32119e31cbd395426d600b7a9b88bcaaa1c24eef28545aada17813 }");
}

TEST(Domain, ConversionsRoundTrip) {
  for (int threads : {1, 5}) {
    ThreadPool pool(threads);
    pool.install([&] {
      const EvaluationDomain d(4, 6);
      // A constant column has the constant as its only coefficient.
      auto c = d.lagrange_to_coeff_form(d.lagrange_form_from_values(std::vector<Fp>(64, fp(7))));
      std::vector<Fp> expect(64, Fp::zero());
      expect[0] = fp(7);
      EXPECT_EQ(c.values, expect);
      // Coefficients -> coset values are the polynomial's values at zeta * ext_omega^i; back again.
      const std::vector<Fp> coeffs = rand_fps(64);
      auto ext = d.coeff_to_extended_form(d.coeff_form_from_values(coeffs));
      ASSERT_EQ(ext.size(), 256u);
      for (std::size_t i : {0u, 1u, 2u, 77u, 255u})
        EXPECT_EQ(ext[i], evaluate_coeffs_at(coeffs, d.coset_gen() * d.extended_omega().pow_u64_vartime(i))) << i;
      std::vector<Fp> back = d.extended_to_coeff_form(std::move(ext));
      std::vector<Fp> padded = coeffs;
      // The way back yields n times the quotient degree, 64 * 3 = 192 coefficients, not the 256
      // coset values, so the original is padded with zeros.
      padded.resize(64 * 3, Fp::zero());
      EXPECT_EQ(back, padded);
    });
  }
}

TEST(Domain, DivideByVanishing) {
  // p = (X^n - 1) * q with deg q < 2n; dividing on the coset gives q back.
  const EvaluationDomain d(4, 4);  // n = 16, extended 64, quotient degree 3
  const std::vector<Fp> q = rand_fps(32);
  std::vector<Fp> p(64, Fp::zero());
  for (std::size_t i = 0; i < q.size(); ++i) {
    // Multiplying by X^16 - 1 adds q shifted up by 16 and subtracts q in place. The result has 48
    // coefficients, which the 64 coset points determine.
    p[i + 16] += q[i];
    p[i] -= q[i];
  }
  // Evaluate p on the coset directly (it has 48 coefficients, more than one coefficient form holds).
  Polynomial<Fp, ExtendedLagrangeCoeff> ext{std::vector<Fp>(64)};
  for (std::size_t i = 0; i < 64; ++i) ext[i] = evaluate_coeffs_at(p, d.coset_gen() * d.extended_omega().pow_u64_vartime(i));
  std::vector<Fp> got = d.extended_to_coeff_form(d.divide_by_vanishing(std::move(ext)));
  std::vector<Fp> expect = q;
  expect.resize(48, Fp::zero());
  EXPECT_EQ(got, expect);
  // The 48 coefficients split into three pieces of 16: two hold q and the last is zero padding.
  const auto pieces = d.chunks_to_coeff(got, 16);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1].values, std::vector<Fp>(q.begin() + 16, q.begin() + 32));
}

TEST(Domain, LengthChecksAndDegenerateQuotient) {
  const EvaluationDomain d(3, 3);
  EXPECT_PANIC((void)d.lagrange_to_coeff_form(Polynomial<Fp, LagrangeCoeff>{std::vector<Fp>(9)}), "left: 9");
  EXPECT_PANIC((void)d.coeff_to_extended_form(Polynomial<Fp, Coeff>{std::vector<Fp>(9)}), "right: 8");
  EXPECT_PANIC((void)d.divide_by_vanishing(Polynomial<Fp, ExtendedLagrangeCoeff>{std::vector<Fp>(8)}), "left: 8");
  EXPECT_PANIC((void)d.lagrange_form_from_values(std::vector<Fp>(7)), "left: 7");
  // Degree one leaves a quotient degree of zero: the domain is not extended, a single inverse
  // remains, and the conversion back gives no coefficients.
  const EvaluationDomain one(1, 3);
  EXPECT_EQ(one.extended_k(), 3u);
  EXPECT_EQ(one.vanishing_inverse_evals().size(), 1u);
  EXPECT_TRUE(one.extended_to_coeff_form(one.zero_extended_form()).empty());
  // A rotation of the small domain moves 2^(extended_k - k) positions of the extended vector.
  const EvaluationDomain d5(5, 3);  // extended 2^5: one row is four positions
  Polynomial<Fp, ExtendedLagrangeCoeff> e{iota(32)};
  // One row forward starts the chunk at position 4, one row back at 32 - 4 = 28.
  EXPECT_EQ(d5.rotated_chunk_extended(e, 1, 4, 0), fps({4, 5, 6, 7}));
  EXPECT_EQ(d5.rotated_chunk_extended(e, -1, 4, 0), fps({28, 29, 30, 31}));
}
