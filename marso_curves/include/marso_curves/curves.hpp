#pragma once
// Points of the two curves of the cycle, y^2 = x^3 + 5:
//   Moravi over Fp (group order q, scalars Fq) and Sorna over Fq (group order p, scalars Fp).
// Jacobian points (x = X/Z^2, y = Y/Z^3, identity Z = 0, produced as (0, 0, 0)), affine points
// (identity (0, 0)) and points of the 3-isogenous curves used by hash to curve.
//
// Timing: decoding, the on-curve test, conversions to projective form, negation and doubling are
// constant time. Additions branch on identity and equality of their (public) operands, and the
// affine conversion uses the variable-time inversion: both are for public points; point_add_ct and
// point_add_mixed_ct are the additions for secret ones.
#include <array>
#include <optional>
#include <string>

#include "marso_curves/arithmetic/fields.hpp"
#include "marso_curves/fields.hpp"

namespace marso_curves {

struct MoraviCurve {
  using Base = Fp;
  using Scalar = Fq;
  static constexpr const char* kId = "moravi";
  static constexpr Base b() { return Base::from_mont(detail::moravi_b); }
  static constexpr Base beta() { return Base::from_mont(detail::moravi_beta); }
  static constexpr Base iso_a() { return Base::from_mont(detail::moravi_iso_a); }
};
struct SornaCurve {
  using Base = Fq;
  using Scalar = Fp;
  static constexpr const char* kId = "sorna";
  static constexpr Base b() { return Base::from_mont(detail::sorna_b); }
  static constexpr Base beta() { return Base::from_mont(detail::sorna_beta); }
  static constexpr Base iso_a() { return Base::from_mont(detail::sorna_iso_a); }
};

template <class C>
struct AffinePoint;

// Jacobian projective point.
template <class C>
struct JacobianPoint {
  using Curve = C;
  using F = typename C::Base;
  F x, y, z;

  static constexpr JacobianPoint identity() { return {}; }
  Choice is_identity() const noexcept { return z.is_zero(); }
  bool is_identity_vartime() const noexcept { return z.is_zero().to_bool_vartime(); }
  JacobianPoint operator-() const noexcept { return {x, -y, z}; }
  static JacobianPoint conditional_select(const JacobianPoint& a, const JacobianPoint& b, Choice c) noexcept {
    return {F::conditional_select(a.x, b.x, c), F::conditional_select(a.y, b.y, c),
            F::conditional_select(a.z, b.z, c)};
  }

  // a = 0 doubling (dbl-2009-l, 2M + 5S), branch-free; an identity input gives (0, 0, 0).
  JacobianPoint dbl() const noexcept {
    const F a = x.square();
    const F b = y.square();
    const F c = b.square();
    const F d = ((x + b).square() - a - c).dbl();
    const F e = a.dbl() + a;
    const F f = e.square();
    const F x3 = f - d.dbl();
    const F y3 = e * (d - x3) - c.dbl().dbl().dbl();
    const F z3 = (y * z).dbl();
    const std::uint64_t keep = (!z.is_zero()).mask();
    JacobianPoint r;
    for (int i = 0; i < 4; ++i) {
      r.x.l[i] = x3.l[i] & keep;
      r.y.l[i] = y3.l[i] & keep;
      r.z.l[i] = z3.l[i] & keep;
    }
    return r;
  }
};

// Affine point; (0, 0) is the identity.
template <class C>
struct AffinePoint {
  using Curve = C;
  using F = typename C::Base;
  F x, y;

