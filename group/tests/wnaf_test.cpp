/*
 * Checks the window recoding digit by digit and by value, then the multiplications built on it
 * against a plain double-and-add, and last the forward-only limb cursor. The random inputs come
 * from one generator with a fixed seed that the tests share, so the values a test sees depend on
 * which tests drew from it before.
 */
#include <gtest/gtest.h>

#include <random>

#include "group/wnaf.hpp"
#include "marso_curves/curves.hpp"

using namespace marso_curves;

namespace {

std::mt19937_64& rng() {
  static std::mt19937_64 r(0x776e6166);
  return r;
}
Fq random_fq() {
  Bytes64 b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng()());
  return Fq::from_uniform_bytes(b);
}
// Reference result: goes from bit 255 down to 0, doubling each time and adding p where the bit is
// set. It uses no recoding, so it can't share a mistake with the code under test.
MoraviPoint naive_mul(const MoraviPoint& p, const Fq& k) {
  const Limbs e = k.to_canonical();
  MoraviPoint acc{};
  for (int i = 255; i >= 0; --i) {
    acc = acc.dbl();
    if ((e[i / 64] >> (i % 64)) & 1) acc = acc + p;
  }
  return acc;
}
MoraviPoint random_point() {
  return naive_mul(moravi_generator(), random_fq());
}
std::vector<std::int64_t> recode(const Fq& k) {
  std::vector<std::int64_t> d;
  const auto enc = k.to_bytes();
  group::recode_window_naf(d, enc);
  return d;
}

TEST(WindowNaf, SmallScalarDigits) {
  struct Case {
    std::uint64_t k;
    std::vector<std::int64_t> low;
  };
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {2, {0, 1}},
      {7, {7}},
      {9, {-7, 0, 0, 0, 1}},
      {15, {-1, 0, 0, 0, 1}},
      {255, {-1, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const auto d = recode(Fq::from_u64(c.k));
    ASSERT_GE(d.size(), 256u);
    for (std::size_t i = 0; i < d.size(); ++i) {
      const std::int64_t want = i < c.low.size() ? c.low[i] : 0;
      ASSERT_EQ(d[i], want) << c.k << " at " << i;
    }
  }
}

TEST(WindowNaf, DigitInvariantsAndValue) {
  for (int t = 0; t < 200; ++t) {
    Fq k = t == 0 ? -Fq::one() : random_fq();
    if (t == 1) {
      // Top bits set so that a digit lands at position 253..255.
      Bytes32 b{};
      // Sets bits 248 to 253. The window at 248 gives -1 and a carry, 252 and 253 give zeros, and
      // the carry becomes digit 1 at 254; its three padding zeros bring the size to 258.
      b[31] = 0x3f;
      b[0] = 1;
      k = Fq::from_bytes(b).value;
    }
    const auto d = recode(k);
    ASSERT_GE(d.size(), 256u);
    ASSERT_LE(d.size(), 259u);
    // Value check in 64-bit limbs of the sum of d_i 2^i.
    __int128 acc[5] = {};
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == 0) continue;
      ASSERT_TRUE((d[i] & 1) && d[i] >= -7 && d[i] <= 7);
      // A nonzero digit must be followed by three zeros, as far as the list reaches.
      for (std::size_t z = 1; z < 4 && i + z < d.size(); ++z) ASSERT_EQ(d[i + z], 0);
      acc[i / 64] += static_cast<__int128>(d[i]) << (i % 64);
    }
    for (int i = 0; i < 4; ++i) {
      // Limbs may be negative here, and the arithmetic shift then borrows: -1 passes -1 upwards
      // and leaves 2^64 - 1 after the mask.
      acc[i + 1] += acc[i] >> 64;
      acc[i] &= (static_cast<__int128>(1) << 64) - 1;
    }
    const Limbs e = k.to_canonical();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(static_cast<std::uint64_t>(acc[i]), e[i]);
    ASSERT_EQ(acc[4], 0);
  }
}

TEST(WindowNaf, MultiplicationMatchesDoubleAndAdd) {
  const MoraviPoint p = random_point();
  const group::PreparedBase<MoraviPoint> base(p);
  ASSERT_EQ(base.table().size(), 8u);
  // Entry i must be (2i + 1)p, so the table runs from p to 15p. Affine form is compared because
  // equal points can have different projective coordinates.
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(moravi_point_to_affine(base.table()[i]), moravi_point_to_affine(naive_mul(p, Fq::from_u64(2 * i + 1))));
  EXPECT_EQ(base.table()[0].x, p.x);
  for (int t = 0; t < 20; ++t) {
    const Fq k = t == 0 ? -Fq::one() : random_fq();
    const auto want = moravi_point_to_affine(naive_mul(p, k));
    EXPECT_EQ(moravi_point_to_affine(group::multiply_window_naf(p, k)), want);
    const group::PreparedScalar s(k);
    EXPECT_EQ(moravi_point_to_affine(base * s), want);
    EXPECT_EQ(moravi_point_to_affine(group::multiply_prepared_scalar(p, s)), want);
  }
  EXPECT_TRUE(group::multiply_window_naf(p, Fq::zero()).is_identity_vartime());
  const auto one = group::multiply_window_naf(p, Fq::one());
  EXPECT_TRUE(one.x == p.x && one.y == p.y && one.z == p.z);  // the base exactly as stored
  EXPECT_TRUE(group::evaluate_window_naf(base.table(), {}).is_identity_vartime());
  std::vector<MoraviPoint> small;
  group::build_odd_multiple_table(small, p, 2);
  // Digit 7 needs entry 3, as 7 = 2 * 3 + 1, which a table built for window 2 is expected not to
  // have.
  EXPECT_THROW(group::evaluate_window_naf(small, {7}), platform::Panic);
}

TEST(LimbCursor, StepsForwardOnly) {
  std::array<std::uint8_t, 32> b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  auto c = group::LimbCursor::open(b);
  EXPECT_EQ(c.limbs_at(0).first, 0x0807060504030201ULL);
  // These calls matter although their results are dropped: the cursor moves by one limb at most,
  // so index 3 is only reachable through 1 and 2.
  c.limbs_at(1);
  c.limbs_at(2);
  auto [l3, n3] = c.limbs_at(3);
  EXPECT_EQ(l3, 0x201f1e1d1c1b1a19ULL);
  EXPECT_EQ(n3, 0u);
  auto [l4, n4] = c.limbs_at(4);
  EXPECT_EQ(l4, 0u);
  EXPECT_EQ(n4, 0u);
  EXPECT_THROW(c.limbs_at(2), platform::Panic);
  auto fresh = group::LimbCursor::open(b);
  EXPECT_THROW(fresh.limbs_at(2), platform::Panic);
  const std::uint8_t three[3] = {1, 2, 3};
  auto short_c = group::LimbCursor::open(three);
  EXPECT_EQ(short_c.limbs_at(0).first, 0x030201u);
  EXPECT_EQ(short_c.limbs_at(0).second, 0u);
}

}  // namespace
