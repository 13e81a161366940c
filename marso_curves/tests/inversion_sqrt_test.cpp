/*
 * Checks inversion, batch inversion and square roots in both fields against big-integer results,
 * and the inner divstep routines against a plain step-by-step model. Most tests build a list of
 * edge values and random ones, run two routines on each and demand the same value, down to the
 * sign of a root. The variable-time routines are tied to the integers first, and the constant-time
 * and paired forms are then compared with them. Zero is treated apart throughout, as it has no
 * inverse and as a divisor has a fixed outcome.
 */
#include <gtest/gtest.h>

#include <optional>

#include "../src/fields/modinv62.hpp"
#include "marso_curves/arithmetic/fields.hpp"
#include "oracle.hpp"

using namespace marso_curves;
using marso_test::Z;

namespace {

template <class F>
class InvSqrtTest : public ::testing::Test {};
using FieldTypes = ::testing::Types<Fp, Fq>;
TYPED_TEST_SUITE(InvSqrtTest, FieldTypes);

template <class F>
std::vector<F> inversion_inputs() {
  std::vector<F> v;
  for (const Z& z : marso_test::boundary_values<F>()) v.push_back(marso_test::from_z<F>(z));
  // Stored limbs that are multiples of 2^62 and long runs of ones or zeros.
  v.push_back(F::from_mont({0, 1ULL << 62, 0, 0}));
  // from_mont stores the limbs as given, so these patterns reach the inversion loop unchanged.
  // They must stay below the modulus: this one is 2^253 and the next is 2^253 - 1.
  v.push_back(F::from_mont({0, 0, 0, 1ULL << 61}));
  v.push_back(F::from_mont({~0ULL, ~0ULL, ~0ULL, 0x3fffffffffffffffULL >> 1}));
  v.push_back(F::from_mont({1, 0, 0, 0}));
  for (int i = 0; i < 300; ++i) v.push_back(marso_test::random_field<F>());
  return v;
}

TYPED_TEST(InvSqrtTest, BothInversionsAgreeWithBigIntegers) {
  using F = TypeParam;
  const Z m = marso_test::modulus<F>();
  // Zero is reported in two ways: the variable-time call returns an empty optional, the
  // constant-time one a cleared flag beside a value of zero.
  EXPECT_FALSE(F::zero().invert_vartime().has_value());
  auto ct0 = F::zero().invert();
  EXPECT_EQ(ct0.present.unwrap_u8(), 0);
  EXPECT_TRUE(ct0.value.is_zero().to_bool_vartime());
  EXPECT_EQ(*F::one().invert_vartime(), F::one());
  EXPECT_EQ(*(-F::one()).invert_vartime(), -F::one());
  EXPECT_EQ(F::one().invert().value, F::one());
  EXPECT_EQ((-F::one()).invert().value, -F::one());
  for (const F& x : inversion_inputs<F>()) {
    // The edge values include zero, which has no inverse to dereference; it was checked above.
    if (x.is_zero().to_bool_vartime()) continue;
    const Z xc = marso_test::canon(x);
    const auto vt = x.invert_vartime();
    ASSERT_TRUE(vt.has_value());
    ASSERT_EQ(marso_test::canon(*vt), xc.invert(m)) << xc.hex();
    // The stored limbs are R^2 * a^-1 for stored limbs a.
    const Z r2(F::Params::r2);
    // With xR stored for x, the inverse must be stored as x^-1 R, and that is R^2 times the
    // inverse of xR.
    ASSERT_EQ(Z(vt->l), (r2 * Z(x.l).invert(m)) % m);
    const auto ct = x.invert();
    ASSERT_EQ(ct.present.unwrap_u8(), 1);
    ASSERT_EQ(ct.value, *vt);
  }
}

// True when a type offers sqrt() as a member. It is a compile-time test, used at the end of the
// fixed-value test.
template <class F>
concept HasSqrtEntry = requires(const F& a) { a.sqrt(); };

// 59 plain half-delta divsteps with branches, as the reference for the packed constant-time form.
TEST(Divsteps, ConstantTimeBatchMatchesPlainSteps) {
  // The counter is twice the half-integer delta, so it is odd: delta = 1/2 is a = 1. The updates 2
  // - a and a + 2 keep it odd.
  for (std::int64_t a0 : {1LL, -1LL, 3LL, -5LL, 59LL, -59LL}) {
    for (int trial = 0; trial < 200; ++trial) {
      // f must be odd, or g - f and g + f would not be even in the steps below. g may have either
      // parity.
      std::uint64_t f0 = marso_test::rng()() | 1, g0 = marso_test::rng()();
      // The wide type holds the sums and signed differences of full 64-bit inputs. The matrix
      // starts as the identity, and after i steps 2^i * f = u * f0 + v * g0 and 2^i * g = q * f0 +
      // r * g0.
      __int128 f = f0, g = g0, u = 1, v = 0, q = 0, r = 1;
      std::int64_t a = a0;
      for (int i = 0; i < 59; ++i) {
        if (a > 0 && (g & 1)) {
          // The swapping step. From a = 1, f = 3, g = 5 it gives a = 1, f = 5, g = 1 and the
          // matrix (0, 2; -1, 1), and indeed 2 * 5 = 2 * 5 and 2 * 1 = -3 + 5.
          a = 2 - a;
          __int128 nf = g, ng = (g - f) / 2;
          // The new entries are all computed before any is stored, because each needs the old
          // values. The first row is doubled in place of halving the second, which keeps the
          // matrix whole.
          __int128 nu = 2 * q, nv = 2 * r, nq = q - u, nr = r - v;
          f = nf, g = ng, u = nu, v = nv, q = nq, r = nr;
        } else if (g & 1) {
          a += 2;
          g = (g + f) / 2;
          // q and r must take the old u and v, so the doubling comes last.
          q += u, r += v, u *= 2, v *= 2;
        } else {
          a += 2;
          // g is even here, so the division is exact for negative values too.
          g /= 2;
          u *= 2, v *= 2;
        }
      }
      modinv62::TransitionMatrix t;
      // The packed routine must return the same counter and the same four entries. After 59 steps
      // they are at most 2^59 in size and fit 64 bits.
      const std::int64_t got = modinv62::hddivsteps_59(a0, f0, g0, t);
      ASSERT_EQ(got, a);
      ASSERT_EQ(t.u, static_cast<std::int64_t>(u));
      ASSERT_EQ(t.v, static_cast<std::int64_t>(v));
      ASSERT_EQ(t.q, static_cast<std::int64_t>(q));
      ASSERT_EQ(t.r, static_cast<std::int64_t>(r));
    }
  }
}

TEST(Divsteps, ZeroLowBitsReturnsAtOnce) {
  modinv62::TransitionMatrix t;
  // g has 62 zero low bits, so one shift uses up the whole batch: eta goes from -1 to -1 - 62 =
  // -63, u is doubled 62 times to 2^62, and no odd g is ever met that would mix the rows.
  const std::int64_t eta = modinv62::divsteps_62(-1, 12345 | 1, 1ULL << 62, t);
  EXPECT_EQ(eta, -63);
  EXPECT_EQ(t.u, 1LL << 62);
  EXPECT_EQ(t.v, 0);
  EXPECT_EQ(t.q, 0);
  EXPECT_EQ(t.r, 1);
}

TEST(BatchInvert, SkipsZerosAndReturnsProductInverse) {
  std::vector<Fp> empty;
  // With nothing to invert the product is empty, and its inverse is 1. A list of zeros gives the
  // same, as they are left out of the product.
  EXPECT_EQ(batch_invert_fields<Fp>(empty), Fp::one());
  std::vector<Fp> zeros(3);
  EXPECT_EQ(batch_invert_fields<Fp>(zeros), Fp::one());
  for (auto& z : zeros) EXPECT_TRUE(z.is_zero().to_bool_vartime());
  const Fp a = marso_test::random_field<Fp>(), b = marso_test::random_field<Fp>();
  std::vector<Fp> v{a, Fp::zero(), b};
  // The zero in the middle stays zero and does not spoil the running product: the return value is
  // the inverse of a * b alone.
  const Fp res = batch_invert_fields<Fp>(v);
  EXPECT_EQ(v[0], *a.invert_vartime());
  EXPECT_TRUE(v[1].is_zero().to_bool_vartime());
  EXPECT_EQ(v[2], *b.invert_vartime());
  EXPECT_EQ(res * a * b, Fp::one());
  // Only the present entries of optional cells are visited.
  std::vector<std::optional<Fp>> cells{a, std::nullopt, b, a * b};
  // The pointers lead into the cells, so the inverses are written in place. The vector must not
  // grow while they are in use.
  std::vector<Fp*> ptrs;
  for (auto& c : cells)
    if (c) ptrs.push_back(&*c);
  const Fp res2 = batch_invert_field_ptrs(ptrs);
  EXPECT_EQ(*cells[0], *a.invert_vartime());
  EXPECT_FALSE(cells[1].has_value());
  EXPECT_EQ(*cells[3] * a * b, Fp::one());
  // The product runs over a, b and a * b, which makes a^2 b^2.
  EXPECT_EQ(res2 * a * a * b * b, Fp::one());
  std::vector<Fp> many;
  // Every seventh entry is zero, the first one included, so the product has to start correctly on
  // a skipped element.
  for (int i = 0; i < 100; ++i) many.push_back(i % 7 == 0 ? Fp::zero() : marso_test::random_field<Fp>());
  // The inversion overwrites its input, so the originals are kept for the comparison.
  std::vector<Fp> orig = many;
  batch_invert_fields<Fp>(many);
  for (size_t i = 0; i < many.size(); ++i)
    ASSERT_EQ(many[i], orig[i].is_zero().to_bool_vartime() ? Fp::zero() : *orig[i].invert_vartime());
}

TYPED_TEST(InvSqrtTest, SquareRootsAgreeWithLegendre) {
  using F = TypeParam;
  const auto& tab = sqrt_tables_for<F>();
  const Z m = marso_test::modulus<F>();
  for (int i = 0; i < 300; ++i) {
    // The first ten inputs are 0 to 9, which puts zero and small squares beside the random values.
    const F u = i < 10 ? F::from_u64(i) : marso_test::random_field<F>();
    auto [ok, r] = table_sqrt(tab, u);
    const int leg = marso_test::canon(u).legendre(m);
    // The Legendre symbol is 0 for zero, and zero counts as a square with root 0.
    ASSERT_EQ(ok.to_bool_vartime(), leg >= 0);
    if (leg >= 0) {
      ASSERT_EQ(r.square(), u);
    } else {
      // For a non-square the routine returns a root of u times the root of unity pow0[1]. That
      // factor is itself a non-square, and the product of two non-squares is a square, so such a
      // root exists.
      ASSERT_EQ(r.square(), u * F::from_mont(tab.pow0[1].l));
    }
    const F d = marso_test::random_field<F>();
    auto [ok2, r2] = table_sqrt_ratio(tab, u, d);
    // The ratio form must give the very same root as dividing first, not its negative.
    auto [ok3, r3] = table_sqrt(tab, u * *d.invert_vartime());
    ASSERT_EQ(ok2.unwrap_u8(), ok3.unwrap_u8());
    ASSERT_EQ(r2, r3);
  }
}

// The paired ratio roots are the single ones for each pair, the edge ratios (zero numerator or divisor, both,
// one, a non-square) in either place and beside random ones, squares and non-squares.
TYPED_TEST(InvSqrtTest, PairedRatioRootsEqualSingleOnes) {
  using F = TypeParam;
  const auto& tab = sqrt_tables_for<F>();
  const std::vector<std::pair<F, F>> edge{{F::zero(), F::zero()}, {F::one(), F::zero()}, {F::zero(), F::one()},
                                          {F::one(), F::one()},   {F::one(), F::from_u64(3)}, {F::from_u64(5), F::one()},
                                          {-F::one(), F::from_u64(7)}};
  std::vector<std::pair<F, F>> ratios = edge;
  for (int i = 0; i < 40; ++i) ratios.push_back({marso_test::random_field<F>(), marso_test::random_field<F>()});
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    const auto& [n0, d0] = ratios[i];
    // There are 47 ratios, a prime number, so multiplying the index by 7 puts each ratio once in
    // second place. Index 0 is paired with index 3, index 1 with index 10.
    const auto& [n1, d1] = ratios[(i * 7 + 3) % ratios.size()];
    const auto pair = table_sqrt_ratio_pair(tab, n0, d0, n1, d1);
    const auto one0 = table_sqrt_ratio(tab, n0, d0), one1 = table_sqrt_ratio(tab, n1, d1);
    ASSERT_EQ(pair[0].first.unwrap_u8(), one0.first.unwrap_u8()) << i;
    ASSERT_EQ(pair[0].second, one0.second) << i;
    ASSERT_EQ(pair[1].first.unwrap_u8(), one1.first.unwrap_u8()) << i;
    ASSERT_EQ(pair[1].second, one1.second) << i;
  }
}

