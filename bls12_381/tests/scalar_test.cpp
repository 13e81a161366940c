#include "bls12_381/scalar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "oracle.hpp"

using namespace bls12_381;
using oracle::Z;

namespace {

const Z kQ("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");

Z canon(const Scalar& s) {
  auto c = scalar_montgomery_reduce(s);
  std::uint64_t l[4] = {c[0], c[1], c[2], c[3]};
  return Z::from_limbs(l);
}
Scalar scalar_from_z(const Z& z) {
  std::uint64_t l[4];
  z.to_limbs(l);
  auto r = scalar_from_limbs({l[0], l[1], l[2], l[3]});
  EXPECT_TRUE(r.has_value());
  return r.value;
}
void limbs_of(const Z& z, std::array<std::uint64_t, 4>& out) {
  std::uint64_t l[4];
  z.to_limbs(l);
  out = {l[0], l[1], l[2], l[3]};
}
std::array<std::uint8_t, 32> scalar_bytes_of(const Z& z) {
  std::uint64_t l[4];
  z.to_limbs(l);
  std::array<std::uint8_t, 32> b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(l[i / 8] >> (8 * (i % 8)));
  return b;
}

TEST(Scalar, ArithmeticMatchesBigIntegerOracle) {
  std::mt19937_64 rng(1234);
  Z qm1;
  mpz_sub_ui(qm1.v, kQ.v, 1);
  for (int i = 0; i < 300; ++i) {
    Z a = i == 0 ? qm1 : oracle::random_below(rng, kQ), b = i < 2 ? qm1 : oracle::random_below(rng, kQ);
    Scalar sa = scalar_from_z(a), sb = scalar_from_z(b);
    EXPECT_EQ(canon(sa * sb), oracle::mulmod(a, b, kQ));
    EXPECT_EQ(canon(scalar_square(sa)), oracle::mulmod(a, a, kQ));
    EXPECT_EQ(canon(sa + sb), oracle::addmod(a, b, kQ));
    EXPECT_EQ(canon(sa - sb), oracle::submod(a, b, kQ));
    EXPECT_EQ(canon(scalar_double(sa)), oracle::addmod(a, a, kQ));
    EXPECT_EQ(canon(-sa), oracle::submod(Z("0"), a, kQ));
    auto inv = scalar_invert(sa);
    ASSERT_TRUE(inv.has_value());
    EXPECT_EQ(sa * inv.value, Scalar::one());
  }
}

// The named constants against their rules: q, R = 2^256, R2 = 2^512, R3 = 2^768 (mod q),
// INV = -q^-1 mod 2^64, q - 1 = 2^S t with t odd, GENERATOR = 7 and ROOT_OF_UNITY = 7^t, of order 2^S.
TEST(Scalar, ConstantsFollowTheirRules) {
  EXPECT_EQ(Z::from_limbs(Scalar::MODULUS), kQ);
  const struct {
    const Scalar& value;
    unsigned long power_of_two;
  } montgomery[] = {{Scalar::R, 256}, {Scalar::R2, 512}, {Scalar::R3, 768}};
  for (const auto& c : montgomery) {
    Z two_k;
    mpz_setbit(two_k.v, c.power_of_two);
    mpz_mod(two_k.v, two_k.v, kQ.v);
    EXPECT_EQ(Z::from_limbs(c.value.l), two_k) << c.power_of_two;
  }
  EXPECT_EQ(Scalar::one(), Scalar::R);
  EXPECT_EQ(Scalar::MODULUS[0] * Scalar::INV, ~std::uint64_t{0});
  Z t;
  mpz_sub_ui(t.v, kQ.v, 1);
  mpz_fdiv_q_2exp(t.v, t.v, Scalar::S);
  EXPECT_TRUE(mpz_odd_p(t.v));
  EXPECT_EQ(canon(Scalar::GENERATOR), Z("7"));
  EXPECT_EQ(canon(Scalar::ROOT_OF_UNITY), oracle::powmod(Z("7"), t, kQ));
  Scalar x = Scalar::ROOT_OF_UNITY;
  for (std::uint32_t i = 1; i < Scalar::S; ++i) x = scalar_square(x);
  EXPECT_EQ(x, -Scalar::one());
}

// The inversion and the power by (t - 1) / 2 against the oracle's powers, on edge values (zero, one,
// q - 1, a generator) and random elements.
TEST(Scalar, InversionAndHalfOddPartPowerMatchTheOraclePowers) {
  const Z t_minus1_over2("39f6d3a994cebea4199cec0404d0ec02a9ded2017fff2dff7fffffff");
  Z q_minus2, qm1;
  mpz_sub_ui(q_minus2.v, kQ.v, 2);
  mpz_sub_ui(qm1.v, kQ.v, 1);
  std::mt19937_64 rng(77);
  std::vector<Z> bases = {Z("0"), Z("1"), qm1, Z("7")};
  for (int i = 0; i < 20; ++i) bases.push_back(oracle::random_below(rng, kQ));
  for (const Z& a : bases) {
    const Scalar s = scalar_from_z(a);
    EXPECT_EQ(canon(scalar_pow_t_minus1_over2(s)), oracle::powmod(a, t_minus1_over2, kQ));
    const auto inv = scalar_invert(s);
    EXPECT_EQ(canon(inv.value), oracle::powmod(a, q_minus2, kQ));
    EXPECT_EQ(inv.has_value(), mpz_sgn(a.v) != 0);
  }
}

// The inversion on the raw limbs its word approximations read: powers of two, runs of ones, q less a
// power of two, whole limbs of ones, and random values; each against Fermat's a^(q - 2).
TEST(Scalar, InverseOnRawLimbsMatchesFermat) {
  Z q_minus2;
  mpz_sub_ui(q_minus2.v, kQ.v, 2);
  std::vector<Z> raws = {Z("ffffffffffffffff"), Z("ffffffffffffffff0000000000000000"),
                         Z("ffffffffffffffff00000000000000000000000000000000"),
                         Z("3fffffffffffffff000000000000000000000000000000000000000000000000"),
                         Z("5555555555555555555555555555555555555555555555555555555555555555")};
  for (unsigned k = 0; k < 255; ++k) {
    Z two_k, ones, below;
    mpz_setbit(two_k.v, k);
    mpz_sub_ui(ones.v, two_k.v, 1);
    mpz_sub(below.v, kQ.v, two_k.v);
    raws.push_back(two_k);
    raws.push_back(below);
    if (mpz_sgn(ones.v) > 0) raws.push_back(ones);
  }
  std::mt19937_64 rng(255);
  for (int i = 0; i < 5000; ++i) raws.push_back(oracle::random_below(rng, kQ));
  for (const Z& z : raws) {
    ASSERT_LT(mpz_cmp(z.v, kQ.v), 0) << z.hex();
    Scalar s;
    z.to_limbs(s.l);  // raw Montgomery limbs
    const auto inv = scalar_invert(s);
    ASSERT_TRUE(inv.has_value()) << z.hex();
    ASSERT_EQ(canon(inv.value), oracle::powmod(canon(s), q_minus2, kQ)) << z.hex();
  }
}

// The product kernels (MULX where this CPU has it, and the portable form) against the generic
// product-then-reduce template and the big-integer oracle. The first operand is an element (below q),
// the second any 256-bit value; the edges drive the carry chains and the final subtraction.
struct Kernel {
  const char* name;
  void (*mul)(std::uint64_t*, const std::uint64_t*, const std::uint64_t*);
  void (*sqr)(std::uint64_t*, const std::uint64_t*);
};
std::vector<Kernel> product_kernels() {
  std::vector<Kernel> ks{{"portable", detail::scalar_mul_portable, detail::scalar_square_portable}};
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx)
    ks.push_back({"mulx",
                  [](std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b) {
                    const auto v = detail::scalar_mul_adx(a, b);
                    std::copy(v.l, v.l + 4, r);
                  },
                  [](std::uint64_t* r, const std::uint64_t* a) {
                    const auto v = detail::scalar_square_adx(a);
                    std::copy(v.l, v.l + 4, r);
                  }});
#endif
  return ks;
}
Z limbs_z(const std::uint64_t l[4]) {
  std::uint64_t c[4] = {l[0], l[1], l[2], l[3]};
  return Z::from_limbs(c);
}
// a * b / 2^256 mod q.
Z mont_oracle(const Z& a, const Z& b) {
  static const Z rinv = [] {
    Z two256(("1" + std::string(64, '0')).c_str()), r;
    mpz_invert(r.v, two256.v, kQ.v);
    return r;
  }();
  return oracle::mulmod(oracle::mulmod(a, b, kQ), rinv, kQ);
}

