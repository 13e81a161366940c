#pragma once
// The constant-time multiplication's tables in affine form (z = 1), for bases that are not the identity and
// serve several scalars: each table addition is then a mixed one (a product fewer) and each scan reads three
// coordinates, not four. The tables of all the bases share one inversion.
#include <array>
#include <span>
#include <vector>

#include "marso_curves/ctmul.hpp"

namespace marso_curves {

template <class C>
struct AffineMulTableEntry {
  typename C::Base x, zeta_x, y;
};
template <class C>
struct AffineMulTables {
  std::array<AffineMulTableEntry<C>, 6> sets[2];
  HomPoint<C> neg_a;
};
using MoraviAffineMulTables = AffineMulTables<MoraviCurve>;

// The complete addition a + b with b = (x, y, 1), which must not be the identity: a product fewer than the
// projective one. Declared with its attribute for the reason given at hpoint_add.
template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_add_mixed(const HomPoint<C>& a, const AffinePoint<C>& b) noexcept;

// The bases are public (the inversion takes variable time); one that is the identity is refused with a panic.
std::vector<MoraviAffineMulTables> moravi_mul_tables_affine(std::span<const MoraviPoint> bases);
// Equals moravi_point_mul_prepared(moravi_mul_tables(p), r) for the base p of t; constant time in r.
MoraviPoint moravi_point_mul_prepared(const MoraviAffineMulTables& t, const MoraviScalarDigits& r) noexcept;

}  // namespace marso_curves