// The constant-time ratio roots give the table ones' flags and roots on every input: zero numerator or divisor,
// squares and non-squares, the field's edge values in either place, and random ratios; alone and paired.
TYPED_TEST(InvSqrtTest, ConstantTimeRatioRootsEqualTableOnes) {
  using F = TypeParam;
  const auto& tab = sqrt_tables_for<F>();
  std::vector<std::pair<F, F>> ratios{{F::zero(), F::zero()}, {F::one(), F::zero()}, {F::zero(), F::one()},
                                      {F::one(), F::one()},   {F::from_u64(4), F::one()}, {F::from_u64(5), F::one()},
                                      {F::one(), F::from_u64(3)}, {-F::one(), F::one()}, {F::one(), -F::one()}};
  // A root of unity of each order 2^k is the element whose digits fill one table after another.
  for (int k = 0; k < 32; k += 3) ratios.push_back({tab.pow0[1].pow_vartime({1ULL << k, 0, 0, 0}), F::one()});
  for (const Z& z : marso_test::boundary_values<F>()) {
    const F e = marso_test::from_z<F>(z);
    // Each edge value is used as numerator, as divisor, and over itself. The last gives 1, or 0 /
    // 0 when the value is zero.
    ratios.push_back({e, F::one()});
    ratios.push_back({F::from_u64(7), e});
    ratios.push_back({e, e});
  }
  for (int i = 0; i < 60; ++i) {
    const F r = marso_test::random_field<F>();
    // A square over a square is a square, so the first ratio settles the outcome; the second is
    // free to fall either way.
    ratios.push_back({r.square(), marso_test::random_field<F>().square()});
    ratios.push_back({r, marso_test::random_field<F>()});
  }
  int squares = 0;
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    const auto& [n0, d0] = ratios[i];
    // The partner is another place in the list, so a pair can mix a square with a non-square. Any
    // leak of one lane into the other would then show as a wrong flag or root.
    const auto& [n1, d1] = ratios[(i * 5 + 1) % ratios.size()];
    const auto want0 = table_sqrt_ratio(tab, n0, d0), want1 = table_sqrt_ratio(tab, n1, d1);
    const auto got = table_sqrt_ratio_ct(tab, n0, d0);
    ASSERT_EQ(got.first.unwrap_u8(), want0.first.unwrap_u8()) << i;
    ASSERT_EQ(got.second, want0.second) << i;
    const auto pair = table_sqrt_ratio_pair_ct(tab, n0, d0, n1, d1);
    ASSERT_EQ(pair[0].first.unwrap_u8(), want0.first.unwrap_u8()) << i;
    ASSERT_EQ(pair[0].second, want0.second) << i;
    ASSERT_EQ(pair[1].first.unwrap_u8(), want1.first.unwrap_u8()) << i;
    ASSERT_EQ(pair[1].second, want1.second) << i;
    squares += want0.first.unwrap_u8();
  }
  // Both outcomes were met.
  EXPECT_GT(squares, 20);
  EXPECT_LT(squares, static_cast<int>(ratios.size()) - 20);
}