TEST(Scalar, ProductKernelsMatchGenericReductionOnEdgesAndRandomValues) {
  using L = std::array<std::uint64_t, 4>;
  const std::uint64_t m = ~0ULL;
  const L q = {detail::kScalarQ[0], detail::kScalarQ[1], detail::kScalarQ[2], detail::kScalarQ[3]};
  const L qm1 = {q[0] - 1, q[1], q[2], q[3]}, qm2 = {q[0] - 2, q[1], q[2], q[3]};
  // Elements (first operand): zero, one, the top of the range, single limbs full, sparse high limbs.
  const std::vector<L> elements = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, qm1, qm2, {m, 0, 0, 0},
                                   {m, m, m, 0}, {0, 0, 0, q[3] - 1}, {m, m, m, q[3] - 1},
                                   {Scalar::one().l[0], Scalar::one().l[1], Scalar::one().l[2], Scalar::one().l[3]}};
  // Second operand: the elements plus q itself, values just above it and up to 2^256 - 1.
  std::vector<L> others = elements;
  for (const L& v : std::vector<L>{q, {q[0] + 1, q[1], q[2], q[3]}, {0, 0, 0, 1ULL << 63}, {m, m, m, m},
                                   {m - 1, m, m, m}, {0, m, m, m}, {m, 0, 0, m}})
    others.push_back(v);
  std::mt19937_64 rng(4242);
  auto random_element = [&] {
    L v;
    limbs_of(oracle::random_below(rng, kQ), v);
    return v;
  };
  std::vector<std::pair<L, L>> cases;
  for (const L& a : elements)
    for (const L& b : others) cases.push_back({a, b});
  for (int i = 0; i < 3000; ++i) {
    L b = random_element();
    if (i % 3 == 0) b = {rng(), rng(), rng(), rng()};  // unreduced, up to 2^256 - 1
    cases.push_back({random_element(), b});
  }
  for (const Kernel& k : product_kernels()) {
    for (const auto& [a, b] : cases) {
      std::uint64_t t[8], want[4], got[4];
      detail::mul_wide<4>(t, a.data(), b.data());
      detail::mont_reduce<4>(want, t, detail::kScalarQ, detail::kScalarQInv);
      k.mul(got, a.data(), b.data());
      ASSERT_EQ(L({got[0], got[1], got[2], got[3]}), L({want[0], want[1], want[2], want[3]}))
          << k.name << " a=" << limbs_z(a.data()).hex() << " b=" << limbs_z(b.data()).hex();
      ASSERT_EQ(limbs_z(got), mont_oracle(limbs_z(a.data()), limbs_z(b.data()))) << k.name;
      if (b[3] < q[3]) {  // b is below q too: the square of either operand
        detail::square_wide<4>(t, b.data());
        detail::mont_reduce<4>(want, t, detail::kScalarQ, detail::kScalarQInv);
        k.sqr(got, b.data());
        ASSERT_EQ(L({got[0], got[1], got[2], got[3]}), L({want[0], want[1], want[2], want[3]}))
            << k.name << " square of " << limbs_z(b.data()).hex();
      }
    }
    // In place, as the point formulas use them: r aliasing an operand, each result feeding the next.
    std::uint64_t x[4] = {qm1[0], qm1[1], qm1[2], qm1[3]}, y[4] = {qm1[0], qm1[1], qm1[2], qm1[3]};
    const L c = random_element();
    for (int i = 0; i < 200; ++i) {
      std::uint64_t t[8];
      k.mul(x, x, c.data());
      k.sqr(x, x);
      detail::mul_wide<4>(t, y, c.data());
      detail::mont_reduce<4>(y, t, detail::kScalarQ, detail::kScalarQInv);
      detail::square_wide<4>(t, y);
      detail::mont_reduce<4>(y, t, detail::kScalarQ, detail::kScalarQInv);
    }
    EXPECT_EQ(limbs_z(x), limbs_z(y)) << k.name << " chained in place";
  }
}

