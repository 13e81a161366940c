#include "bls12_381/fp.hpp"

#include <gtest/gtest.h>

#include "oracle.hpp"

using namespace bls12_381;
using oracle::Z;

namespace {

const Z kP("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");

Z canon(const Fp381& a) {
  auto c = fp_to_canonical(a);
  std::uint64_t l[6] = {c[0], c[1], c[2], c[3], c[4], c[5]};
  return Z::from_limbs(l);
}
Fp381 from_z(const Z& z) {
  std::uint64_t l[6];
  z.to_limbs(l);
  return fp_from_canonical({l[0], l[1], l[2], l[3], l[4], l[5]});
}
Z pm(unsigned long k) {
  Z r;
  mpz_sub_ui(r.v, kP.v, k);
  return r;
}
FpBytes bytes_of(const Z& z) {
  std::uint64_t l[6];
  z.to_limbs(l);
  FpBytes b{};
  for (int i = 0; i < 48; ++i) b[47 - i] = static_cast<std::uint8_t>(l[i / 8] >> (8 * (i % 8)));
  return b;
}

TEST(Fp, ArithmeticMatchesBigIntegerOracleBothKernels) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 400; ++i) {
    Z a = i < 3 ? pm(1) : oracle::random_below(rng, kP), b = i < 2 ? pm(1) : oracle::random_below(rng, kP);
    Fp381 fa = from_z(a), fb = from_z(b);
    Z prod = oracle::mulmod(a, b, kP);
    EXPECT_EQ(canon(fa * fb), prod);
    Fp381 r;
    detail::fp_mul_portable(r.l, fa.l, fb.l);
    EXPECT_EQ(canon(r), prod);
    detail::fp_sqr_portable(r.l, fa.l);
    EXPECT_EQ(canon(r), oracle::mulmod(a, a, kP));
    EXPECT_EQ(canon(fp_square(fa)), oracle::mulmod(a, a, kP));
    EXPECT_EQ(canon(fa + fb), oracle::addmod(a, b, kP));
    EXPECT_EQ(canon(fa - fb), oracle::submod(a, b, kP));
    EXPECT_EQ(canon(fp_double(fa)), oracle::addmod(a, a, kP));
    EXPECT_EQ(canon(-fa), oracle::submod(Z("0"), a, kP));
    // Sums of products: asm and portable kernels against separate products.
    Fp381 xs[6], ys[6];
    Z sum("0");
    for (int k = 0; k < 6; ++k) {
      Z x = i < 2 ? pm(1) : oracle::random_below(rng, kP), y = i < 2 ? pm(1) : oracle::random_below(rng, kP);
      xs[k] = from_z(x);
      ys[k] = from_z(y);
      sum = oracle::addmod(sum, oracle::mulmod(x, y, kP), kP);
      if (k == 1) {
        Fp381 a2[2] = {xs[0], xs[1]}, b2[2] = {ys[0], ys[1]};
        EXPECT_EQ(canon(fp_sum_of_products(a2, b2)), sum);
        EXPECT_EQ(canon(fp_sum_of_products_portable(a2, b2)), sum);
      }
      if (k == 3) {
        Fp381 a4[4] = {xs[0], xs[1], xs[2], xs[3]}, b4[4] = {ys[0], ys[1], ys[2], ys[3]};
        EXPECT_EQ(canon(fp_sum_of_products(a4, b4)), sum);
        EXPECT_EQ(canon(fp_sum_of_products_portable(a4, b4)), sum);
      }
    }
    EXPECT_EQ(canon(fp_sum_of_products(xs, ys)), sum);
    EXPECT_EQ(canon(fp_sum_of_products_portable(xs, ys)), sum);
    if (i > 0) {
      auto inv = fp_invert(fa);
      auto inv2 = fp_invert_vartime(fa);
      ASSERT_TRUE(inv.has_value());
      ASSERT_TRUE(inv2.has_value());
      EXPECT_EQ(inv.value, *inv2);
      EXPECT_EQ(fa * inv.value, Fp381::one());
    }
  }
}

TEST(Fp, NegationZeroAndInverseEdges) {
  EXPECT_EQ(-Fp381::zero(), Fp381::zero());
  Fp381 a = from_z(Z("1234567890abcdef"));
  EXPECT_EQ(Fp381::zero() - a, -a);
  EXPECT_EQ(a + (-a), Fp381::zero());
  auto z = fp_invert(Fp381::zero());
  EXPECT_FALSE(z.has_value());
  EXPECT_EQ(z.value, Fp381::zero());
  EXPECT_FALSE(fp_invert_vartime(Fp381::zero()).has_value());
  EXPECT_EQ(fp_invert(Fp381::one()).value, Fp381::one());
  EXPECT_EQ(*fp_invert_vartime(Fp381::one()), Fp381::one());
}

TEST(Fp, BytesTable) {
  struct Case {
    FpBytes b;
    bool ok;
  };
  FpBytes ff;
  ff.fill(0xff);
  std::vector<Case> cases = {{bytes_of(pm(1)), true}, {bytes_of(kP), false}, {ff, false}, {{}, true}};
  Z p1;
  mpz_add_ui(p1.v, kP.v, 1);
  cases.push_back({bytes_of(p1), false});
  for (auto& c : cases) {
    auto r = fp_from_bytes(c.b);
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(fp_to_bytes(r.value), c.b);
    }
  }
  FpBytes one{};
  one[47] = 1;
  EXPECT_EQ(fp_to_bytes(Fp381::one()), one);
}

TEST(Fp, LexicographicOrderAndSqrt) {
  Z half;
  mpz_sub_ui(half.v, kP.v, 1);
  mpz_fdiv_q_2exp(half.v, half.v, 1);
  Z half1;
  mpz_add_ui(half1.v, half.v, 1);
  struct Case {
    Z v;
    bool largest;
  };
  for (auto& c : std::vector<Case>{{Z("0"), false}, {Z("1"), false}, {half, false}, {half1, true}, {pm(1), true}})
    EXPECT_EQ(fp_lexicographically_largest(from_z(c.v)).as_bool(), c.largest) << c.v.hex();
  auto s0 = fp_sqrt(Fp381::zero());
  EXPECT_TRUE(s0.has_value());
  EXPECT_EQ(s0.value, Fp381::zero());
  auto s4 = fp_sqrt(from_z(Z("4")));
  EXPECT_TRUE(s4.has_value());
  EXPECT_EQ(canon(s4.value), pm(2));
  // -1 is a non-square since p = 3 mod 4: r^2 = 1 = -(-1).
  auto sn = fp_sqrt(-Fp381::one());
  EXPECT_FALSE(sn.has_value());
  EXPECT_EQ(fp_square(sn.value), Fp381::one());
}

}  // namespace