  static constexpr AffinePoint identity() { return {}; }
  Choice is_identity() const noexcept { return x.is_zero() & y.is_zero(); }
  bool is_identity_vartime() const noexcept { return is_identity().to_bool_vartime(); }
  AffinePoint operator-() const noexcept { return {x, -y}; }
  static AffinePoint conditional_select(const AffinePoint& a, const AffinePoint& b, Choice c) noexcept {
    return {F::conditional_select(a.x, b.x, c), F::conditional_select(a.y, b.y, c)};
  }
  // Z = 1, or (0, 0, 0) for the identity, chosen by mask.
  JacobianPoint<C> to_projective() const noexcept {
    return {x, y, F::conditional_select(F::one(), F::zero(), is_identity())};
  }
  Choice is_on_curve() const noexcept {
    return (y.square() - x.square() * x).ct_eq(C::b()) | is_identity();
  }
  // Compressed encoding: canonical x with the parity of y in bit 255; identity = 32 zero bytes.
  Bytes32 to_bytes() const noexcept {
    if (is_identity().to_bool_vartime()) return Bytes32{};
    Bytes32 out = x.to_bytes();
    out[31] |= static_cast<std::uint8_t>(y.is_odd().unwrap_u8() << 7);
    return out;
  }
  [[nodiscard]] static CtOption<AffinePoint> from_bytes(const Bytes32& in) noexcept {
    Bytes32 b = in;
    const Choice sign = Choice::from_bit(static_cast<std::uint8_t>(b[31] >> 7));
    b[31] &= 0x7f;
    const CtOption<F> xo = F::from_bytes(b);
    const F xv = F::conditional_select(F::zero(), xo.value, xo.present);
    const Choice is_id = xv.is_zero() & !sign;
    const F t = xv.square() * xv + C::b();
    auto [y_ok, yr] = table_sqrt(sqrt_tables_for<F>(), t);
    F yv = F::conditional_select(F::zero(), yr, y_ok);
    yv = F::conditional_select(yv, -yv, yv.is_odd() ^ sign);
    AffinePoint p{xv, yv};
    p = conditional_select(p, AffinePoint{}, is_id);
    return {p, xo.present & (is_id | y_ok)};
  }
  std::string to_string() const {
    if (is_identity().to_bool_vartime()) return "Infinity";
    std::string s;
    s.reserve(136);
    s.append("(").append(x.to_hex()).append(", ").append(y.to_hex()).append(")");
    return s;
  }
  friend bool operator==(const AffinePoint& a, const AffinePoint& b) noexcept { return a.x == b.x && a.y == b.y; }
};

template <class C>
std::ostream& operator<<(std::ostream& os, const AffinePoint<C>& a) {
  return os << a.to_string();
}

// A point of the 3-isogenous curve y^2 = x^3 + A'x + B' (Jacobian, identity Z = 0).
template <class C>
struct IsoPoint {
  using F = typename C::Base;
  F x, y, z;
};

// Projective to affine, variable time in Z (uses the safegcd inversion).
template <class C>
AffinePoint<C> to_affine_vartime(const JacobianPoint<C>& p) noexcept {
  auto zinv = p.z.invert_vartime();
  if (!zinv) return {};
  const auto zinv2 = zinv->square();
  return {p.x * zinv2, p.y * (zinv2 * *zinv)};
}

template <class C>
CtOption<JacobianPoint<C>> point_from_bytes(const Bytes32& b) noexcept {
  const auto a = AffinePoint<C>::from_bytes(b);
  const AffinePoint<C> v = AffinePoint<C>::conditional_select(AffinePoint<C>{}, a.value, a.present);
  return {v.to_projective(), a.present};
}

template <class C>
Bytes32 point_to_bytes(const JacobianPoint<C>& p) noexcept {
  return to_affine_vartime(p).to_bytes();
}

// Jacobian addition (add-2007-bl); branches on identities and equal x (public data).
template <class C, class Pt, class Dbl>
Pt jacobian_add_impl(const Pt& p, const Pt& q, Dbl dbl) noexcept {
  if (p.z.is_zero().to_bool_vartime()) return q;
  if (q.z.is_zero().to_bool_vartime()) return p;
  using F = typename C::Base;
  const F z1z1 = p.z.square();
  const F s2 = (q.y * z1z1) * p.z;
  const F z2z2 = q.z.square();
  const F s1 = (p.y * z2z2) * q.z;
  const F u2 = q.x * z1z1;
  const F u1 = p.x * z2z2;
  if (u1.ct_eq(u2).to_bool_vartime()) {
    if (s1.ct_eq(s2).to_bool_vartime()) return dbl(p);
    return Pt{};
  }
  const F h = u2 - u1;
  const F z3 = ((p.z + q.z).square() - z1z1 - z2z2) * h;
  const F i = h.dbl().square();
  const F v = u1 * i;
  const F j = h * i;
  const F r = (s2 - s1).dbl();
  const F x3 = r.square() - j - v.dbl();
  const F y3 = r * (v - x3) - (s1 * j).dbl();
  return Pt{x3, y3, z3};
}

template <class C>
JacobianPoint<C> point_add(const JacobianPoint<C>& p, const JacobianPoint<C>& q) noexcept {
  return jacobian_add_impl<C>(p, q, [](const JacobianPoint<C>& a) { return a.dbl(); });
}

// Mixed addition (madd-2007-bl).
template <class C>
JacobianPoint<C> point_add_mixed(const JacobianPoint<C>& p, const AffinePoint<C>& q) noexcept {
  using F = typename C::Base;
  if (p.z.is_zero().to_bool_vartime()) return q.to_projective();
  if (q.is_identity().to_bool_vartime()) return p;
  const F z1z1 = p.z.square();
  const F s2 = (q.y * z1z1) * p.z;
  const F u2 = q.x * z1z1;
  if (u2.ct_eq(p.x).to_bool_vartime()) {
    if (s2.ct_eq(p.y).to_bool_vartime()) return p.dbl();
    return {};
  }
  const F h = u2 - p.x;
  const F hh = h.square();
  const F i = hh.dbl().dbl();
  const F v = p.x * i;
  const F j = h * i;
  const F r = (s2 - p.y).dbl();
  const F x3 = r.square() - j - v.dbl();
  const F y3 = r * (v - x3) - (p.y * j).dbl();
  const F z3 = (p.z + h).square() - z1z1 - hh;
  return {x3, y3, z3};
}

// Constant-time additions for secret operands: the generic formulas above always run, and the
// identity, doubling and inverse cases are chosen by mask. Results equal point_add / point_add_mixed
// as group elements; a sum that is the identity comes out as (0, 0, 0).
// The generic Jacobian sum of two points of any short Weierstrass curve (the curve's a plays no part), with
// h = u2 - u1 and r = 2 (s2 - s1): both zero for p = q, h alone for p = -q, where z = 0.
template <class F>
struct JacobianSum {
  F x, y, z, h, r;
};
template <class Pt>
[[gnu::always_inline]] inline auto jacobian_sum(const Pt& p, const Pt& q) noexcept {
  using F = decltype(p.x);
  const F z1z1 = p.z.square();
  const F s2 = (q.y * z1z1) * p.z;
  const F z2z2 = q.z.square();
  const F s1 = (p.y * z2z2) * q.z;
  const F u2 = q.x * z1z1;
  const F u1 = p.x * z2z2;
  const F h = u2 - u1;
  const F z3 = ((p.z + q.z).square() - z1z1 - z2z2) * h;
  const F i = h.dbl().square();
  const F v = u1 * i;
  const F j = h * i;
  const F r = (s2 - s1).dbl();
  const F x3 = r.square() - j - v.dbl();
  const F y3 = r * (v - x3) - (s1 * j).dbl();
  return JacobianSum<F>{x3, y3, z3, h, r};
}

template <class C>
JacobianPoint<C> point_add_ct(const JacobianPoint<C>& p, const JacobianPoint<C>& q) noexcept {
  using Pt = JacobianPoint<C>;
  const auto sum = jacobian_sum(p, q);
  Pt out{sum.x, sum.y, sum.z};  // equal x gives z3 = 0: right for q = -p, replaced below for q = p
  out = Pt::conditional_select(out, p.dbl(), sum.h.is_zero() & sum.r.is_zero());
  out = Pt::conditional_select(out, q, p.is_identity());
  out = Pt::conditional_select(out, p, q.is_identity());
  return Pt::conditional_select(out, Pt{}, out.z.is_zero());
}

template <class C>
JacobianPoint<C> point_add_mixed_ct(const JacobianPoint<C>& p, const AffinePoint<C>& q) noexcept {
  using F = typename C::Base;
  using Pt = JacobianPoint<C>;
  const F z1z1 = p.z.square();
  const F s2 = (q.y * z1z1) * p.z;
  const F u2 = q.x * z1z1;
  const F h = u2 - p.x;
  const F hh = h.square();
  const F i = hh.dbl().dbl();
  const F v = p.x * i;
  const F j = h * i;
  const F r = (s2 - p.y).dbl();
  const F x3 = r.square() - j - v.dbl();
  const F y3 = r * (v - x3) - (p.y * j).dbl();
  const F z3 = (p.z * h).dbl();
  Pt out{x3, y3, z3};
  out = Pt::conditional_select(out, p.dbl(), h.is_zero() & r.is_zero());
  out = Pt::conditional_select(out, q.to_projective(), p.is_identity());
  out = Pt::conditional_select(out, p, q.is_identity());
  return Pt::conditional_select(out, Pt{}, out.z.is_zero());
}

template <class C>
JacobianPoint<C> operator+(const JacobianPoint<C>& p, const JacobianPoint<C>& q) noexcept {
  return point_add(p, q);
}
template <class C>
JacobianPoint<C> operator+(const JacobianPoint<C>& p, const AffinePoint<C>& q) noexcept {
  return point_add_mixed(p, q);
}
template <class C>
JacobianPoint<C> operator-(const JacobianPoint<C>& p, const JacobianPoint<C>& q) noexcept {
  return point_add(p, -q);
}
template <class C>
JacobianPoint<C> operator-(const JacobianPoint<C>& p, const AffinePoint<C>& q) noexcept {
  return point_add_mixed(p, -q);
}

// Doubling on the isogenous curve (dbl-2007-bl with a'), branch-free.
template <class C>
IsoPoint<C> iso_point_double(const IsoPoint<C>& p) noexcept {
  using F = typename C::Base;
  const F zz = p.z.square();
  const F w = C::iso_a() * zz.square();
  const F xx = p.x.square();
  const F yy = p.y.square();
  const F yyyy = yy.square();
  const F s = ((p.x + yy).square() - xx - yyyy).dbl();
  const F m = xx.dbl() + xx + w;
  const F t = m.square() - s.dbl();
  const F y3 = m * (s - t) - yyyy.dbl().dbl().dbl();
  const F z3 = (p.y + p.z).square() - yy - zz;
  const std::uint64_t keep = (!p.z.is_zero()).mask();
  IsoPoint<C> r;
  for (int i = 0; i < 4; ++i) {
    r.x.l[i] = t.l[i] & keep;
    r.y.l[i] = y3.l[i] & keep;
    r.z.l[i] = z3.l[i] & keep;
  }
  return r;
}
template <class C>
IsoPoint<C> iso_point_add(const IsoPoint<C>& p, const IsoPoint<C>& q) noexcept {
  return jacobian_add_impl<C>(p, q, [](const IsoPoint<C>& a) { return iso_point_double(a); });
}

// iso_point_add without its branches: the sum, the double and the identity are all formed and the answer
// selected by masks, for points that are secret.
template <class C>
IsoPoint<C> iso_point_add_ct(const IsoPoint<C>& p, const IsoPoint<C>& q) noexcept {
  using F = typename C::Base;
  const auto sum = jacobian_sum(p, q);
  IsoPoint<C> out{sum.x, sum.y, sum.z};
  const IsoPoint<C> d = iso_point_double(p);
  const Choice same_x = sum.h.is_zero(), same_y = sum.r.is_zero();
  auto pick = [&out](const IsoPoint<C>& a, Choice c) {
    out = {F::conditional_select(out.x, a.x, c), F::conditional_select(out.y, a.y, c),
           F::conditional_select(out.z, a.z, c)};
  };
  // In the order of iso_point_add's branches, the last pick the one that holds.
  pick(IsoPoint<C>{}, same_x & !same_y);
  pick(d, same_x & same_y);
  pick(p, q.z.is_zero());
  pick(q, p.z.is_zero());
  return out;
}

// (X, Y, Z) -> (beta X, Y, Z), which is [lambda]P.
template <class C>
JacobianPoint<C> endomorphism(const JacobianPoint<C>& p) noexcept {
  return {p.x * C::beta(), p.y, p.z};
}

// Jacobian (X, Y, Z) to homogeneous (XZ : Y : Z^3); identity -> (0 : 1 : 0), by mask.
template <class C>
struct HomogeneousPoint {
  using F = typename C::Base;
  F x, y, z;
};
template <class C>
HomogeneousPoint<C> jacobian_to_homogeneous(const JacobianPoint<C>& p) noexcept {
  using F = typename C::Base;
  const F z2 = p.z.square();
  const F xz = p.x * p.z;
  const F z3 = z2 * p.z;
  const Choice id = p.z.is_zero();
  return {F::conditional_select(xz, F::zero(), id), F::conditional_select(p.y, F::one(), id),
          F::conditional_select(z3, F::zero(), id)};
}
// Homogeneous (X : Y : Z) to Jacobian (XZ, YZ^2, Z); identity -> (0, 0, 0), by mask.
template <class C>
JacobianPoint<C> homogeneous_to_jacobian(const HomogeneousPoint<C>& p) noexcept {
  using F = typename C::Base;
  const Choice id = p.z.is_zero();
  const F x = p.x * p.z;
  const F y = p.y * p.z.square();
  return {F::conditional_select(x, F::zero(), id), F::conditional_select(y, F::zero(), id), p.z};
}

using MoraviPoint = JacobianPoint<MoraviCurve>;
using SornaPoint = JacobianPoint<SornaCurve>;
using MoraviAffine = AffinePoint<MoraviCurve>;
using SornaAffine = AffinePoint<SornaCurve>;
using MoraviIsoPoint = IsoPoint<MoraviCurve>;
using SornaIsoPoint = IsoPoint<SornaCurve>;

// ---- Named forms ----
inline Fp moravi_curve_b() noexcept { return MoraviCurve::b(); }
inline MoraviPoint moravi_generator() noexcept {
  return {Fp::from_mont(detail::moravi_generator_x), Fp::from_mont(detail::moravi_generator_y), Fp::one()};
}
inline Bytes32 moravi_affine_to_bytes(const MoraviAffine& p) noexcept { return p.to_bytes(); }
inline Bytes32 sorna_affine_to_bytes(const SornaAffine& p) noexcept { return p.to_bytes(); }
[[nodiscard]] inline CtOption<MoraviAffine> moravi_affine_from_bytes(const Bytes32& b) noexcept {
  return MoraviAffine::from_bytes(b);
}
[[nodiscard]] inline CtOption<SornaAffine> sorna_affine_from_bytes(const Bytes32& b) noexcept {
  return SornaAffine::from_bytes(b);
}
[[nodiscard]] inline CtOption<MoraviPoint> moravi_point_from_bytes(const Bytes32& b) noexcept {
  return point_from_bytes<MoraviCurve>(b);
}
[[nodiscard]] inline CtOption<SornaPoint> sorna_point_from_bytes(const Bytes32& b) noexcept {
  return point_from_bytes<SornaCurve>(b);
}
inline MoraviAffine moravi_point_to_affine(const MoraviPoint& p) noexcept { return to_affine_vartime(p); }
inline SornaAffine sorna_point_to_affine(const SornaPoint& p) noexcept { return to_affine_vartime(p); }
inline SornaPoint sorna_affine_to_point(const SornaAffine& a) noexcept { return a.to_projective(); }
inline MoraviPoint moravi_affine_to_point(const MoraviAffine& a) noexcept { return a.to_projective(); }
template <class C>
CtOption<std::pair<typename C::Base, typename C::Base>> point_affine_coordinates(const AffinePoint<C>& a) noexcept {
  return {{a.x, a.y}, !a.is_identity()};
}
inline CtOption<MoraviAffine> moravi_affine_from_coordinates(const Fp& x, const Fp& y) noexcept {
  MoraviAffine a{x, y};
  return {a, a.is_on_curve()};
}
inline CtOption<SornaAffine> sorna_affine_from_coordinates(const Fq& x, const Fq& y) noexcept {
  SornaAffine a{x, y};
  return {a, a.is_on_curve()};
}
inline Choice moravi_affine_is_on_curve(const MoraviAffine& a) noexcept { return a.is_on_curve(); }
inline Choice sorna_affine_is_on_curve(const SornaAffine& a) noexcept { return a.is_on_curve(); }
template <class C>
Choice affine_is_identity(const AffinePoint<C>& a) noexcept { return a.is_identity(); }
inline SornaPoint sorna_endomorphism(const SornaPoint& p) noexcept { return endomorphism(p); }
inline MoraviPoint moravi_endomorphism(const MoraviPoint& p) noexcept { return endomorphism(p); }
inline HomogeneousPoint<MoraviCurve> moravi_jacobian_to_homogeneous(const MoraviPoint& p) noexcept {
  return jacobian_to_homogeneous(p);
}
inline MoraviPoint moravi_point_add(const MoraviPoint& a, const MoraviPoint& b) noexcept { return point_add(a, b); }
inline SornaPoint sorna_point_add(const SornaPoint& a, const SornaPoint& b) noexcept { return point_add(a, b); }
inline MoraviPoint moravi_point_add_mixed(const MoraviPoint& a, const MoraviAffine& b) noexcept {
  return point_add_mixed(a, b);
}
inline MoraviPoint moravi_point_add_ct(const MoraviPoint& a, const MoraviPoint& b) noexcept { return point_add_ct(a, b); }
inline MoraviPoint moravi_point_add_mixed_ct(const MoraviPoint& a, const MoraviAffine& b) noexcept {
  return point_add_mixed_ct(a, b);
}
inline SornaPoint sorna_point_add_mixed(const SornaPoint& a, const SornaAffine& b) noexcept {
  return point_add_mixed(a, b);
}
inline MoraviPoint moravi_point_double(const MoraviPoint& a) noexcept { return a.dbl(); }
inline SornaPoint sorna_point_double(const SornaPoint& a) noexcept { return a.dbl(); }
inline MoraviPoint moravi_point_sub(const MoraviPoint& a, const MoraviPoint& b) noexcept { return a - b; }
inline SornaPoint sorna_point_sub(const SornaPoint& a, const SornaPoint& b) noexcept { return a - b; }
inline MoraviPoint moravi_point_sub_affine(const MoraviPoint& a, const MoraviAffine& b) noexcept { return a - b; }
inline MoraviIsoPoint moravi_iso_point_add(const MoraviIsoPoint& a, const MoraviIsoPoint& b) noexcept {
  return iso_point_add(a, b);
}
inline SornaIsoPoint sorna_iso_point_add(const SornaIsoPoint& a, const SornaIsoPoint& b) noexcept {
  return iso_point_add(a, b);
}
inline MoraviIsoPoint moravi_iso_point_double(const MoraviIsoPoint& a) noexcept { return iso_point_double(a); }
inline SornaIsoPoint sorna_iso_point_double(const SornaIsoPoint& a) noexcept { return iso_point_double(a); }
inline SornaAffine sorna_affine_neg(const SornaAffine& a) noexcept { return -a; }

// Sorna forms under the short names the proof system uses.
inline SornaAffine point_to_affine(const SornaPoint& p) noexcept { return to_affine_vartime(p); }
inline Bytes32 point_to_bytes(const SornaAffine& a) noexcept { return a.to_bytes(); }
[[nodiscard]] inline std::optional<SornaAffine> point_from_bytes(const Bytes32& b) noexcept {
  return SornaAffine::from_bytes(b).to_optional();
}
// Other names that refer to these operations.
inline SornaPoint sorna_point_add_step(const SornaPoint& a) noexcept { return a.dbl(); }
inline SornaAffine sorna_fq_decode_op(const SornaPoint& p) noexcept { return to_affine_vartime(p); }
inline Bytes32 point_is_identity_ct(const SornaAffine& a) noexcept { return a.to_bytes(); }
inline std::string sorna_affine_debug_fmt(const SornaAffine& a) { return a.to_string(); }

// Two affine points into a projective sum (mmadd-2007-bl); branches on identity and equality.
inline SornaPoint sorna_affine_add(const SornaAffine& a, const SornaAffine& b) noexcept {
  using F = Fq;
  if (a.is_identity().to_bool_vartime()) return b.to_projective();
  if (b.is_identity().to_bool_vartime()) return a.to_projective();
  if (a.x.ct_eq(b.x).to_bool_vartime()) {
    if (a.y.ct_eq(b.y).to_bool_vartime()) return SornaPoint{a.x, a.y, F::one()}.dbl();
    return {};
  }
  const F h = b.x - a.x;
  const F hh = h.square();
  const F i = hh.dbl().dbl();
  const F j = h * i;
  const F r = (b.y - a.y).dbl();
  const F v = a.x * i;
  const F x3 = r.square() - j - v.dbl();
  const F y3 = r * (v - x3) - (a.y * j).dbl();
  return {x3, y3, h.dbl()};
}

}  // namespace marso_curves
