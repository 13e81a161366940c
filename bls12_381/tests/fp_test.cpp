#include "bls12_381/fp.hpp"

#include <gtest/gtest.h>

#include "../src/binary_gcd.hpp"
#include "../src/exponents.hpp"
#include "bls12_381/scalar.hpp"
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
Fp381 fp_from_z(const Z& z) {
  std::uint64_t l[6];
  z.to_limbs(l);
  return fp_from_canonical({l[0], l[1], l[2], l[3], l[4], l[5]});
}
Z pm(unsigned long k) {
  Z r;
  mpz_sub_ui(r.v, kP.v, k);
  return r;
}
FpBytes fp_bytes_of(const Z& z) {
  std::uint64_t l[6];
  z.to_limbs(l);
  FpBytes b{};
  for (int i = 0; i < 48; ++i) b[47 - i] = static_cast<std::uint8_t>(l[i / 8] >> (8 * (i % 8)));
  return b;
}

// The named constants against their rules: p, R = 2^384, R2 = 2^768, R3 = 2^1152 (mod p) and
// INV = -p^-1 mod 2^64.
TEST(Fp, ConstantsFollowTheirRules) {
  EXPECT_EQ(Z::from_limbs(Fp381::MODULUS), kP);
  const struct {
    const Fp381& value;
    unsigned long power_of_two;
  } montgomery[] = {{Fp381::R, 384}, {Fp381::R2, 768}, {Fp381::R3, 1152}};
  for (const auto& c : montgomery) {
    Z two_k;
    mpz_setbit(two_k.v, c.power_of_two);
    mpz_mod(two_k.v, two_k.v, kP.v);
    EXPECT_EQ(Z::from_limbs(c.value.l), two_k) << c.power_of_two;
  }
  EXPECT_EQ(Fp381::one(), Fp381::R);
  EXPECT_EQ(canon(Fp381::one()), Z("1"));
  EXPECT_EQ(Fp381::MODULUS[0] * Fp381::INV, ~std::uint64_t{0});
}

// The two square-root powers follow their generated addition chains: a wrong table entry, window or
// slot, or an unreduced link left in the result, shows against the oracle on edge and random bases.
TEST(Fp, SquareRootPowersMatchOracle) {
  Z plus1, minus3;
  mpz_add_ui(plus1.v, kP.v, 1);
  mpz_fdiv_q_2exp(plus1.v, plus1.v, 2);
  mpz_sub_ui(minus3.v, kP.v, 3);
  mpz_fdiv_q_2exp(minus3.v, minus3.v, 2);
  std::mt19937_64 rng(77);
  std::vector<Z> bases = {Z("0"), Z("1"), Z("2"), Z("4"), pm(1), pm(2)};
  for (int i = 0; i < 16; ++i) bases.push_back(oracle::random_below(rng, kP));
  for (const Z& a : bases) {
    // Limb-wise equality: the results must be fully reduced.
    EXPECT_EQ(fp_pow_p_plus1_over4(fp_from_z(a)), fp_from_z(oracle::powmod(a, plus1, kP))) << a.hex();
    EXPECT_EQ(fp_pow_p_minus3_over4(fp_from_z(a)), fp_from_z(oracle::powmod(a, minus3, kP))) << a.hex();
  }
}