// The square and the sum left below 2q: congruent to the reduced results and below 2q, as are the
// differences taken from them; over the top of the range (where the subtraction is most often skipped)
// and random elements.
TEST(Scalar, SquareAndSumBelowTwoQAndTheirDifferences) {
  const Z two_q = oracle::addmod(kQ, kQ, Z(("1" + std::string(70, '0')).c_str()));
  std::mt19937_64 rng(77);
  std::vector<Z> values = {Z("0"), Z("1"), oracle::submod(Z("0"), Z("1"), kQ), oracle::submod(Z("0"), Z("2"), kQ)};
  for (int i = 0; i < 2000; ++i) values.push_back(oracle::random_below(rng, kQ));
  int unreduced = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Scalar a = scalar_from_z(values[i]), b = scalar_from_z(values[(i * 7 + 3) % values.size()]);
    const Scalar sq = scalar_square_below_2q(a);
    const Z got = limbs_z(sq.l);
    ASSERT_LT(mpz_cmp(got.v, two_q.v), 0) << values[i].hex();
    ASSERT_EQ(oracle::addmod(got, Z("0"), kQ), limbs_z(scalar_square(a).l)) << values[i].hex();
    if (mpz_cmp(got.v, kQ.v) >= 0) ++unreduced;
    const Z diff = limbs_z(scalar_sub(sq, b).l);
    ASSERT_LT(mpz_cmp(diff.v, two_q.v), 0);
    ASSERT_EQ(oracle::addmod(diff, Z("0"), kQ), limbs_z((scalar_square(a) - b).l)) << values[i].hex();
    // The sum left below 2q, and the difference of two such values.
    const Scalar sum = scalar_add_below_2q(a, b);
    const Z zs = limbs_z(sum.l);
    ASSERT_LT(mpz_cmp(zs.v, two_q.v), 0);
    ASSERT_EQ(oracle::addmod(zs, Z("0"), kQ), limbs_z((a + b).l));
    for (const auto& [x, y] : {std::pair{sq, sum}, {sum, sq}, {a, sum}, {sum, b}}) {
      const Z d = limbs_z(scalar_sub_below_2q(x, y).l);
      ASSERT_LT(mpz_cmp(d.v, two_q.v), 0);
      ASSERT_EQ(oracle::addmod(d, Z("0"), kQ), oracle::submod(limbs_z(x.l), limbs_z(y.l), kQ)) << values[i].hex();
    }
  }
  // Where the kernels are used, some squares land in [q, 2q): the case the callers must allow for.
  if (detail::kHaveMulxAdx) {
    EXPECT_GT(unreduced, 0);
  }
}

