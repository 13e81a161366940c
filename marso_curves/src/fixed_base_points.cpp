// Affine-input constant-time multiplication for the fixed-base tables.
#include "marso_curves/fixed_base_points.hpp"

#include "platform/secure.hpp"

namespace marso_curves {

MoraviPoint moravi_affine_mul(const MoraviAffine& a, const Fq& k) noexcept {
  RecodedScalar r = moravi_scalar_recode(k);
  const MoraviPoint out = homogeneous_to_jacobian(mul_core<MoraviCurve>(moravi_affine_to_homogeneous(a), r));
  platform::secure_wipe(&r, sizeof r);
  return out;
}

}  // namespace marso_curves
