// Affine-input constant-time multiplication and the point conversions of the fixed-base tables.
#include <gtest/gtest.h>

#include <random>

#include "marso_curves/fixed_base_points.hpp"
#include "marso_curves/msm.hpp"
#include "support.hpp"

using namespace marso_curves;

namespace {

// The generator is seeded once and shared by the tests below, so the points a test draws depend on
// which tests ran before it in the same process.
std::mt19937_64& fixed_base_rng() {
  static std::mt19937_64 r(0xf1bace);
  return r;
}
// A random multiple of the generator is on the curve by construction, so no search for a valid x
// is needed.
MoraviAffine random_moravi_affine() {
  return moravi_point_to_affine(moravi_point_mul_vartime(moravi_generator(), random_field_element<Fq>(fixed_base_rng())));
}

}  // namespace

// Compares with plain double-and-add in affine form, since the two methods reach the same point
// with different Z.
TEST(FixedBasePoints, AffineMulMatchesDoubleAndAdd) {
  for (int i = 0; i < 8; ++i) {
    const MoraviAffine p = random_moravi_affine();
    const Fq k = random_field_element<Fq>(fixed_base_rng());
    EXPECT_EQ(moravi_point_to_affine(moravi_affine_mul(p, k)),
              moravi_point_to_affine(marso_test::naive_mul(p.to_projective(), k)));
  }
  const MoraviAffine p = random_moravi_affine();
  struct Case {
    Fq k;
    MoraviAffine expect;
  };
  // Scalars at the ends of the range: 0 gives the identity, 1 gives the point, and -1, the group
  // order less one, gives its negative.
  const std::vector<Case> cases = {{Fq::zero(), MoraviAffine{}}, {Fq::one(), p}, {-Fq::one(), MoraviAffine{p.x, -p.y}}};
  for (const Case& c : cases) {
    const MoraviPoint r = moravi_affine_mul(p, c.k);
    EXPECT_EQ(moravi_point_to_affine(r), c.expect);
  }
  // The identity stays the identity with a zero Jacobian triple.
  const MoraviPoint id = moravi_affine_mul(MoraviAffine{}, random_field_element<Fq>(fixed_base_rng()));
  // All three coordinates must be zero and not just Z, although Z = 0 alone would already mean the
  // identity.
  EXPECT_TRUE(id.z.is_zero().to_bool_vartime());
  EXPECT_TRUE(id.x.is_zero().to_bool_vartime() && id.y.is_zero().to_bool_vartime());
  EXPECT_EQ(moravi_point_to_affine(id), MoraviAffine{});
}

TEST(FixedBasePoints, CoordinatesOnTheCurve) {
  const MoraviAffine p = random_moravi_affine();
  struct Case {
    Fp x, y;
    bool on;
  };
  // Adding 1 to y leaves the curve unless (y + 1)^2 = y^2, that is unless y = -1/2, which a random
  // point will not hit in practice. (0, 1) fails because 1 is not b. Both entry points must agree
  // on each pair.
  const std::vector<Case> cases = {
      {Fp::zero(), Fp::zero(), true},  // the identity encoding
      {Fp::zero(), Fp::one(), false},
      {p.x, p.y, true},
      {p.x, -p.y, true},
      {p.x, p.y + Fp::one(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(moravi_affine_from_coordinates(c.x, c.y).is_some().to_bool_vartime(), c.on);
    EXPECT_EQ(moravi_affine_is_on_curve(MoraviAffine{c.x, c.y}).to_bool_vartime(), c.on);
  }
}

TEST(FixedBasePoints, AffineFormIgnoresTheProjectiveFactor) {
  const MoraviPoint p = moravi_point_mul_vartime(moravi_generator(), random_field_element<Fq>(fixed_base_rng()));
  const Fp c = random_field_element<Fp>(fixed_base_rng());
  // X takes c^2, Y takes c^3 and Z takes c, so the factors cancel in X / Z^2 and Y / Z^3. This
  // needs a nonzero c.
  const MoraviPoint q{p.x * c.square(), p.y * c.square() * c, p.z * c};
  EXPECT_EQ(moravi_point_to_affine(p), moravi_point_to_affine(q));
}

TEST(FixedBasePoints, RecodingOfSmallScalars) {
  // k = 1: the first digit is the class (x, y) = (0, 1) mod 9, -8 + 3 tau = omega^2 (1 + 2 tau).
  const MoraviScalarDigits one = moravi_recode_scalar(Fq::one());
  // The correction flag is clear for a nonzero scalar; the cases at the end of this test show it
  // set for zero.
  EXPECT_EQ(one.t2, 0);
  EXPECT_EQ(one.digits[0].a, -8);
  EXPECT_EQ(one.digits[0].b, 3);
  EXPECT_EQ(one.digits[0].n, 5);
  EXPECT_EQ(one.digits[0].j, 2);
  EXPECT_EQ(one.digits[0].s, 0);
  // The top unit and the correction: k = 0 is recoded as 1 with the correction set, and a unit scalar
  // (-1)^t1 * lambda^t0 ends in that unit.
  const Fq lam = Fq::from_limbs(detail::moravi_lambda);
  // For -lambda^2 the unit is (-1)^1 * lambda^2, so t0 = 2 and t1 = 1. Zero and one share t0 = t1
  // = 0, and t2 alone tells them apart, so a multiplication that ignored t2 would return P for k =
  // 0.
  const struct {
    Fq k;
    int t0, t1, t2;
  } cases[] = {{Fq::zero(), 0, 0, 1}, {Fq::one(), 0, 0, 0}, {-Fq::one(), 0, 1, 0},
               {lam, 1, 0, 0},        {-lam, 1, 1, 0},      {lam.square(), 2, 0, 0}, {-lam.square(), 2, 1, 0}};
  for (const auto& c : cases) {
    const MoraviScalarDigits r = moravi_recode_scalar(c.k);
    EXPECT_EQ(r.t0, c.t0) << c.k.to_hex();
    EXPECT_EQ(r.t1, c.t1) << c.k.to_hex();
    EXPECT_EQ(r.t2, c.t2) << c.k.to_hex();
  }
}
