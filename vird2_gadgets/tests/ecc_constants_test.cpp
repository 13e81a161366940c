// Window tables and the fixed-base catalogue.
#include <corvantile/corvantile.hpp>

#include "ecc_test_support.hpp"

namespace {

using namespace ecc_test;

struct ZCase {
  FixedBase base;
  std::vector<std::uint64_t> first, last;
};

TEST(EccConstants, StoredZTablesMatchTheirCheckValues) {
  const std::vector<ZCase> cases = {
      // Every base is the pool library's own: Corvantile blinding bases (full-width 0 and 1), the
      // value-commitment bases R (full-width 2) and V (short 0), the spend-authorisation base G
      // (full-width 3, base-field 1, short 1) and the nullifier base K (base-field 0).
      {EccFixedBases::full_width(0), {101622, 2135, 10585}, {48655, 53742}},
      {EccFixedBases::full_width(1), {219826, 84203, 33154}, {240504, 8727}},
      {EccFixedBases::full_width(2), {34824, 108190, 81316}, {5741, 6103}},
      {EccFixedBases::full_width(3), {38060, 7319, 92821}, {54247, 40384}},
      {EccFixedBases::base_field(1), {38060, 7319, 92821}, {54247, 40384}},
      {EccFixedBases::base_field(0), {18361, 18021, 45203}, {257350, 70296}},
      {EccFixedBases::short_signed(0), {38596, 47338, 11495}, {153093, 47075}},
      {EccFixedBases::short_signed(1), {38060, 7319, 92821}, {90379, 26331}},
  };
  for (const auto& c : cases) {
    const auto z = fixed_base_z_table(c.base);
    ASSERT_EQ(z.size(), fixed_base_window_count(c.base.kind));
    EXPECT_EQ(std::vector<std::uint64_t>(z.begin(), z.begin() + 3), c.first);
    EXPECT_EQ(std::vector<std::uint64_t>(z.end() - 2, z.end()), c.last);
    for (std::uint64_t v : z) EXPECT_LT(v, std::uint64_t{1} << 19);
  }
  // Short base 1 and full-width base 3 share G and the windows 0..20, not the last one.
  const auto s1 = fixed_base_z_table(EccFixedBases::short_signed(1));
  const auto f3 = fixed_base_z_table(EccFixedBases::full_width(3));
  EXPECT_TRUE(std::equal(s1.begin(), s1.begin() + 21, f3.begin()));
  EXPECT_NE(s1[21], f3[21]);
  EXPECT_EQ(fixed_base_point(EccFixedBases::base_field(1)), fixed_base_point(EccFixedBases::full_width(3)));
  // The commitment blinding bases are the native library's, so circuits commit as the node does.
  EXPECT_EQ(fixed_base_point(EccFixedBases::full_width(0)), ::corvantile::stored_r(1));
  EXPECT_EQ(fixed_base_point(EccFixedBases::full_width(1)), ::corvantile::stored_r(0));
}

TEST(EccConstants, TablesSatisfyTheWindowChecksForEveryBase) {
  const std::vector<FixedBase> bases = {EccFixedBases::full_width(0), EccFixedBases::full_width(1),
                                        EccFixedBases::full_width(2), EccFixedBases::full_width(3),
                                        EccFixedBases::base_field(0), EccFixedBases::short_signed(0),
                                        EccFixedBases::short_signed(1)};
  for (const FixedBase& b : bases) {
    const std::size_t n = fixed_base_window_count(b.kind);
    const MoraviAffine g = fixed_base_point(b);
    const auto table = compute_window_table(g, n);
    const auto coeffs = fixed_base_lagrange_coeffs(g, n);
    const auto z = fixed_base_z_table(b);
    const auto u = fixed_base_u_table(b);
    ASSERT_EQ(coeffs.size(), n);
    ASSERT_EQ(u.size(), n);
    for (std::size_t w = 0; w < n; ++w) {
      // Every stored z passes the rule (minimality is checked below for a few cheap windows).
      EXPECT_TRUE(window_z_fits_vartime(table[w], z[w])) << "window " << w;
      for (std::size_t k = 0; k < 8; ++k) {
        Fp x = Fp::zero(), kp = Fp::one();
        for (std::size_t i = 0; i < 8; ++i, kp = kp * Fp::from_u64(k)) x = x + kp * coeffs[w][i];
        ASSERT_EQ(x, table[w][k].x) << "window " << w << " k " << k;
        const Fp uk = Fp::from_bytes(u[w][k]).unwrap();
        ASSERT_EQ(uk.square(), table[w][k].y + Fp::from_u64(z[w]));
        // The mirrored point cannot pass the y check.
        EXPECT_FALSE(fp_is_square_vartime(-table[w][k].y + Fp::from_u64(z[w])));
      }
    }
  }
}

TEST(EccConstants, WindowPointsAreTheWindowScalarMultiples) {
  const MoraviAffine g = fixed_base_point(EccFixedBases::short_signed(0));
  const auto table = compute_window_table(g, kNumWindowsShort);
  // Sum of the k = 0 points of every window: the offsets cancel, giving the identity.
  marso_curves::MoraviPoint acc{};
  for (const auto& w : table) acc = marso_curves::moravi_point_add(acc, w[0].to_projective());
  EXPECT_TRUE(acc.is_identity_vartime());
  // The last window's k = 0 point is [-S]B, not the identity.
  EXPECT_FALSE(table.back()[0].is_identity_vartime());
  EXPECT_EQ(table.back()[0], mul_native(g, -window_offset_sum(kNumWindowsShort)));
  EXPECT_EQ(table[3][5], mul_native(g, Fq::from_u64(7 * 512)));
  // The offset sum is 2 (8^(n-1) - 1) / 7.
  for (std::size_t n : {kNumWindowsShort, kNumWindows}) {
    const Fq eight_pow = sorna_fq_pow(Fq::from_u64(8), {n - 1, 0, 0, 0});
    EXPECT_EQ(window_offset_sum(n) * Fq::from_u64(7), (eight_pow - Fq::one()) * Fq::from_u64(2));
  }
}

TEST(EccConstants, StoredZIsTheLeastValueThatFits) {
  // Windows whose z is small enough to search from 0 in a test.
  struct Case {
    FixedBase base;
    std::size_t window;
  };
  for (const Case& c : {Case{EccFixedBases::full_width(1), 84}, Case{EccFixedBases::full_width(0), 84},
                        Case{EccFixedBases::full_width(2), 75}, Case{EccFixedBases::short_signed(0), 17}}) {
    const auto table = compute_window_table(fixed_base_point(c.base), fixed_base_window_count(c.base.kind));
    EXPECT_EQ(find_window_z_vartime(table[c.window]), fixed_base_z_table(c.base)[c.window]);
  }
}

TEST(EccConstants, PowerIsSquareAndMultiplyOverTheWholeExponent) {
  const Fq x = rand_fq();
  EXPECT_EQ(sorna_fq_pow(x, {0, 0, 0, 0}), Fq::one());
  EXPECT_EQ(sorna_fq_pow(x, {5, 0, 0, 0}), x * x * x * x * x);
  EXPECT_EQ(sorna_fq_pow(x, {0, 1, 0, 0}), x.pow_vartime({0, 1, 0, 0}));
  EXPECT_EQ(sorna_fq_pow(x, {3, 0, 0, 1}), x.pow_vartime({3, 0, 0, 1}));
}

TEST(EccConstants, BasesOutsideTheCatalogueStop) {
  EXPECT_PANIC(fixed_base_point(EccFixedBases::full_width(4)), "not in the catalogue");
  EXPECT_PANIC(fixed_base_z_table(EccFixedBases::short_signed(2)), "not in the catalogue");
}

// Interpolation over 0 .. 7: each row evaluates to its window's x-coordinates; an identity entry or
// a coefficient list of another length stops.
TEST(EccConstants, CoefficientRowsInterpolateTheWindowXCoordinates) {
  const auto& table = fixed_base_window_table(EccFixedBases::short_signed(1));
  std::vector<std::array<Fp, kWindowPoints>> rows;
  window_rows_to_coeff_rows(table, interpolation_points(), rows);
  ASSERT_EQ(rows.size(), table.size());
  for (std::size_t w : {std::size_t{0}, table.size() - 1})
    for (std::size_t k = 0; k < kWindowPoints; ++k) {
      Fp x = Fp::zero(), pow = Fp::one();
      for (const Fp& c : rows[w]) {
        x += c * pow;
        pow *= Fp::from_u64(k);
      }
      EXPECT_EQ(x, table[w][k].x) << w << " " << k;
    }
  std::array<MoraviAffine, kWindowPoints> with_identity = table[0];
  with_identity[3] = MoraviAffine{};
  EXPECT_PANIC((void)window_x_coords(with_identity), "assertion `left == right` failed");
  EXPECT_PANIC((void)array8_from_vec(std::vector<Fp>(7)), "called `Result::unwrap()` on an `Err` value");
}

}  // namespace