TEST(Sqrt, FixedValues) {
  const auto& tp = moravi_base_sqrt_tables();
  const auto& tq = sorna_base_sqrt_tables();
  auto sp = [&](std::uint64_t v) { return table_sqrt(tp, Fp::from_u64(v)); };
  auto sq = [&](std::uint64_t v) { return table_sqrt(tq, Fq::from_u64(v)); };
  EXPECT_EQ(sp(0).second, Fp::zero());
  EXPECT_TRUE(sp(0).first.to_bool_vartime());
  EXPECT_EQ(sp(1).second, Fp::one());
  // The tables fix which of the two roots is returned, and it is not always the small one: 4 gives
  // -2 in both fields, while 16 gives -4 in Fp and 4 in Fq. A caller that needs a certain parity
  // has to choose it itself.
  EXPECT_EQ(sp(4).second, -Fp::from_u64(2));
  EXPECT_EQ(sq(4).second, -Fq::from_u64(2));
  EXPECT_EQ(sp(9).second, Fp::from_u64(3));
  EXPECT_EQ(sq(9).second, Fq::from_u64(3));
  EXPECT_EQ(sp(16).second, -Fp::from_u64(4));
  EXPECT_EQ(sq(16).second, Fq::from_u64(4));
  EXPECT_EQ(table_sqrt(tp, -Fp::one()).second.to_hex(),
            "0x09423384f0d74a20ce8bb048dcd97d6222ae78c1c3540d2ab8e53c6467324926");
  EXPECT_EQ(table_sqrt(tq, -Fq::one()).second.to_hex(),
            "0x096e31eea5205ee7829a559cec3cab14d83233f67234d59a2f17c7c5b54146ea");
  EXPECT_FALSE(sp(5).first.to_bool_vartime());
  // 5 is not a square in Fp, so the pinned value is a root of 5 times pow0[1] and not of 5.
  EXPECT_EQ(sp(5).second.to_hex(), "0x18bc5de7bfc1377338d0812925ae7398a95edae1d55e8deaa18fbfd02f0cac1a");
  EXPECT_EQ(sq(5).second.to_hex(), "0x142d68b14e2dd176e5e14d343af0fc5bf4a96a299e008c6b3efef9243e6879a4");
  EXPECT_EQ(table_sqrt_ratio(tp, Fp::one(), Fp::from_u64(3)).second.to_hex(),
            "0x33d0890e33ed226bc91877d7c03458de8add11a3536d265048bea7845b357c56");
  EXPECT_EQ(table_sqrt_ratio(tq, Fq::one(), Fq::from_u64(3)).second.to_hex(),
            "0x3db63ebbe98acc17102e74b71733f71b7026a8fd321c179815143151190fe3a9");
  // A zero numerator wins over a zero divisor: 0 / 0 counts as a square with root 0, while 1 / 0
  // below gives the same root with the flag cleared.
  auto z = table_sqrt_ratio(tp, Fp::zero(), Fp::zero());
  EXPECT_TRUE(z.first.to_bool_vartime());
  EXPECT_EQ(z.second, Fp::zero());
  auto nz = table_sqrt_ratio(tp, Fp::one(), Fp::zero());
  EXPECT_FALSE(nz.first.to_bool_vartime());
  EXPECT_EQ(nz.second, Fp::zero());
  EXPECT_EQ(moravi_fp_sqrt(Fp::from_u64(9)).value, Fp::from_u64(3));
  // This entry reports a non-square as absent, where table_sqrt still returns a root of the scaled
  // value.
  EXPECT_EQ(moravi_fp_sqrt(Fp::from_u64(5)).present.unwrap_u8(), 0);
  // Only the Moravi base field has a square-root entry; Sorna's callers go through table_sqrt.
  static_assert(HasSqrtEntry<Fp>);
  static_assert(!HasSqrtEntry<Fq>);
}

