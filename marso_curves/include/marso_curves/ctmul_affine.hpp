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

// The comb form for a base that serves several scalars: the affine tables of a, theta^54 a = -3^27 a and
// theta^108 a = 3^54 a. The recoding's 54 digits fall into three blocks of 18, one per base, evaluated
// together: 27 triplings a multiplication instead of 81 for the same 55 additions, paid for once per base with
// 54 triplings and two more tables (worth it from two scalars a base on).
template <class C>
struct AffineCombTables {
  AffineMulTables<C> blocks[3];
};
using MoraviAffineCombTables = AffineCombTables<MoraviCurve>;

// The complete addition a + b with b = (x, y, 1), which must not be the identity: a product fewer than the
// projective one. Declared with its attribute for the reason given at hpoint_add.
template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_add_mixed(const HomPoint<C>& a, const AffinePoint<C>& b) noexcept;

// The bases are public (the inversion takes variable time); one that is the identity is refused with a panic.
std::vector<MoraviAffineMulTables> moravi_mul_tables_affine(std::span<const MoraviPoint> bases);
// Equals moravi_point_mul_prepared(moravi_mul_tables(p), r) for the base p of t; constant time in r.
MoraviPoint moravi_point_mul_prepared(const MoraviAffineMulTables& t, const MoraviScalarDigits& r) noexcept;
// The comb tables of each base (public, variable-time inversion; the identity is refused with a panic), and the
// multiplication on them: equals moravi_point_mul(p, k) for the base p and r = moravi_recode_scalar(k); constant
// time in r.
std::vector<MoraviAffineCombTables> moravi_comb_tables_affine(std::span<const MoraviPoint> bases);
MoraviPoint moravi_point_mul_prepared(const MoraviAffineCombTables& t, const MoraviScalarDigits& r) noexcept;

}  // namespace marso_curves
