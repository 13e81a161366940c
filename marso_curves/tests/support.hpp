#pragma once
// Reference routines for the point tests: affine arithmetic with inversions and double-and-add.
#include "marso_curves/arithmetic/fields.hpp"
#include "marso_curves/curves.hpp"
#include "oracle.hpp"

namespace marso_test {

using namespace marso_curves;

template <class C>
AffinePoint<C> ref_add(const AffinePoint<C>& a, const AffinePoint<C>& b) {
  using F = typename C::Base;
  if (a.is_identity_vartime()) return b;
  if (b.is_identity_vartime()) return a;
  F lam;
  if (a.x == b.x) {
    if (a.y == -b.y) return {};
    lam = (a.x.square() * F::from_u64(3)) * *(a.y.dbl()).invert_vartime();
  } else {
    lam = (b.y - a.y) * *(b.x - a.x).invert_vartime();
  }
  const F x3 = lam.square() - a.x - b.x;
  return {x3, lam * (a.x - x3) - a.y};
}

// Double-and-add over the canonical bits of k.
template <class C>
JacobianPoint<C> naive_mul(const JacobianPoint<C>& p, const typename C::Scalar& k) {
  const Limbs e = k.to_canonical();
  JacobianPoint<C> acc{};
  for (int i = 255; i >= 0; --i) {
    acc = acc.dbl();
    if ((e[i / 64] >> (i % 64)) & 1) acc = acc + p;
  }
  return acc;
}

// Square root in either base field through its shared tables.
template <class F>
CtOption<F> table_sqrt_of(const F& v) {
  auto [ok, r] = table_sqrt(sqrt_tables_for<F>(), v);
  return {r, ok};
}

template <class C>
JacobianPoint<C> random_point() {
  // x from random bytes until x^3 + 5 is a square.
  using F = typename C::Base;
  for (;;) {
    const F x = random_field<F>();
    auto y = table_sqrt_of(x.square() * x + C::b());
    if (y.has_value_vartime()) {
      // A random Z so that projective forms are not normalised.
      const F z = random_field<F>();
      const F z2 = z.square();
      return {x * z2, y.value * z2 * z, z};
    }
  }
}

template <class C>
AffinePoint<C> aff(const JacobianPoint<C>& p) {
  return to_affine_vartime(p);
}

template <class C>
typename C::Scalar random_scalar() {
  return random_field<typename C::Scalar>();
}

}  // namespace marso_test