TEST(Sqrt, TablesShape) {
  const auto& t = moravi_base_sqrt_tables();
  // 128 * 2^24 = 2^31, and the root of unity raised to 2^31 is -1.
  EXPECT_EQ(t.pow3[128], -Fp::one());
  EXPECT_EQ(t.pow0[1], fp_consts::kRootOfUnity);
  // Slots are pinned for 1 and -1 in each field, so a change to the slot computation shows here
  // even if the roots still come out right.
  EXPECT_EQ(dlog_slot(t, Fp::one()), 6u);
  EXPECT_EQ(dlog_slot(t, -Fp::one()), 332u);
  EXPECT_EQ(dlog_slot(sorna_base_sqrt_tables(), Fq::one()), 118u);
  EXPECT_EQ(dlog_slot(sorna_base_sqrt_tables(), -Fq::one()), 183u);
  int ones = 0;
  for (auto d : t.slot_digit) ones += d == 1;
  EXPECT_EQ(ones, 768 + 1);  // the 768 unused slots, plus the digit 1 of g^(2^24 * 255)
  // Building again from the same number must reproduce the tables exactly. The number 1 does not
  // yield usable tables, and the builder panics.
  const auto again = dlog_tables_build<Fp>(1421942197u);
  EXPECT_EQ(again.slot_digit, t.slot_digit);
  EXPECT_TRUE(again.pow3 == t.pow3);
  EXPECT_THROW(dlog_tables_build<Fp>(1u), platform::Panic);
}

}  // namespace
