// Affine-input constant-time multiplication for the fixed-base tables.
#include "marso_curves/fixed_base_points.hpp"

namespace marso_curves {

MoraviPoint moravi_affine_mul(const MoraviAffine& a, const Fq& k) noexcept {
  return moravi_homogeneous_to_jacobian(moravi_homogeneous_mul(moravi_affine_to_homogeneous(a), k));
}

}  // namespace marso_curves
