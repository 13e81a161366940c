/*
 * Checks the pairing by its algebraic laws and against slow recomputation. A pairing is a Miller
 * loop over prepared G2 lines followed by a final exponentiation, and the tests look at the values
 * after each stage as well as at the end result. Prepared lines are compared with those of a
 * Jacobian double-and-add written here, and the final exponentiation with a plain power whose
 * exponent GMP computes. The generators have fixed seeds.
 */
#include <gtest/gtest.h>

#include "oracle.hpp"
#include "platform/panic.hpp"
#include "support.hpp"

using namespace bls12_381;
using namespace testsupport;

namespace {

bool gt_eq(const Gt& a, const Gt& b) { return gt_ct_eq(a, b).to_bool_vartime(); }
// Square-and-multiply from bit 255 down. The scalar leaves Montgomery form first, because the loop
// needs the bits of the integer itself. For s = 5 (binary 101) acc goes a, a^2, then a^4 * a; the
// leading zero bits only square one.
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
  // Without this, a pairing that always gave one would pass the equalities below.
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
      // Reached only if no panic was thrown, which counts as a failure for either form.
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
  // Scaling the lines changes the Miller value by a factor in Fp2, so the raw values differ. The
  // final exponentiation maps that factor to one, which is why both forms agree with e afterwards.
  EXPECT_FALSE(fp12_ct_eq(m1.value, m2.value).to_bool_vartime());
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime(m1), e));
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime(m2), e));
  // Identity terms and an empty loop leave f unchanged.
  PreparedG2 pid = prepare_g2(g2_identity());
  EXPECT_TRUE(pid.infinity.to_bool_vartime());
  AffineG1 id1 = g1_identity();
  MillerTerm with_ids[] = {{&P, &norm}, {&P, &pid}, {&id1, &plain}};
  // Compared before the final exponentiation, so even a stray Fp2 factor from an identity term
  // would be noticed.
  EXPECT_TRUE(fp12_ct_eq(multi_miller_loop(with_ids).value, m2.value).to_bool_vartime());
  EXPECT_TRUE(fp12_ct_eq(multi_miller_loop({}).value, Fp12::one()).to_bool_vartime());
  // e(P, Q) e(-P, Q) = 1, and term order does not matter.
  AffineG1 nP = g1_to_affine(g1_neg(g1_from_affine(P)));
  // One term uses normalized lines and the other plain ones for the same Q, so the product is one
  // only after the final exponentiation.
  MillerTerm cancel[] = {{&P, &norm}, {&nP, &plain}};
  EXPECT_TRUE(gt_eq(final_exponentiation_vartime(multi_miller_loop(cancel)), Gt::identity()));
  AffineG1 G = g1_generator();
  MillerTerm ab[] = {{&P, &norm}, {&G, &gen}}, ba[] = {{&G, &gen}, {&P, &norm}};
  EXPECT_TRUE(fp12_ct_eq(multi_miller_loop(ab).value, multi_miller_loop(ba).value).to_bool_vartime());
}