TEST(Fp, ArithmeticMatchesBigIntegerOracleBothKernels) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 400; ++i) {
    Z a = i < 3 ? pm(1) : oracle::random_below(rng, kP), b = i < 2 ? pm(1) : oracle::random_below(rng, kP);
    Fp381 fa = fp_from_z(a), fb = fp_from_z(b);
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
      xs[k] = fp_from_z(x);
      ys[k] = fp_from_z(y);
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

// The product's result leaves the kernel in registers: dependent chains that overwrite an operand with
// the result (x = x * y, x = x * x), against GMP at every link, from edge and random starts.
TEST(Fp, ProductChainsOverwritingAnOperandMatchOracle) {
  std::mt19937_64 rng(5);
  for (const Z& start : {Z("0"), Z("1"), pm(1), pm(2), oracle::random_below(rng, kP)}) {
    Z xz = start, yz = oracle::random_below(rng, kP);
    Fp381 x = fp_from_z(xz), y = fp_from_z(yz);
    for (int k = 0; k < 64; ++k) {
      if (k % 3 == 2) {
        x = x * x;
        xz = oracle::mulmod(xz, xz, kP);
      } else {
        x = fp_mul(x, y);
        xz = oracle::mulmod(xz, yz, kP);
      }
      ASSERT_EQ(canon(x), xz) << start.hex() << " link " << k;
    }
    y = fp_mul(x, y);  // the result overwrites the second operand
    EXPECT_EQ(canon(y), oracle::mulmod(xz, yz, kP)) << start.hex();
  }
}

// The MULX/ADX product and sums of products against the portable product-then-reduce, limb for limb, on
// every pair of a table of operands whose rows and Montgomery steps take each carry: zero and sparse limbs
// (a step whose low limb is already zero carries nothing), all-ones limbs (every carry ripples to the top
// limb), p - 1, p (the product's step on b alone then gives p itself), 2p - 1 and 2^381 - 1 (products up
// to the kernels' input bound of 2p), and random values.
TEST(Fp, ProductKernelsMatchPortableOnCarryEdges) {
  if (!detail::kHaveMulxAdx) GTEST_SKIP() << "no MULX/ADX on this CPU: fp_mul is the portable form";
  using detail::u64;
  const u64 ones = ~0ULL;
  const std::vector<std::array<u64, 6>> table = {
      {0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 1},
      {ones, 0, 0, 0, 0, 0},
      {ones, ones, ones, ones, ones, 0},
      {ones, ones, ones, ones, ones, 0x1000000000000000ULL},
      {ones, ones, ones, ones, ones, (1ULL << 61) - 1},  // 2^381 - 1, in [p, 2p)
      {0, ones, 0, ones, 0, ones >> 3},
      {1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 60},
      {Fp381::MODULUS[0] - 1, Fp381::MODULUS[1], Fp381::MODULUS[2], Fp381::MODULUS[3], Fp381::MODULUS[4],
       Fp381::MODULUS[5]},
      {Fp381::MODULUS[0], Fp381::MODULUS[1], Fp381::MODULUS[2], Fp381::MODULUS[3], Fp381::MODULUS[4],
       Fp381::MODULUS[5]},
      {Fp381::R.l[0], Fp381::R.l[1], Fp381::R.l[2], Fp381::R.l[3], Fp381::R.l[4], Fp381::R.l[5]},
  };
  std::vector<Fp381> ops;
  for (const auto& l : table) ops.push_back(Fp381{{l[0], l[1], l[2], l[3], l[4], l[5]}});
  Z two_p_minus_1;
  mpz_mul_ui(two_p_minus_1.v, kP.v, 2);
  mpz_sub_ui(two_p_minus_1.v, two_p_minus_1.v, 1);
  std::mt19937_64 rng(381);
  for (const Z& z : {two_p_minus_1, oracle::random_below(rng, two_p_minus_1), oracle::random_below(rng, two_p_minus_1)}) {
    Fp381 f;
    z.to_limbs(f.l);
    ops.push_back(f);
  }
  for (int i = 0; i < 16; ++i) ops.push_back(fp_from_z(oracle::random_below(rng, kP)));
  auto portable = [](const Fp381& a, const Fp381& b) {
    Fp381 r;
    detail::fp_mul_portable(r.l, a.l, b.l);
    return r;
  };
  for (const Fp381& a : ops) {
    for (const Fp381& b : ops) {
      const Fp381 want = portable(a, b);
      ASSERT_LT(mpz_cmp(Z::from_limbs(want.l).v, kP.v), 0);
      ASSERT_EQ(fp_mul(a, b), want) << Z::from_limbs(a.l).hex() << " * " << Z::from_limbs(b.l).hex();
    }
  }
  // Sums of 2, 4 and 6 products take reduced operands: every window of the table's reduced values.
  std::vector<Fp381> reduced;
  for (const Fp381& a : ops)
    if (mpz_cmp(Z::from_limbs(a.l).v, kP.v) < 0) reduced.push_back(a);
  const std::size_t n = reduced.size();
  for (std::size_t i = 0; i < n; ++i) {
    Fp381 xs[6], ys[6];
    Fp381 want = Fp381::zero();
    for (std::size_t k = 0; k < 6; ++k) {
      xs[k] = reduced[(i + k) % n];
      ys[k] = reduced[(i * 5 + 3 * k + 1) % n];
    }
    for (std::size_t k = 0; k < 6; ++k) {
      want = fp_add(want, portable(xs[k], ys[k]));
      if (k == 1) {
        const Fp381 a2[2] = {xs[0], xs[1]}, b2[2] = {ys[0], ys[1]};
        EXPECT_EQ(fp_sum_of_products(a2, b2), want) << i;
      }
      if (k == 3) {
        const Fp381 a4[4] = {xs[0], xs[1], xs[2], xs[3]}, b4[4] = {ys[0], ys[1], ys[2], ys[3]};
        EXPECT_EQ(fp_sum_of_products(a4, b4), want) << i;
      }
    }
    EXPECT_EQ(fp_sum_of_products(xs, ys), want) << i;
  }
}

// The double-width kernels and the unreduced operand forms, on raw limbs against GMP: products of
// inputs up to 2p - 1 (squares too), reductions of inputs up to p * 2^384 - 1, sums and differences mod p * 2^384.
TEST(Fp, WideKernelsAndUnreducedOperandsMatchOracle) {
  using detail::u64;
  Z R, pR, Rinv, twoP;
  mpz_setbit(R.v, 384);
  mpz_mul(pR.v, kP.v, R.v);
  mpz_invert(Rinv.v, R.v, kP.v);
  mpz_mul_ui(twoP.v, kP.v, 2);
  auto raw = [](const Z& z) {
    Fp381 f;
    z.to_limbs(f.l);
    return f;
  };
  auto wide = [](const Z& z) {
    FpWide w;
    z.to_limbs(w.l);
    return w;
  };
  auto zw = [](const FpWide& w) { return Z::from_limbs(w.l); };
  auto zf = [](const Fp381& f) { return Z::from_limbs(f.l); };
  auto sub1 = [](const Z& z) {
    Z r;
    mpz_sub_ui(r.v, z.v, 1);
    return r;
  };
  Z top;  // 2^381 - 1, below 2p
  mpz_setbit(top.v, 381);
  mpz_sub_ui(top.v, top.v, 1);
  std::mt19937_64 rng(7);
  std::vector<Z> ops = {Z("0"), Z("1"), pm(1), kP, sub1(twoP), top};
  // Limbs of all ones below the top one: every carry of the doubling and diagonal chains is taken.
  for (u64 hi : {0ULL, 1ULL, 0x1000000000000000ULL}) {
    u64 l[6] = {~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, hi};
    ops.push_back(Z::from_limbs(l));
    u64 m[6] = {~0ULL, 0, ~0ULL, 0, ~0ULL, hi};
    ops.push_back(Z::from_limbs(m));
    // Top bits alone: the square takes 2a limb by limb, each limb with the top bit of the one below.
    u64 t[6] = {1ULL << 63, 1ULL << 63, 0, 1ULL << 63, 1ULL << 63, hi};
    ops.push_back(Z::from_limbs(t));
  }
  for (int i = 0; i < 60; ++i) ops.push_back(oracle::random_below(rng, twoP));
  for (const Z& m : {sub1(twoP), top}) {  // the largest sums of three products
    Z want;
    mpz_mul(want.v, m.v, m.v);
    mpz_mul_ui(want.v, want.v, 3);
    const Fp381 xs[3] = {raw(m), raw(m), raw(m)};
    EXPECT_EQ(zw(fp_sum_of_products_wide(xs, xs)), want) << m.hex();
    FpWide wp;
    detail::fp_sop3_wide_portable(wp.l, xs, xs);
    EXPECT_EQ(zw(wp), want);
  }
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Z& a = ops[i];
    const Z& b = ops[(i * 7 + 3) % ops.size()];
    Z prod;
    mpz_mul(prod.v, a.v, b.v);
    FpWide w = fp_mul_wide(raw(a), raw(b));
    EXPECT_EQ(zw(w), prod) << a.hex() << " " << b.hex();
    FpWide wp;
    detail::fp_mul_wide_portable(wp.l, raw(a).l, raw(b).l);
    EXPECT_EQ(zw(wp), prod);
    // Sums of three plain products (the line product's wide sums), up to 12 p^2 for factors below 2p.
    const Z& c = ops[(i * 5 + 1) % ops.size()];
    const Z& d = ops[(i * 11 + 2) % ops.size()];
    const Z& e = ops[(i * 13 + 5) % ops.size()];
    const Z& g = ops[(i * 3 + 4) % ops.size()];
    Z sum, t;
    mpz_mul(t.v, c.v, d.v);
    mpz_add(sum.v, prod.v, t.v);
    mpz_mul(t.v, e.v, g.v);
    mpz_add(sum.v, sum.v, t.v);
    const Fp381 xs[3] = {raw(a), raw(c), raw(e)}, ys[3] = {raw(b), raw(d), raw(g)};
    EXPECT_EQ(zw(fp_sum_of_products_wide(xs, ys)), sum) << a.hex() << " " << c.hex() << " " << e.hex();
    detail::fp_sop3_wide_portable(wp.l, xs, ys);
    EXPECT_EQ(zw(wp), sum);
    // Montgomery product of unreduced operands: a b R^-1 mod p, fully reduced.
    Z want = oracle::mulmod(prod, Rinv, kP);
    EXPECT_EQ(zf(fp_mul(raw(a), raw(b))), want) << a.hex() << " " << b.hex();
    EXPECT_EQ(zf(fp_reduce_wide(w)), want);
    Fp381 r;
    detail::fp_mul_portable(r.l, raw(a).l, raw(b).l);
    EXPECT_EQ(zf(r), want);
    // The square kernel on the same unreduced inputs.
    Z sq;
    mpz_mul(sq.v, a.v, a.v);
    Z want_sq = oracle::mulmod(sq, Rinv, kP);
    EXPECT_EQ(zf(fp_square(raw(a))), want_sq) << a.hex();
    detail::fp_sqr_portable(r.l, raw(a).l);
    EXPECT_EQ(zf(r), want_sq);
    // Without the final subtraction: the same residue, below 2p, so it can feed the next square.
    Z u = zf(fp_square_unreduced(raw(a)));
    EXPECT_LT(mpz_cmp(u.v, twoP.v), 0) << a.hex();
    mpz_mod(u.v, u.v, kP.v);
    EXPECT_EQ(u, want_sq) << a.hex();
  }
  // A chain of unreduced squares fed its own outputs (which reach [p, 2p)) ends at the reduced chain's value.
  for (const Z& start : {pm(1), top, oracle::random_below(rng, kP)}) {
    Fp381 x = raw(start), y = raw(start);
    bool above_p = false;
    for (int k = 0; k < 400; ++k) {
      x = fp_square(x);
      y = fp_square_unreduced(y);
      above_p = above_p || mpz_cmp(zf(y).v, kP.v) >= 0;
    }
    EXPECT_EQ(zf(fp_mul(y, Fp381::one())), zf(fp_mul(x, Fp381::one()))) << start.hex();
    if (detail::kHaveMulxAdx) {
      EXPECT_TRUE(above_p) << "the chain never left [0, p)";
    }
  }
  // Runs of squarings in one kernel: the same values as one square at a time, for run lengths the powers
  // use, on edge inputs (links at or above p included).
  for (const Z& start : {Z("0"), Z("1"), pm(1), top, sub1(twoP), oracle::random_below(rng, twoP)}) {
    for (int n : {0, 1, 2, 5, 6, 31, 200}) {
      Fp381 y = raw(start);
      for (int k = 0; k < n; ++k) y = fp_square_unreduced(y);
      Fp381 z = fp_square_n_unreduced(raw(start), n);
      EXPECT_LT(mpz_cmp(zf(z).v, twoP.v), 0) << start.hex() << " " << n;
      EXPECT_EQ(zf(z), zf(y)) << start.hex() << " " << n;
    }
  }
  std::vector<Z> wides = {Z("0"), Z("1"), sub1(pR), sub1(R), R};
  for (int i = 0; i < 60; ++i) wides.push_back(oracle::random_below(rng, pR));
  for (std::size_t i = 0; i < wides.size(); ++i) {
    const Z& x = wides[i];
    const Z& y = wides[(i * 5 + 1) % wides.size()];
    Z want = oracle::mulmod(x, Rinv, kP);
    EXPECT_EQ(zf(fp_reduce_wide(wide(x))), want) << x.hex();
    Fp381 r;
    detail::fp_redc_portable(r.l, wide(x).l);
    EXPECT_EQ(zf(r), want);
    EXPECT_EQ(zw(fp_wide_add(wide(x), wide(y))), oracle::addmod(x, y, pR));
    EXPECT_EQ(zw(fp_wide_sub(wide(x), wide(y))), oracle::submod(x, y, pR));
    if (mpz_cmp(x.v, y.v) >= 0) {
      Z d;
      mpz_sub(d.v, x.v, y.v);
      EXPECT_EQ(zw(fp_wide_sub_exact(wide(x), wide(y))), d);
    }
  }
  // Unreduced sum and difference of reduced operands: plain a + b and a - b + p.
  for (int i = 0; i < 50; ++i) {
    Z a = i == 0 ? pm(1) : oracle::random_below(rng, kP), b = i == 1 ? pm(1) : oracle::random_below(rng, kP);
    Z s, d;
    mpz_add(s.v, a.v, b.v);
    mpz_add(d.v, a.v, kP.v);
    mpz_sub(d.v, d.v, b.v);
    EXPECT_EQ(zf(fp_add_unreduced(raw(a), raw(b))), s);
    EXPECT_EQ(zf(fp_sub_unreduced(raw(a), raw(b))), d);
  }
}