TEST(Scalar, CanonicalDecodingTable) {
  Z qm1, q1;
  mpz_sub_ui(qm1.v, kQ.v, 1);
  struct Case {
    std::array<std::uint8_t, 32> bytes;
    bool ok;
  };
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xff);
  std::array<std::uint8_t, 32> top{};
  top[31] = 0x80;
  std::vector<Case> cases = {{scalar_bytes_of(qm1), true}, {scalar_bytes_of(kQ), false}, {ff, false},
                             {top, false},          {{}, true},            {scalar_bytes_of(Z("1")), true}};
  for (auto& c : cases) {
    auto r = scalar_from_canonical_bytes(c.bytes);
    auto r2 = scalar_from_raw(c.bytes);
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(r2.has_value(), c.ok);
    EXPECT_EQ(r.value, r2.value);
    if (c.ok) {
      EXPECT_EQ(scalar_to_bytes(r.value), c.bytes);
    }
  }
  EXPECT_EQ(scalar_from_canonical_bytes(scalar_bytes_of(qm1)).value, -Scalar::one());
  EXPECT_EQ(scalar_from_canonical_bytes(std::array<std::uint8_t, 32>{}).value, Scalar::zero());
}

TEST(Scalar, WideReductionAndSmallValues) {
  std::array<std::uint8_t, 64> w;
  w.fill(0xff);
  Z big;
  mpz_ui_pow_ui(big.v, 2, 512);
  mpz_sub_ui(big.v, big.v, 1);
  mpz_mod(big.v, big.v, kQ.v);
  EXPECT_EQ(canon(scalar_from_bytes_wide(w)), big);
  std::array<std::uint8_t, 64> qz{};
  auto qb = scalar_bytes_of(kQ);
  std::copy(qb.begin(), qb.end(), qz.begin());
  EXPECT_EQ(scalar_from_bytes_wide(qz), Scalar::zero());
  EXPECT_EQ(-Scalar::zero(), Scalar::zero());
  EXPECT_EQ(canon(Scalar::zero() - Scalar::one()), oracle::submod(Z("0"), Z("1"), kQ));
  EXPECT_EQ(canon(scalar_from_u64(0xffffffffffffffffULL)), Z("ffffffffffffffff"));
  EXPECT_FALSE(scalar_invert(Scalar::zero()).has_value());
  EXPECT_EQ(scalar_invert(Scalar::one()).value, Scalar::one());
  EXPECT_EQ(Scalar::GENERATOR, scalar_from_u64(7));
  EXPECT_FALSE(scalar_is_odd(-Scalar::one()).to_bool_vartime());
  EXPECT_TRUE(scalar_is_odd(Scalar::one()).to_bool_vartime());
  EXPECT_EQ(scalar_debug_fmt(Scalar::one()), "0x" + std::string(63, '0') + "1");
  Scalar x = Scalar::ROOT_OF_UNITY;
  for (int i = 0; i < 31; ++i) x = scalar_square(x);
  EXPECT_EQ(x, -Scalar::one());
  EXPECT_EQ(scalar_square(x), Scalar::one());
  Scalar r = scalar_random(), r2 = scalar_random();
  EXPECT_NE(scalar_to_bytes(r), scalar_to_bytes(r2));
}

