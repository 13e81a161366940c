#pragma once
// Ternak: the twisted Edwards curve -u^2 + v^2 = 1 + d u^2 v^2 over the BLS12-381 scalar field, of order
// 8r. Points are held in extended coordinates with T = u v / z split into t1 * t2; the second operand of
// an addition is taken in Niels form. Everything here is constant time unless named _vartime.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ternak/scalar.hpp"

namespace ternak {

struct TernakAffinePoint {
  TernakBase u = TernakBase::zero();
  TernakBase v = TernakBase::one();
};

struct ExtendedPoint {
  TernakBase u, v, z, t1, t2;
  static ExtendedPoint identity() {
    return {TernakBase::zero(), TernakBase::one(), TernakBase::one(), TernakBase::zero(), TernakBase::zero()};
  }
  static ExtendedPoint from_affine(const TernakAffinePoint& p) {
    return {p.u, p.v, TernakBase::one(), p.u, p.v};
  }
  // ExtendedPoint { u: .., v: .., z: .., t1: .., t2: .. }
  std::string debug_string() const;
};

struct NielsPoint {
  TernakBase v_plus_u, v_minus_u, z, t2d;
  static NielsPoint identity() {
    return {TernakBase::one(), TernakBase::one(), TernakBase::one(), TernakBase::zero()};
  }
};

// Niels form of an affine point (z = 1): additions with it save one multiplication.
struct AffineNielsPoint {
  TernakBase v_plus_u, v_minus_u, t2d;
  static AffineNielsPoint identity() { return {TernakBase::one(), TernakBase::one(), TernakBase::zero()}; }
};

// A point of the prime-order subgroup: made from subgroup points by the group law or checked at decoding.
struct SubgroupPoint {
  ExtendedPoint p = ExtendedPoint::identity();
  static SubgroupPoint unchecked(const ExtendedPoint& e) { return SubgroupPoint{e}; }
  operator const ExtendedPoint&() const { return p; }
  std::string debug_string() const { return "SubgroupPoint(" + p.debug_string() + ")"; }
};

const TernakBase& ternak_d();
const TernakBase& ternak_2d();

[[nodiscard]] CtOption<TernakAffinePoint> ternak_affine_from_bytes(std::span<const std::uint8_t, 32> b);
[[nodiscard]] CtOption<ExtendedPoint> ternak_point_from_bytes(std::span<const std::uint8_t, 32> b);
[[nodiscard]] CtOption<SubgroupPoint> ternak_subgroup_point_from_bytes(std::span<const std::uint8_t, 32> b);
// One field inversion for the whole batch; each entry as ternak_affine_from_bytes gives it.
[[nodiscard]] std::vector<CtOption<TernakAffinePoint>> ternak_affine_batch_from_bytes(
    std::span<const std::array<std::uint8_t, 32>> encodings);

std::array<std::uint8_t, 32> ternak_affine_to_bytes(const TernakAffinePoint& p);
std::array<std::uint8_t, 32> ternak_point_to_bytes(const ExtendedPoint& p);
TernakAffinePoint ternak_point_to_affine(const ExtendedPoint& p);
void ternak_point_batch_normalize(std::span<const ExtendedPoint> points, std::span<TernakAffinePoint> out);

NielsPoint ternak_point_to_niels(const ExtendedPoint& p);
ExtendedPoint ternak_point_double(const ExtendedPoint& p);
// [2^n] p for n >= 1, limb for limb the result of n doublings in turn.
ExtendedPoint ternak_point_double_n(const ExtendedPoint& p, unsigned n);
ExtendedPoint ternak_point_add_niels(const ExtendedPoint& a, const NielsPoint& b);
ExtendedPoint ternak_point_sub_niels(const ExtendedPoint& a, const NielsPoint& b);
inline ExtendedPoint ternak_point_add(const ExtendedPoint& a, const ExtendedPoint& b) {
  return ternak_point_add_niels(a, ternak_point_to_niels(b));
}
ExtendedPoint ternak_point_neg(const ExtendedPoint& p);
AffineNielsPoint ternak_affine_to_niels(const TernakAffinePoint& p);
ExtendedPoint ternak_point_add_affine_niels(const ExtendedPoint& a, const AffineNielsPoint& b);
// Double-and-add over bits 251..0 of a little-endian scalar (bits 255..252 are ignored).
ExtendedPoint ternak_niels_mul_bytes(const NielsPoint& p, std::span<const std::uint8_t, 32> scalar);
ExtendedPoint ternak_point_mul(const ExtendedPoint& p, const TernakScalar& s);
inline SubgroupPoint ternak_subgroup_mul(const SubgroupPoint& p, const TernakScalar& s) {
  return SubgroupPoint::unchecked(ternak_point_mul(p.p, s));
}
ExtendedPoint ternak_point_mul_by_cofactor(const ExtendedPoint& p);

Choice ternak_point_is_small_order(const ExtendedPoint& p);
Choice ternak_affine_is_small_order(const TernakAffinePoint& p);
Choice ternak_point_is_identity(const ExtendedPoint& p);
// The prime-order subgroup test: [r] P is the identity.
Choice ternak_point_is_torsion_free(const ExtendedPoint& p);
Choice ternak_point_ct_eq(const ExtendedPoint& a, const ExtendedPoint& b);
ExtendedPoint ternak_point_select(const ExtendedPoint& a, const ExtendedPoint& b, Choice c);

inline bool operator==(const ExtendedPoint& a, const ExtendedPoint& b) { return ternak_point_ct_eq(a, b).to_bool_vartime(); }
inline bool operator==(const SubgroupPoint& a, const SubgroupPoint& b) { return a.p == b.p; }
inline bool operator==(const TernakAffinePoint& a, const TernakAffinePoint& b) { return a.u == b.u && a.v == b.v; }

}  // namespace ternak
