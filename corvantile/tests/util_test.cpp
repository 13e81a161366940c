/*
 * Tests the helpers behind scalar multiplication: selecting, lifting and comparing curve points,
 * reading a byte string as 64-bit limbs, and wNAF recoding with its evaluation. Small fixed inputs
 * pin the edge cases and exact digits. The random test then ties the parts together: it recodes a
 * scalar, checks the digits' shape and sum, and compares the evaluated point with plain
 * multiplication.
 */
#include <gtest/gtest.h>

#include <random>

#include "corvantile/util.hpp"
#include "marso_curves/ctmul.hpp"
#include "platform/panic.hpp"

namespace corvantile {
namespace {

// Writes the low byte first and leaves the upper 24 bytes zero: 15 becomes 0x0f followed by 31
// zeros.
std::array<std::uint8_t, 32> scalar_bytes(std::uint64_t v) {
  std::array<std::uint8_t, 32> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// An all-zero affine input must lift to a point with all coordinates zero, the identity. The pair
// (0, 9) must lift with z = 1, which shows that a zero x alone is not enough to be taken for the
// identity.
TEST(PointUtil, SelectAndLift) {
  const MoraviPoint g = marso_curves::moravi_generator();
  const MoraviPoint h = marso_curves::moravi_point_double(g);
  EXPECT_EQ(point_conditional_select(g, h, Choice::from_bit(0)).x, g.x);
  EXPECT_EQ(point_conditional_select(g, h, Choice::from_bit(1)).x, h.x);
  const MoraviPoint id = moravi_point_from_affine(MoraviAffine{});
  EXPECT_TRUE(id.x.is_zero().to_bool_vartime() && id.y.is_zero().to_bool_vartime() && id.z.is_zero().to_bool_vartime());
  const MoraviPoint zy = moravi_point_from_affine(MoraviAffine{Fp::zero(), Fp::from_u64(9)});
  EXPECT_EQ(zy.z, Fp::one());
  EXPECT_EQ(zy.y, Fp::from_u64(9));
}

TEST(PointUtil, CtEqCases) {
  const MoraviPoint g = marso_curves::moravi_generator();
  const MoraviPoint two = marso_curves::moravi_point_double(g);
  // Adding a point to itself is the case where the plain chord formula breaks down, so this also
  // checks that addition copes with equal operands.
  const MoraviPoint two_b = marso_curves::moravi_point_add(g, g);
  const MoraviPoint id{};
  EXPECT_TRUE(moravi_point_ct_eq(id, id).to_bool_vartime());
  EXPECT_FALSE(moravi_point_ct_eq(id, g).to_bool_vartime());
  EXPECT_FALSE(moravi_point_ct_eq(g, id).to_bool_vartime());
  EXPECT_TRUE(moravi_point_ct_eq(two, two_b).to_bool_vartime());
  // Different Jacobian representatives of one point compare equal.
  const MoraviPoint scaled{two.x * Fp::from_u64(4), two.y * Fp::from_u64(8), two.z * Fp::from_u64(2)};
  EXPECT_TRUE(moravi_point_ct_eq(two, scaled).to_bool_vartime());
  // A point and its negative share x and differ in y, so a comparison that looked at x alone would
  // fail here.
  EXPECT_FALSE(moravi_point_ct_eq(two, -two).to_bool_vartime());
}

TEST(LimbReader, FourLimbsThenZeroAndOnlyAdjacentIndices) {
  std::array<std::uint8_t, 32> b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  LimbReader r(b);
  std::uint64_t expect[5] = {0x0807060504030201ULL, 0x100f0e0d0c0b0a09ULL, 0x1817161514131211ULL,
                             0x201f1e1d1c1b1a19ULL, 0};
  EXPECT_EQ(r.get(0).cur, expect[0]);
  for (int i = 1; i < 4; ++i) {
    const auto p = r.get(i);
    EXPECT_EQ(p.cur, expect[i]);
    EXPECT_EQ(p.next, expect[i + 1]);
  }
  // The reader now stands at index 3, so going back to 2 is not the next step and has to panic.
  EXPECT_THROW((void)r.get(2), platform::Panic);
  std::array<std::uint8_t, 3> short_bytes{1, 2, 3};
  LimbReader s(short_bytes);
  EXPECT_EQ(s.get(0).cur, 0x030201u);
  EXPECT_EQ(s.get(0).next, 0u);
}

TEST(Wnaf, SmallScalars) {
  std::vector<std::int64_t> d;
  wnaf_recode(d, scalar_bytes(1));
  EXPECT_EQ(d[0], 1);
  for (std::size_t i = 1; i < d.size(); ++i) ASSERT_EQ(d[i], 0);
  // 15 is recoded as 16 - 1: digit -1 at position 0 and digit 1 at position 4, with three zeros
  // between.
  wnaf_recode(d, scalar_bytes(15));
  EXPECT_EQ(d[0], -1);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(d[3], 0);
  EXPECT_EQ(d[4], 1);
  // The vector still holds the digits of 15, so the zero scalar also shows that old digits are
  // replaced.
  wnaf_recode(d, scalar_bytes(0));
  EXPECT_EQ(d.size(), 256u);
  for (auto v : d) ASSERT_EQ(v, 0);
}

TEST(Wnaf, RandomScalarsRecodeAndEvaluate) {
  std::mt19937_64 rng(3);
  const MoraviPoint g = marso_curves::moravi_generator();
  std::vector<MoraviPoint> table;
  wnaf_odd_multiples_vartime(table, g, 4);
  ASSERT_EQ(table.size(), 8u);
  for (int iter = 0; iter < 20; ++iter) {
    const Fq k = marso_curves::random_field_element<Fq>(rng);
    const auto bytes = k.to_bytes();
    std::vector<std::int64_t> d;
    wnaf_recode(d, bytes);
    // Sum of digit_i * 2^i, in Fq, equals k; digits odd, |d| < 8, nonzero digits 4 apart.
    Fq sum = Fq::zero(), pow = Fq::one();
    // Starting at -4 lets a nonzero digit at position 0 pass the spacing check, since 0 - (-4) =
    // 4.
    std::ptrdiff_t last = -4;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] != 0) {
        ASSERT_EQ(d[i] & 1, 1) << i;
        ASSERT_LT(d[i] < 0 ? -d[i] : d[i], 8);
        ASSERT_GE(static_cast<std::ptrdiff_t>(i) - last, 4);
        last = static_cast<std::ptrdiff_t>(i);
        const Fq mag = Fq::from_u64(static_cast<std::uint64_t>(d[i] < 0 ? -d[i] : d[i])) * pow;
        sum = d[i] < 0 ? sum - mag : sum + mag;
      }
      // Doubles on zero digits too, so that `pow` is 2^i at each position i.
      pow = pow.dbl();
    }
    ASSERT_EQ(sum, k);
    const MoraviPoint w = wnaf_evaluate_vartime(table, d);
    ASSERT_TRUE(moravi_point_ct_eq(w, marso_curves::moravi_point_mul(g, k)).to_bool_vartime());
  }
}

}  // namespace
}  // namespace corvantile