TEST(Scalar, SquareRoots) {
  auto s0 = scalar_sqrt(Scalar::zero());
  EXPECT_TRUE(s0.is_square.to_bool_vartime());
  EXPECT_EQ(s0.root, Scalar::zero());
  for (std::uint64_t v : {1ULL, 4ULL, 9ULL, 12345ULL}) {
    Scalar u = scalar_from_u64(v);
    auto s = scalar_sqrt(u);
    // 1, 4, 9 are squares; for other values accept either outcome but check the invariant.
    if (v != 12345) {
      EXPECT_TRUE(s.is_square.to_bool_vartime()) << v;
    }
    EXPECT_EQ(scalar_square(s.root), s.is_square.to_bool_vartime() ? u : Scalar::ROOT_OF_UNITY * u);
  }
  auto s7 = scalar_sqrt(Scalar::GENERATOR);
  EXPECT_FALSE(s7.is_square.to_bool_vartime());
  EXPECT_EQ(scalar_square(s7.root), Scalar::ROOT_OF_UNITY * Scalar::GENERATOR);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50; ++i) {
    Scalar a = scalar_from_z(oracle::random_below(rng, kQ));
    auto s = scalar_sqrt(scalar_square(a));
    EXPECT_TRUE(s.is_square.to_bool_vartime());
    EXPECT_TRUE(s.root == a || s.root == -a);
    auto n = scalar_sqrt(scalar_square(a) * Scalar::GENERATOR);
    EXPECT_FALSE(n.is_square.to_bool_vartime());
  }
  // u = g^k a^2 for every k: the a^t part of u has each 2-adic order, so every step of the root's fixed
  // run has to clear its bit (odd k are the non-squares).
  Scalar g = Scalar::ROOT_OF_UNITY;
  Scalar gk = Scalar::one();
  for (int k = 0; k <= 32; ++k, gk = gk * g) {
    const Scalar u = gk * scalar_square(scalar_from_z(oracle::random_below(rng, kQ)));
    auto s = scalar_sqrt(u);
    EXPECT_EQ(s.is_square.to_bool_vartime(), k % 2 == 0) << k;
    EXPECT_EQ(scalar_square(s.root), s.is_square.to_bool_vartime() ? u : Scalar::ROOT_OF_UNITY * u) << k;
  }
}

