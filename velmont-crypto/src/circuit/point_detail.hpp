#pragma once
// The point operations with an optional known result (not installed). When the result's affine value
// is already known (computed natively, several at a time with one inversion), the operation assigns it
// instead of dividing; variables and constraints are those of the plain operation. A hint is only
// given for points on the curve, where the circuit's formulas and the group law agree.
#include "velmont_crypto/circuit/point.hpp"

namespace velmont_crypto::circuit_detail {

[[nodiscard]] R1csResult<TernakPointVar> edwards_add(R1csConstraintSystem& cs, const TernakPointVar& self,
                                                     const TernakPointVar& other,
                                                     const ternak::TernakAffinePoint* known);
[[nodiscard]] R1csResult<TernakPointVar> edwards_double(R1csConstraintSystem& cs, const TernakPointVar& p,
                                                        const ternak::TernakAffinePoint* known);

// -u^2 + v^2 = 1 + d u^2 v^2.
bool on_curve(const ternak::TernakAffinePoint& p);

}  // namespace velmont_crypto::circuit_detail