TEST(Fp, NegationZeroAndInverseEdges) {
  EXPECT_EQ(-Fp381::zero(), Fp381::zero());
  Fp381 a = fp_from_z(Z("1234567890abcdef"));
  EXPECT_EQ(Fp381::zero() - a, -a);
  EXPECT_EQ(a + (-a), Fp381::zero());
  auto z = fp_invert(Fp381::zero());
  EXPECT_FALSE(z.has_value());
  EXPECT_EQ(z.value, Fp381::zero());
  EXPECT_FALSE(fp_invert_vartime(Fp381::zero()).has_value());
  EXPECT_EQ(fp_invert(Fp381::one()).value, Fp381::one());
  EXPECT_EQ(*fp_invert_vartime(Fp381::one()), Fp381::one());
  // The word-step inversion on values whose raw limbs are short, long or have long runs of equal
  // bits (its approximations read the top and bottom bits), against the fixed chain.
  Z two_380;
  mpz_setbit(two_380.v, 380);
  std::vector<Z> raws = {Z("1"), Z("2"), Z("3"), pm(1), pm(2), two_380, Z("ffffffffffffffff"),
                         Z("10000000000000000"), Z("7fffffff"), Z("80000000")};
  for (const Z& z : raws) {
    Fp381 f;
    z.to_limbs(f.l);  // raw Montgomery limbs
    auto ct = fp_invert(f);
    auto vt = fp_invert_vartime(f);
    ASSERT_TRUE(vt.has_value()) << z.hex();
    EXPECT_EQ(*vt, ct.value) << z.hex();
    EXPECT_EQ(f * *vt, Fp381::one()) << z.hex();
  }
  Fp381 p_raw;
  kP.to_limbs(p_raw.l);  // not canonical: refused
  EXPECT_FALSE(fp_invert_vartime(p_raw).has_value());
}