// u = g^T c with c = a^(2^32) in the odd-order subgroup, so that u^t = g^-T (t = -1 mod 2^32): T is the
// logarithm the root has to find. Every value of every byte of T, the extremes (2^32 - 1 carries through
// every digit of (T + 1) / 2) and random T; the odd T are the non-squares. The root of a ratio with the
// same quotient gives the same verdict.
TEST(Scalar, SquareRootsForEveryByteOfTheUnityLogarithm) {
  std::array<std::uint64_t, 4> t{};
  for (int i = 0; i < 4; ++i) t[i] = (Scalar::MODULUS[i] >> 32) | (i < 3 ? Scalar::MODULUS[i + 1] << 32 : 0);
  std::mt19937_64 rng(19);
  std::vector<std::uint64_t> logs = {0, 1, 2, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff};
  for (int j = 0; j < 4; ++j)
    for (std::uint64_t v = 1; v < 256; ++v) logs.push_back(v << (8 * j));
  for (int i = 0; i < 100; ++i) logs.push_back(rng() & 0xffffffff);
  for (const std::uint64_t T : logs) {
    Scalar c = scalar_from_z(oracle::random_below(rng, kQ));
    for (int i = 0; i < 32; ++i) c = scalar_square(c);
    const Scalar gT = scalar_pow_vartime(Scalar::ROOT_OF_UNITY, {T, 0, 0, 0});
    const Scalar u = gT * c;
    ASSERT_EQ(scalar_pow_vartime(u, t) * gT, Scalar::one()) << T;
    const bool square = T % 2 == 0;
    const auto s = scalar_sqrt(u);
    EXPECT_EQ(s.is_square.to_bool_vartime(), square) << T;
    EXPECT_EQ(scalar_square(s.root), square ? u : Scalar::ROOT_OF_UNITY * u) << T;
    const Scalar den = scalar_from_z(oracle::random_below(rng, kQ));
    const auto r = scalar_sqrt_ratio(u * den, den);
    EXPECT_EQ(r.is_square.to_bool_vartime(), square) << T;
    EXPECT_EQ(scalar_square(r.root) * den, square ? u * den : Scalar::ROOT_OF_UNITY * u * den) << T;
  }
}

// The root of a ratio against the root of num * den^-1: squares, non-squares, zero numerator, dens of
// every 2-adic order (den = g^k times a random square exercises the den^(2^32) step), and a zero den.
TEST(Scalar, SquareRootOfRatioMatchesRootOfQuotient) {
  std::mt19937_64 rng(11);
  std::vector<Scalar> dens = {Scalar::one(), -Scalar::one(), Scalar::GENERATOR, Scalar::ROOT_OF_UNITY};
  Scalar g = Scalar::ROOT_OF_UNITY;
  for (int k = 0; k < 32; ++k, g = scalar_square(g)) dens.push_back(g * scalar_square(scalar_from_z(oracle::random_below(rng, kQ))));
  for (int i = 0; i < 20; ++i) dens.push_back(scalar_from_z(oracle::random_below(rng, kQ)));
  for (const Scalar& den : dens) {
    const Scalar a = scalar_from_z(oracle::random_below(rng, kQ));
    for (const Scalar& num : {Scalar::zero(), a, scalar_square(a), scalar_square(a) * Scalar::GENERATOR}) {
      auto ratio = scalar_sqrt_ratio(num, den);
      auto quot = scalar_sqrt(num * scalar_invert(den).value);
      ASSERT_EQ(ratio.is_square.to_bool_vartime(), quot.is_square.to_bool_vartime());
      if (quot.is_square.to_bool_vartime()) {
        EXPECT_EQ(scalar_square(ratio.root) * den, num);
      }
    }
  }
  for (const Scalar& num : {Scalar::zero(), Scalar::one()})
    EXPECT_FALSE(scalar_sqrt_ratio(num, Scalar::zero()).is_square.to_bool_vartime());
}

}  // namespace
