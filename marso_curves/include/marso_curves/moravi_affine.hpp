#pragma once
// Constant-time conversion of Moravi points from Jacobian to affine coordinates, for points that
// carry secrets (witnesses, keys). The same field operations run for every input; the identity
// (Z = 0) becomes (0, 0) by masking, not by a branch.
#include "marso_curves/curves.hpp"

namespace marso_curves {

inline MoraviAffine moravi_affine_from_jacobian(const MoraviPoint& p) noexcept {
  // The constant-time inverse of 0 is reported absent; its value is masked to 0.
  const Fp zinv = p.z.invert().unwrap_or_zero();
  const Fp zinv2 = zinv.square();
  const Fp x = p.x * zinv2;
  const Fp zinv3 = zinv2 * zinv;
  const Fp y = p.y * zinv3;
  const Choice identity = zinv.is_zero();
  return {Fp::conditional_select(x, Fp::zero(), identity), Fp::conditional_select(y, Fp::zero(), identity)};
}

// Equality of the stored limbs of both coordinates, every limb compared and the results combined
// without an early exit; only the final answer is a bool.
inline bool moravi_affine_eq(const MoraviAffine& a, const MoraviAffine& b) noexcept {
  return (a.x.ct_eq(b.x) & a.y.ct_eq(b.y)).to_bool_vartime();
}

}  // namespace marso_curves