// The constant-time inversion on the raw limbs its word approximations read: every power of two
// below p, p less each of them, runs of ones, whole limbs of ones, and random values; each inverse
// times its input is one.
TEST(Fp, ConstantTimeInverseMatchesOracle) {
  std::vector<Z> raws = {Z("ffffffffffffffff0000000000000000"),
                         Z("ffffffffffffffff00000000000000000000000000000000"),
                         Z("ffffffffffffffff0000000000000000000000000000000000000000000000000000000000000000"),
                         Z("19ffffffffffffff00000000000000000000000000000000000000000000000000000000000000000000000000000000"),
                         Z("15555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555")};
  for (unsigned k = 0; k < 381; ++k) {
    Z two_k, ones;
    mpz_setbit(two_k.v, k);
    mpz_sub_ui(ones.v, two_k.v, 1);
    raws.push_back(two_k);
    if (mpz_sgn(ones.v) > 0) raws.push_back(ones);
    Z below;
    mpz_sub(below.v, kP.v, two_k.v);
    raws.push_back(below);
  }
  std::mt19937_64 rng(381);
  for (int i = 0; i < 20000; ++i) raws.push_back(oracle::random_below(rng, kP));
  for (const Z& z : raws) {
    if (mpz_sgn(z.v) == 0 || mpz_cmp(z.v, kP.v) >= 0) continue;
    Fp381 f;
    z.to_limbs(f.l);
    const auto inv = fp_invert(f);
    ASSERT_TRUE(inv.has_value()) << z.hex();
    ASSERT_EQ(f * inv.value, Fp381::one()) << z.hex();
    EXPECT_EQ(inv.value, *fp_invert_vartime(f)) << z.hex();
  }
}

