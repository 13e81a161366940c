// The stored RedDSA base encodings against the rules that define them: the RedTernak ones against the
// Velmont generators, which is why this suite sits above both libraries.
#include <gtest/gtest.h>

#include "marso_curves/hashtocurve.hpp"
#include "reddsa/reddsa.hpp"
#include "velmont_crypto/generators.hpp"

namespace reddsa {
namespace {

TEST(RedTernakBases, AreTheVelmontGenerators) {
  const auto& gsk = velmont_crypto::GEN_SPENDING_KEY();
  const auto& gvr = velmont_crypto::GEN_VALUE_COMMIT_RANDOMNESS();
  EXPECT_EQ(redternak_spend_auth_base_bytes(), ternak::ternak_point_to_bytes(gsk.p));
  EXPECT_EQ(redternak_binding_base_bytes(), ternak::ternak_point_to_bytes(gvr.p));
  EXPECT_TRUE(redternak_spend_auth_base() == gsk.p);
  EXPECT_TRUE(redternak_binding_base() == gvr.p);
  EXPECT_EQ(&TernakCurve::base(KeyKind::SpendAuth), &redternak_spend_auth_base());
  EXPECT_EQ(&TernakCurve::base(KeyKind::Binding), &redternak_binding_base());
  // Both lie in the prime-order subgroup and are not small-order.
  for (const auto* p : {&redternak_spend_auth_base(), &redternak_binding_base()}) {
    EXPECT_TRUE(ternak::ternak_point_is_torsion_free(*p).to_bool_vartime());
    EXPECT_FALSE(ternak::ternak_point_is_small_order(*p).to_bool_vartime());
  }
}

TEST(RedMoraviBases, AreTheirHashToCurvePoints) {
  const auto g = marso_curves::moravi_hash_to_curve("dravo:Tesmara")("G");
  const auto r = marso_curves::moravi_hash_to_curve("dravo:Tesmara-cv")("r");
  EXPECT_EQ(redmoravi_spend_auth_base(), marso_curves::point_to_bytes(g));
  EXPECT_EQ(redmoravi_binding_base_bytes(), marso_curves::point_to_bytes(r));
  EXPECT_TRUE(MoraviCurve::point_eq_vartime(redmoravi_spend_auth_base_point(), g));
  EXPECT_TRUE(MoraviCurve::point_eq_vartime(redmoravi_binding_base(), r));
  EXPECT_NE(redmoravi_spend_auth_base(), redmoravi_binding_base_bytes());
  EXPECT_FALSE(redmoravi_spend_auth_base_point().is_identity_vartime());
}

}  // namespace
}  // namespace reddsa
