#include <gtest/gtest.h>

#include "oracle.hpp"
#include "platform/panic.hpp"
#include "support.hpp"

using namespace bls12_381;
using namespace testsupport;

namespace {

bool gt_eq(const Gt& a, const Gt& b) { return gt_ct_eq(a, b).to_bool_vartime(); }
Gt gt_pow(const Gt& a, const Scalar& s) {
  auto c = scalar_montgomery_reduce(s);
  Fp12 acc = Fp12::one();
  for (int i = 255; i >= 0; --i) {
    acc = fp12_square(acc);
    if ((c[i / 64] >> (i % 64)) & 1) acc = fp12_mul(acc, a.value);
  }
  return {acc};
}

TEST(Pairing, BilinearNonDegenerateAndIdentities) {
  std::mt19937_64 rng(11);
  AffineG1 P = g1_generator();
  AffineG2 Q = g2_generator();
  Gt e = pairing_vartime(P, Q);
  EXPECT_FALSE(gt_eq(e, Gt::identity()));
  // r-th power is one: e^(q-1) * e = 1.
  EXPECT_TRUE(gt_eq(Gt{fp12_mul(gt_pow(e, -Scalar::one()).value, e.value)}, Gt::identity()));
  Scalar a = rand_scalar(rng);
  Gt lhs = pairing_vartime(g1_to_affine(g1_affine_mul(P, a)), Q);
  Gt rhs = pairing_vartime(P, g2_to_affine(g2_affine_mul(Q, a)));
  EXPECT_TRUE(gt_eq(lhs, rhs));
  EXPECT_TRUE(gt_eq(lhs, gt_pow(e, a)));
  EXPECT_TRUE(gt_eq(pairing_vartime(g1_identity(), Q), Gt::identity()));
  EXPECT_TRUE(gt_eq(pairing_vartime(P, g2_identity()), Gt::identity()));
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime({Fp12::one()}), Gt::identity()));
  EXPECT_FALSE(gt_eq(e, Gt{fp12_mul(e.value, e.value)}));
  // Zero is no Miller value: both forms abort through an equality assertion on the inversion's flag.
  for (bool constant_time : {false, true}) {
    try {
      (void)(constant_time ? final_exponentiation({Fp12::zero()}) : final_exponentiation_vartime({Fp12::zero()}));
      ADD_FAILURE() << constant_time;
    } catch (const platform::Panic& p) {
      EXPECT_EQ(std::string(p.what()), "assertion `left == right` failed\n  left: 0\n right: 1") << constant_time;
    }
  }
}

TEST(Pairing, PreparedPointsAndMultiMillerLoop) {
  std::mt19937_64 rng(12);
  AffineG1 P = g1_to_affine(g1_affine_mul(g1_generator(), rand_scalar(rng)));
  AffineG2 Q = g2_to_affine(g2_affine_mul(g2_generator(), rand_scalar(rng)));
  PreparedG2 plain = prepare_g2(Q), norm = prepare_g2_normalized(Q);
  EXPECT_EQ(plain.coefficients.size(), 68u);
  EXPECT_FALSE(plain.normalized);
  EXPECT_TRUE(norm.normalized);
  PreparedG2 gen = prepare_g2_normalized(g2_generator());
  for (auto& t : gen.coefficients) EXPECT_TRUE(t.l2 == Fp2::one());
  Gt e = pairing_vartime(P, Q);
  MillerTerm t1[] = {{&P, &plain}};
  MillerTerm t2[] = {{&P, &norm}};
  auto m1 = multi_miller_loop(t1), m2 = multi_miller_loop(t2);
  EXPECT_FALSE(fp12_ct_eq(m1.value, m2.value).to_bool_vartime());
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime(m1), e));
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime(m2), e));
  // Identity terms and an empty loop leave f unchanged.
  PreparedG2 pid = prepare_g2(g2_identity());
  EXPECT_TRUE(pid.infinity.to_bool_vartime());
  AffineG1 id1 = g1_identity();
  MillerTerm with_ids[] = {{&P, &norm}, {&P, &pid}, {&id1, &plain}};
  EXPECT_TRUE(fp12_ct_eq(multi_miller_loop(with_ids).value, m2.value).to_bool_vartime());
  EXPECT_TRUE(fp12_ct_eq(multi_miller_loop({}).value, Fp12::one()).to_bool_vartime());
  // e(P, Q) e(-P, Q) = 1, and term order does not matter.
  AffineG1 nP = g1_to_affine(g1_neg(g1_from_affine(P)));
  MillerTerm cancel[] = {{&P, &norm}, {&nP, &plain}};
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime(multi_miller_loop(cancel)), Gt::identity()));
  AffineG1 G = g1_generator();
  MillerTerm ab[] = {{&P, &norm}, {&G, &gen}}, ba[] = {{&G, &gen}, {&P, &norm}};
  EXPECT_TRUE(fp12_ct_eq(multi_miller_loop(ab).value, multi_miller_loop(ba).value).to_bool_vartime());
}

TEST(Pairing, FinalExponentiationMatchesPlainPower) {
  oracle::Z p("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
  oracle::Z r("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001"), e;
  mpz_pow_ui(e.v, p.v, 12);
  mpz_sub_ui(e.v, e.v, 1);
  mpz_divexact(e.v, e.v, r.v);
  mpz_mul_ui(e.v, e.v, 3);
  std::mt19937_64 rng(13);
  Fp12 f = rand_fp12(rng);
  Fp12 acc = Fp12::one();
  for (long i = static_cast<long>(mpz_sizeinbase(e.v, 2)) - 1; i >= 0; --i) {
    acc = fp12_square(acc);
    if (mpz_tstbit(e.v, i)) acc = fp12_mul(acc, f);
  }
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation_vartime({f}).value, acc).to_bool_vartime());
  // One is left alone (its compressed powers are all zero: the full squaring path).
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation_vartime({Fp12::one()}).value, Fp12::one()).to_bool_vartime());
  // p^2 - 1 divides (p^12 - 1) / r, so every nonzero Fp2 value is mapped to one.
  Fp12 sub = Fp12::zero();
  sub.c0.c0 = rand_fp2(rng);
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation_vartime({sub}).value, Fp12::one()).to_bool_vartime());
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation({sub}).value, Fp12::one()).to_bool_vartime());
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation_vartime({f}).value, acc).to_bool_vartime());
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation({f}).value, acc).to_bool_vartime());
  EXPECT_TRUE(fp12_ct_eq(final_exponentiation({Fp12::one()}).value, Fp12::one()).to_bool_vartime());
  // cyclotomic_pow_x is the power by x (negative) on the cyclotomic subgroup.
  Fp12 h = fp12_mul(fp12_conjugate(f), fp12_invert(f).value);
  Fp12 B = fp12_mul(fp12_frobenius_square(h), h);
  Fp12 y = Fp12::one();
  for (int i = 63; i >= 0; --i) {
    y = fp12_square(y);
    if ((0xd201000000010000ULL >> i) & 1) y = fp12_mul(y, B);
  }
  EXPECT_TRUE(fp12_ct_eq(cyclotomic_pow_x(B), fp12_conjugate(y)).to_bool_vartime());
}

}  // namespace