// The binary GCD's fixed batch counts against the inputs that need the most steps: 2^(k-1) takes all
// 2k - 1 steps to bring a to 0 (the inverse itself is found earlier, so the other tests cannot see a
// count that is too small), and one batch fewer leaves it short. Every input must end with a = 0 and
// give 1 / y.
template <std::size_t N, int Batches>
void expect_gcd_completes(const Z& m, const std::uint64_t (&modulus)[N], std::uint64_t minv) {
  const unsigned k = static_cast<unsigned>(mpz_sizeinbase(m.v, 2));
  std::vector<Z> ys;
  for (unsigned j = 0; j < k; ++j) {
    Z two_j, below, above;
    mpz_setbit(two_j.v, j);
    mpz_sub(below.v, m.v, two_j.v);
    mpz_add_ui(above.v, two_j.v, 1);
    ys.push_back(two_j);
    ys.push_back(below);
    ys.push_back(above);
  }
  for (unsigned long d = 2; d < 300; ++d) {
    Z q;
    mpz_fdiv_q_ui(q.v, m.v, d);
    ys.push_back(q);
    mpz_add_ui(q.v, q.v, 1);
    ys.push_back(q);
  }
  std::mt19937_64 rng(k);
  for (int i = 0; i < 2000; ++i) ys.push_back(oracle::random_below(rng, m));
  const std::uint64_t one[N] = {1};
  for (const Z& y : ys) {
    if (mpz_sgn(y.v) == 0 || mpz_cmp(y.v, m.v) >= 0) continue;
    std::uint64_t raw[N], out[N];
    y.to_limbs(raw);
    Z inv;
    mpz_invert(inv.v, y.v, m.v);
    // The portable matrix updates everywhere, the MULX/ADX kernels where the CPU has them.
    const std::uint64_t done = detail::gcd_invert<N, Batches, false>(out, raw, one, modulus, minv);
    ASSERT_EQ(done, ~std::uint64_t{0}) << "a not 0 after the batches for y = " << y.hex();
    ASSERT_EQ(Z::from_limbs(out), inv) << y.hex();
    if (detail::kHaveMulxAdx) {
      const std::uint64_t done_adx = detail::gcd_invert<N, Batches, true>(out, raw, one, modulus, minv);
      ASSERT_EQ(done_adx, ~std::uint64_t{0}) << "a not 0 after the batches for y = " << y.hex();
      ASSERT_EQ(Z::from_limbs(out), inv) << y.hex();
    }
  }
  Z top;
  mpz_setbit(top.v, k - 1);
  std::uint64_t raw[N], out[N];
  top.to_limbs(raw);
  EXPECT_EQ((detail::gcd_invert<N, Batches - 1, false>(out, raw, one, modulus, minv)), 0u);
  if (detail::kHaveMulxAdx) {
    EXPECT_EQ((detail::gcd_invert<N, Batches - 1, true>(out, raw, one, modulus, minv)), 0u);
  }
}

