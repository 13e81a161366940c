#include <gtest/gtest.h>

#include "oracle.hpp"
#include "support.hpp"

using namespace bls12_381;
using namespace testsupport;

namespace {

std::vector<bool> bits_of(const oracle::Z& e) {
  std::vector<bool> out;
  for (long i = static_cast<long>(mpz_sizeinbase(e.v, 2)) - 1; i >= 0; --i) out.push_back(mpz_tstbit(e.v, i));
  return out;
}
oracle::Z pk(int k) {
  oracle::Z p(kPHex), r;
  mpz_pow_ui(r.v, p.v, k);
  return r;
}

TEST(Fp2, ProductsSquaresAndNonresidue) {
  std::mt19937_64 rng(1);
  Fp2 u{Fp381::zero(), Fp381::one()};
  EXPECT_EQ(u * u, fp2_neg(Fp2::one()));
  Fp2 big{fp_max(), fp_max()};
  std::vector<Fp2> vals = {big, Fp2::zero(), Fp2::one()};
  for (int i = 0; i < 20; ++i) vals.push_back(rand_fp2(rng));
  for (auto& a : vals) {
    EXPECT_EQ(fp2_square(a), a * a);
    // Karatsuba product against the sums-of-products form, with extreme operands on either side.
    for (const Fp2& b : {big, a, rand_fp2(rng), Fp2{fp_max(), Fp381::zero()}, Fp2{Fp381::zero(), fp_max()}}) {
      EXPECT_EQ(fp2_mul(a, b), fp2_mul_sop(a, b));
      EXPECT_EQ(fp2_mul(b, a), fp2_mul_sop(a, b));
    }
    EXPECT_EQ(fp2_mul_by_nonresidue(a), a * (Fp2{Fp381::one(), Fp381::one()}));
    Fp2 b = rand_fp2(rng), c = rand_fp2(rng), d = rand_fp2(rng);
    EXPECT_EQ(fp2_sum_of_products(a, b, big, big), a * b + big * big);
    EXPECT_TRUE(fp2_sum_of_products(a, b, c, d, big, big) == a * b + c * d + big * big);
    EXPECT_EQ(fp2_conjugate(fp2_conjugate(a)), a);
    EXPECT_EQ(fp2_conditional_select(a, b, Choice::from_bit(0)), a);
    EXPECT_EQ(fp2_conditional_select(a, b, Choice::from_bit(1)), b);
  }
  // conjugation is the p-power map
  Fp2 a = rand_fp2(rng);
  EXPECT_TRUE(pow_bits(a, bits_of(pk(1)), [](const Fp2& x, const Fp2& y) { return x * y; }, Fp2::one()) ==
            fp2_conjugate(a));
}

// Every pair of edge coefficients on either side against the schoolbook form over base-field products.
// The raw limbs reach the kernels as they are: all-ones low limbs carry through every column of the
// coefficient sums, and a1 b1 at its largest over a0 b0 at zero (and the reverse) meets both ends of the
// offset that keeps a0 b0 - a1 b1 positive.
TEST(Fp2, ProductMatchesSchoolbookOnEdgeLimbs) {
  const std::uint64_t ones = ~std::uint64_t{0}, top = Fp381::MODULUS[5] - 1;
  std::mt19937_64 rng(7);
  const Fp381 edges[] = {
      Fp381::zero(),
      Fp381::one(),
      fp_max(),
      Fp381{{ones, ones, ones, ones, ones, top}},         // below p as raw limbs
      fp_from_canonical({ones, ones, ones, ones, ones, top}),
      Fp381{{1, 0, 0, 0, 0, 0}},                          // R^-1 as a value: the smallest nonzero limbs
      Fp381{{0, 0, 0, 0, 0, Fp381::MODULUS[5] >> 1}},
      rand_fp(rng),
  };
  for (const Fp381& a0 : edges)
    for (const Fp381& a1 : edges)
      for (const Fp381& b0 : edges)
        for (const Fp381& b1 : edges) {
          const Fp2 a{a0, a1}, b{b0, b1};
          const Fp2 want{fp_sub(fp_mul(a0, b0), fp_mul(a1, b1)), fp_add(fp_mul(a0, b1), fp_mul(a1, b0))};
          // limb for limb, so a result left at or above p fails too
          ASSERT_TRUE(fp2_mul(a, b) == want) << "edges " << &a0 - edges << &a1 - edges << &b0 - edges << &b1 - edges;
        }
}

// Inverses with a known closed form: (c0 + 0u)^-1 = c0^-1, u^-1 = -u, and -1 is its own inverse in Fp.
TEST(Fp2, InversionOfPureElements) {
  const Fp381 minus_one = fp_neg(Fp381::one());
  const auto m = fp_invert(minus_one);
  EXPECT_TRUE(m.has_value());
  EXPECT_EQ(m.value, minus_one);
  std::mt19937_64 rng(3);
  const Fp381 c0 = rand_fp(rng);
  struct Case {
    Fp2 a, inverse;
  };
  const Case cases[] = {
      {{c0, Fp381::zero()}, {fp_invert(c0).value, Fp381::zero()}},
      {{Fp381::zero(), Fp381::one()}, {Fp381::zero(), minus_one}},
      {{minus_one, Fp381::zero()}, {minus_one, Fp381::zero()}},
  };
  for (const Case& c : cases) {
    const auto inv = fp2_invert(c.a);
    EXPECT_TRUE(inv.has_value());
    EXPECT_TRUE(inv.value == c.inverse);  // limb for limb: fully reduced, the zero half never p
  }
}

TEST(Fp2, InversionAndSquareRoots) {
  std::mt19937_64 rng(2);
  auto z = fp2_invert(Fp2::zero());
  EXPECT_FALSE(z.has_value());
  EXPECT_EQ(z.value, Fp2::zero());
  EXPECT_FALSE(fp2_invert_vartime(Fp2::zero()).has_value());
  for (int i = 0; i < 10; ++i) {
    Fp2 a = rand_fp2(rng);
    auto inv = fp2_invert(a);
    ASSERT_TRUE(inv.has_value());
    EXPECT_EQ(inv.value, *fp2_invert_vartime(a));
    EXPECT_EQ(a * inv.value, Fp2::one());
    Fp2 sq = fp2_square(a);
    auto r = fp2_sqrt(sq);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(r.value == a || r.value == -a);
  }
  auto s0 = fp2_sqrt(Fp2::zero());
  EXPECT_TRUE(s0.has_value());
  EXPECT_EQ(s0.value, Fp2::zero());
  // -1 is a square in Fp2 (first candidate): the root is -u.
  auto m1 = fp2_sqrt(-Fp2::one());
  EXPECT_TRUE(m1.has_value());
  EXPECT_EQ(m1.value, (Fp2{Fp381::zero(), -Fp381::one()}));
  // 1 + u is not a square (it is the tower's non-residue).
  EXPECT_FALSE(fp2_sqrt(Fp2{Fp381::one(), Fp381::one()}).has_value());
}

TEST(Fp6, ProductsInverseAndFrobenius) {
  std::mt19937_64 rng(3);
  Fp2 big{fp_max(), fp_max()};
  Fp6 bigv{big, big, big};
  std::vector<Fp6> vals = {bigv, Fp6::one()};
  for (int i = 0; i < 10; ++i) vals.push_back(rand_fp6(rng));
  Fp6 v{Fp2::zero(), Fp2::one(), Fp2::zero()};
  Fp2 xi{Fp381::one(), Fp381::one()};
  for (auto& a : vals) {
    EXPECT_TRUE(fp6_ct_eq(fp6_square(a), fp6_mul(a, a)).to_bool_vartime());
    EXPECT_TRUE(fp6_ct_eq(fp6_mul_by_nonresidue(a), fp6_mul(a, v)).to_bool_vartime());
    Fp6 t = fp6_mul_by_nonresidue(fp6_mul_by_nonresidue(fp6_mul_by_nonresidue(a)));
    EXPECT_TRUE(fp6_ct_eq(t, Fp6{a.c0 * xi, a.c1 * xi, a.c2 * xi}).to_bool_vartime());
    auto inv = fp6_invert(a);
    ASSERT_TRUE(inv.has_value());
    EXPECT_TRUE(fp6_ct_eq(fp6_mul(a, inv.value), Fp6::one()).to_bool_vartime());
    Fp6 f = a;
    for (int k = 0; k < 6; ++k) f = fp6_frobenius(f);
    EXPECT_TRUE(fp6_ct_eq(f, a).to_bool_vartime());
  }
  EXPECT_FALSE(fp6_invert(Fp6::zero()).has_value());
  Fp6 a = rand_fp6(rng);
  Fp6 pw = pow_bits(a, bits_of(pk(1)), [](const Fp6& x, const Fp6& y) { return fp6_mul(x, y); }, Fp6::one());
  EXPECT_TRUE(fp6_ct_eq(pw, fp6_frobenius(a)).to_bool_vartime());
}

TEST(Fp6, KaratsubaProductMatchesSchoolbook) {
  std::mt19937_64 rng(5);
  Fp2 m{fp_max(), fp_max()};
  std::vector<Fp6> vals = {Fp6::zero(), Fp6::one(), Fp6{m, m, m}, Fp6{m, Fp2::zero(), m}};
  for (int i = 0; i < 12; ++i) vals.push_back(rand_fp6(rng));
  for (const Fp6& a : vals)
    for (const Fp6& b : {vals[2], vals[3], rand_fp6(rng)})
      EXPECT_TRUE(fp6_ct_eq(fp6_mul(a, b), fp6_mul_sop(a, b)).to_bool_vartime());
}

// Compressed squarings followed by one batched decompression give the same powers as the full
// cyclotomic squaring, by both decompressions; the identity (all compressed parts zero) is reported as
// not decompressible.
TEST(Fp12, CompressedCyclotomicSquaringAndBatchedDecompression) {
  std::mt19937_64 rng(6);
  auto eq = [](const Fp12& a, const Fp12& b) { return fp12_ct_eq(a, b).to_bool_vartime(); };
  for (int i = 0; i < 3; ++i) {
    Fp12 f = rand_fp12(rng);
    Fp12 h = fp12_mul(fp12_conjugate(f), fp12_invert(f).value);
    Fp12 g = fp12_mul(fp12_frobenius_square(h), h);  // cyclotomic
    std::vector<Fp12Compressed> cs;
    std::vector<Fp12> want;
    Fp12 full = g;
    Fp12Compressed c = fp12_compress_cyclotomic(g);
    for (int k = 1; k <= 20; ++k) {
      full = fp12_cyclotomic_square(full);
      c = fp12_cyclotomic_square_compressed(c);
      if (k == 1 || k == 2 || k == 7 || k == 20) {
        cs.push_back(c);
        want.push_back(full);
      }
    }
    Fp12 plain = g;
    for (int k = 0; k < 20; ++k) plain = fp12_square(plain);
    EXPECT_TRUE(eq(full, plain));
    std::vector<Fp12> out(cs.size());
    ASSERT_TRUE(fp12_decompress_cyclotomic_vartime(cs, out));
    for (std::size_t k = 0; k < cs.size(); ++k) EXPECT_TRUE(eq(out[k], want[k])) << k;
    std::vector<Fp12> out_ct(cs.size());
    ASSERT_TRUE(fp12_decompress_cyclotomic(cs, out_ct).to_bool_vartime());
    for (std::size_t k = 0; k < cs.size(); ++k) EXPECT_TRUE(eq(out_ct[k], want[k])) << k;
    // One value alone decompresses the same way.
    Fp12 one_out[1];
    ASSERT_TRUE(fp12_decompress_cyclotomic_vartime(std::span(cs.data(), 1), one_out));
    EXPECT_TRUE(eq(one_out[0], want[0]));
  }
  Fp12Compressed id = fp12_compress_cyclotomic(Fp12::one());
  Fp12 out[1];
  EXPECT_FALSE(fp12_decompress_cyclotomic_vartime(std::span(&id, 1), out));
  EXPECT_FALSE(fp12_decompress_cyclotomic(std::span(&id, 1), out).to_bool_vartime());
  Fp12Compressed sq = fp12_cyclotomic_square_compressed(id);
  EXPECT_TRUE(fp2_is_zero(sq.z2).to_bool_vartime() && fp2_is_zero(sq.z3).to_bool_vartime() && fp2_is_zero(sq.z4).to_bool_vartime() &&
              fp2_is_zero(sq.z5).to_bool_vartime());
}

// The compressed squaring combines unreduced squares with exact offsets; its bounds must hold for any
// reduced coefficients, so it is checked on arbitrary (not only cyclotomic) inputs, including the
// extremes p - 1 and 0 in every position, against the same formulas in reduced arithmetic.
TEST(Fp12, CompressedSquaringFormulasOnExtremeCoefficients) {
  std::mt19937_64 rng(7);
  auto reference = [](const Fp12Compressed& a) {
    Fp2 xi{Fp381::one(), Fp381::one()}, two = Fp2::one() + Fp2::one(), three = two + Fp2::one();
    Fp12Compressed r;
    r.z2 = three * two * xi * a.z4 * a.z5 + two * a.z2;
    r.z3 = three * (a.z4 * a.z4 + xi * a.z5 * a.z5) - two * a.z3;
    r.z4 = three * (a.z2 * a.z2 + xi * a.z3 * a.z3) - two * a.z4;
    r.z5 = three * two * a.z2 * a.z3 + two * a.z5;
    return r;
  };
  std::vector<Fp2> coeffs = {Fp2{fp_max(), fp_max()}, Fp2{fp_max(), Fp381::zero()}, Fp2{Fp381::zero(), fp_max()},
                             Fp2::zero(), Fp2::one()};
  std::vector<Fp12Compressed> inputs;
  for (const Fp2& e : coeffs)
    for (const Fp2& f : coeffs) inputs.push_back({e, f, e, f});
  for (const Fp2& e : coeffs) inputs.push_back({e, rand_fp2(rng), rand_fp2(rng), e});
  for (int i = 0; i < 10; ++i) inputs.push_back({rand_fp2(rng), rand_fp2(rng), rand_fp2(rng), rand_fp2(rng)});
  for (const auto& a : inputs) {
    Fp12Compressed got = fp12_cyclotomic_square_compressed(a), want = reference(a);
    EXPECT_EQ(got.z2, want.z2);
    EXPECT_EQ(got.z3, want.z3);
    EXPECT_EQ(got.z4, want.z4);
    EXPECT_EQ(got.z5, want.z5);
  }
}

TEST(Fp12, SparseProductsFrobeniusCyclotomicInverse) {
  std::mt19937_64 rng(4);
  auto eq = [](const Fp12& a, const Fp12& b) { return fp12_ct_eq(a, b).to_bool_vartime(); };
  for (int i = 0; i < 5; ++i) {
    Fp12 f = rand_fp12(rng);
    Fp2 c0 = rand_fp2(rng), c1 = rand_fp2(rng), c4 = rand_fp2(rng);
    Fp12 e = Fp12::zero();
    e.c0.c0 = c0;
    e.c0.c1 = c1;
    e.c1.c1 = c4;
    EXPECT_TRUE(eq(fp12_mul_by_014(f, c0, c1, c4), fp12_mul(f, e)));
    EXPECT_TRUE(eq(fp12_mul_by_014_unit(f, c1, c4), fp12_mul_by_014(f, Fp2::one(), c1, c4)));
    EXPECT_TRUE(eq(fp12_mul_by_014_unit(f, c1, c4), fp12_mul_by_014_unit_sop(f, c1, c4)));
    EXPECT_TRUE(eq(fp12_square(f), fp12_mul(f, f)));
    Fp12 g = f;
    for (int k = 0; k < 2; ++k) g = fp12_frobenius(g);
    EXPECT_TRUE(eq(g, fp12_frobenius_square(f)));
    for (int k = 2; k < 6; ++k) g = fp12_frobenius(g);
    EXPECT_TRUE(eq(g, fp12_conjugate(f)));
    for (int k = 6; k < 12; ++k) g = fp12_frobenius(g);
    EXPECT_TRUE(eq(g, f));
    auto inv = fp12_invert(f);
    ASSERT_TRUE(inv.has_value());
    EXPECT_TRUE(eq(fp12_mul(f, inv.value), Fp12::one()));
    auto inv_vt = fp12_invert_vartime(f);
    ASSERT_TRUE(inv_vt.has_value());
    EXPECT_TRUE(eq(*inv_vt, inv.value));
    // An element of the cyclotomic subgroup.
    Fp12 h = fp12_mul(fp12_conjugate(f), inv.value);
    Fp12 G = fp12_mul(fp12_frobenius_square(h), h);
    EXPECT_TRUE(eq(fp12_cyclotomic_square(G), fp12_square(G)));
    EXPECT_TRUE(eq(fp12_mul(fp12_conjugate(G), G), Fp12::one()));
    EXPECT_FALSE(eq(fp12_cyclotomic_square(f), fp12_square(f)));  // outside: wrong square
  }
  Fp12 f = rand_fp12(rng);
  Fp12 pw = pow_bits(f, bits_of(pk(1)), [](const Fp12& x, const Fp12& y) { return fp12_mul(x, y); }, Fp12::one());
  EXPECT_TRUE(eq(pw, fp12_frobenius(f)));
  EXPECT_FALSE(fp12_invert_vartime(Fp12::zero()).has_value());
  auto z = fp12_invert(Fp12::zero());
  EXPECT_FALSE(z.has_value());
  EXPECT_TRUE(eq(z.value, Fp12::zero()));
  Fp12 last = f;
  last.c1.c2.c1 = last.c1.c2.c1 + Fp381::one();
  EXPECT_FALSE(eq(last, f));
}

}  // namespace
