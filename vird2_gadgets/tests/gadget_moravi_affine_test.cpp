/*
 * Checks the conversion of Jacobian points to affine form and the equality of affine points. The
 * conversion is compared with known affine points under random rescaling and with the identity,
 * and equality is run over a table of pairs.
 */
#include <gtest/gtest.h>

#include "marso_curves/moravi_affine.hpp"
#include "vird2_proofs_test_support/test_util.hpp"

using namespace marso_curves;

TEST(GadgetMoraviAffine, ConstantTimeConversionMatchesTheProjectiveMeaning) {
  // The identity, whatever X and Y hold.
  EXPECT_TRUE(moravi_affine_from_jacobian(MoraviPoint{Fp::from_u64(3), Fp::from_u64(4), Fp::zero()}) == MoraviAffine{});
  EXPECT_TRUE(moravi_affine_from_jacobian(MoraviPoint{}) == MoraviAffine{});
  for (int i = 0; i < 8; ++i) {
    const MoraviPoint p = moravi_point_double(moravi_generator()) ;
    const MoraviAffine base = moravi_point_to_affine(p);
    // Z = 1 gives (X, Y) unchanged.
    EXPECT_TRUE(moravi_affine_from_jacobian(MoraviPoint{base.x, base.y, Fp::one()}) == base);
    // Rescaling by any non-zero lambda gives the same point.
    const Fp l = vird2_test::rand_fp();
    // In Jacobian form x = X / Z^2 and y = Y / Z^3, so X takes two factors of l and Y three. With
    // l = 2 the triple is (4x, 8y, 2).
    const MoraviPoint scaled{base.x * l.square(), base.y * l.square() * l, l};
    const MoraviAffine a = moravi_affine_from_jacobian(scaled);
    EXPECT_TRUE(a == base);
    EXPECT_EQ(a.y.square(), a.x.square() * a.x + Fp::from_u64(5));
    EXPECT_FALSE(a.is_identity_vartime());
  }
}

TEST(GadgetMoraviAffine, EqualityComparesBothCoordinates) {
  const MoraviAffine p = moravi_point_to_affine(moravi_generator());
  struct Case {
    MoraviAffine a, b;
    bool equal;
  };
  // Each unequal pair still agrees in one coordinate, so a comparison that looked at x or y alone
  // would fail here.
  const Case cases[] = {
      {p, p, true},
      {MoraviAffine{}, MoraviAffine{}, true},
      {p, MoraviAffine{p.x, -p.y}, false},
      {MoraviAffine{Fp::zero(), p.y}, MoraviAffine{}, false},  // x = 0 alone is not the identity
      {MoraviAffine{p.x, Fp::zero()}, MoraviAffine{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(moravi_affine_eq(c.a, c.b), c.equal);
}