TEST(BinaryGcd, EveryInputEndsWithinTheFixedBatches) {
  expect_gcd_completes<6, detail::kFpGcdBatches>(kP, Fp381::MODULUS, Fp381::INV);
  const Z q("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  expect_gcd_completes<4, detail::kScalarGcdBatches>(q, Scalar::MODULUS, Scalar::INV);
}

TEST(Fp, BytesTable) {
  struct Case {
    FpBytes b;
    bool ok;
  };
  FpBytes ff;
  ff.fill(0xff);
  std::vector<Case> cases = {{fp_bytes_of(pm(1)), true}, {fp_bytes_of(kP), false}, {ff, false}, {{}, true}};
  Z p1;
  mpz_add_ui(p1.v, kP.v, 1);
  cases.push_back({fp_bytes_of(p1), false});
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
    EXPECT_EQ(fp_lexicographically_largest(fp_from_z(c.v)).to_bool_vartime(), c.largest) << c.v.hex();
  auto s0 = fp_sqrt(Fp381::zero());
  EXPECT_TRUE(s0.has_value());
  EXPECT_EQ(s0.value, Fp381::zero());
  auto s4 = fp_sqrt(fp_from_z(Z("4")));
  EXPECT_TRUE(s4.has_value());
  EXPECT_EQ(canon(s4.value), pm(2));
  // -1 is a non-square since p = 3 mod 4: r^2 = 1 = -(-1).
  auto sn = fp_sqrt(-Fp381::one());
  EXPECT_FALSE(sn.has_value());
  EXPECT_EQ(fp_square(sn.value), Fp381::one());
}

}  // namespace
