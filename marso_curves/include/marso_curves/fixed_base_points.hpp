#pragma once
// Point operations behind the fixed-base window tables: an affine point times a scalar in constant
// time, straight from the affine form (lifted to (x : y : 1), or to (0 : 1 : 0) for the (0, 0)
// identity, by mask), with the result in Jacobian form.
#include "marso_curves/ctmul.hpp"

namespace marso_curves {

inline MoraviHomogeneous moravi_affine_to_homogeneous(const MoraviAffine& a) noexcept {
  return moravi_homogeneous_select({a.x, a.y, Fp::one()}, {Fp::zero(), Fp::one(), Fp::zero()},
                                   a.is_identity().unwrap_u8());
}

// [k]a; the identity or k = 0 gives (0, 0, 0).
MoraviPoint moravi_affine_mul(const MoraviAffine& a, const Fq& k) noexcept;

}  // namespace marso_curves