// Lines from the Jacobian doubling and addition steps, each scaled to l2 = 1: the prepared lines are
// the same lines up to an Fp2 factor, so their normalized forms are equal coefficient by coefficient.
struct Jacobian {
  // Stands for the affine point (x / z^2, y / z^3).
  Fp2 x, y, z;
};
// Replaces r by 2r and returns the tangent line at the old r. The line is built from saved locals,
// since r is overwritten before the return. In terms of the old coordinates the three values are
// 4yz^3, -6x^2z^2 and 6x^3 - 4y^2.
LineCoeffs jacobian_doubling(Jacobian& r) {
  const Fp2 t0 = fp2_square(r.x), t1 = fp2_square(r.y), t2 = fp2_square(t1);
  // (y^2 + x)^2 - x^2 - y^4 = 2xy^2, so t3 is 4xy^2.
  const Fp2 t3 = fp2_double(fp2_square(t1 + r.x) - t0 - t2);
  const Fp2 t4 = t0 + t0 + t0, t6 = r.x + t4, t5 = fp2_square(t4), zz = fp2_square(r.z);
  const Fp2 nx = t5 - t3 - t3, nz = fp2_square(r.z + r.y) - t1 - zz;
  const Fp2 ny = (t3 - nx) * t4 - fp2_double(fp2_double(fp2_double(t2)));
  r = {nx, ny, nz};
  return {fp2_double(nz * zz), fp2_neg(fp2_double(t4 * zz)),
          (fp2_square(t6) - t0 - t5) - fp2_double(fp2_double(t1))};
}
// Replaces r by r + q, with q affine, and returns the line through both. The two points must
// differ in x: otherwise t2 is zero, and with it the new z = 2 * z * t2.
LineCoeffs jacobian_addition(Jacobian& r, const AffineG2& q) {
  const Fp2 zz = fp2_square(r.z), yy = fp2_square(q.y), t0 = zz * q.x;
  const Fp2 t1 = (fp2_square(q.y + r.z) - yy - zz) * zz, t2 = t0 - r.x, t3 = fp2_square(t2);
  const Fp2 t4 = fp2_double(fp2_double(t3)), t5 = t4 * t2, t6 = t1 - r.y - r.y, t9 = t6 * q.x, t7 = t4 * r.x;
  const Fp2 nx = fp2_square(t6) - t5 - t7 - t7, nz = fp2_square(r.z + t2) - zz - t3;
  const Fp2 ny = (t7 - nx) * t6 - fp2_double(r.y * t5);
  r = {nx, ny, nz};
  const Fp2 t10 = fp2_square(q.y + nz) - yy - fp2_square(nz);
  return {fp2_double(nz), fp2_double(fp2_neg(t6)), fp2_double(t9) - t10};
}

TEST(Pairing, NormalizedPreparedLinesEqualNormalizedJacobianLines) {
  std::mt19937_64 rng(14);
  for (const AffineG2& q : {g2_generator(), g2_to_affine(g2_affine_mul(g2_generator(), rand_scalar(rng)))}) {
    std::vector<LineCoeffs> lines;
    // Starting at q accounts for the leading one bit, which the loop therefore skips without a
    // step.
    Jacobian r{q.x, q.y, Fp2::one()};
    bool found = false;
    for (int b = 63; b >= 0; --b) {
      const bool bit = (0x6900800000008000ULL >> b) & 1;
      if (!found) {
        found = bit;
        continue;
      }
      lines.push_back(jacobian_doubling(r));
      if (bit) lines.push_back(jacobian_addition(r, q));
    }
    // The constant is 0xd201000000010000 shifted right by one, so its last bit, a zero, still
    // needs a doubling. After the leading bit 62 the loop makes 62 doublings and 5 additions (bits
    // 61, 59, 56, 47 and 15); with this one that is 68 lines.
    lines.push_back(jacobian_doubling(r));
    const PreparedG2 prepared = prepare_g2_normalized(q);
    ASSERT_EQ(lines.size(), 68u);
    ASSERT_EQ(prepared.coefficients.size(), 68u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto inv = fp2_invert_vartime(lines[i].l2);
      ASSERT_TRUE(inv.has_value()) << i;
      EXPECT_TRUE(prepared.coefficients[i].l2 == Fp2::one()) << i;
      EXPECT_TRUE(prepared.coefficients[i].l1 == lines[i].l1 * *inv) << i;
      EXPECT_TRUE(prepared.coefficients[i].l0 == lines[i].l0 * *inv) << i;
    }
  }
}

TEST(Pairing, FinalExponentiationMatchesPlainPower) {
  oracle::Z p("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
  oracle::Z r("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001"), e;
  mpz_pow_ui(e.v, p.v, 12);
  mpz_sub_ui(e.v, e.v, 1);
  // Exact division is allowed because r divides p^12 - 1.
  mpz_divexact(e.v, e.v, r.v);
  // The expected value is the cube of the plain (p^12 - 1) / r power. As 3 does not divide r, the
  // cube is one only where the plain power is.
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
  // h is f^(p^6 - 1), and raising it to p^2 + 1 puts B in the cyclotomic subgroup, where the
  // conjugate is the inverse.
  Fp12 B = fp12_mul(fp12_frobenius_square(h), h);
  Fp12 y = Fp12::one();
  for (int i = 63; i >= 0; --i) {
    y = fp12_square(y);
    if ((0xd201000000010000ULL >> i) & 1) y = fp12_mul(y, B);
  }
  // y is B to the absolute value of x, so its conjugate is the power by the negative x.
  EXPECT_TRUE(fp12_ct_eq(cyclotomic_pow_x(B), fp12_conjugate(y)).to_bool_vartime());
}

}  // namespace
