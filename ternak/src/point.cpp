/*
 * Implements decoding, encoding and the group law of the curve. An encoding passes through
 * decode_prefix, a square root and decode_finish to an affine point, which is then widened to
 * extended coordinates; a rejected one travels on as a cleared flag beside a value, not as an
 * early return. Doubling and addition produce a completed point that from_completed turns back
 * into an extended one. Scalar multiplication and the subgroup check are built from these two
 * steps.
 */
#include "ternak/point.hpp"
#include "platform/hex.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/panic.hpp"

namespace ternak {

using bls12_381::scalar_conditional_select;
using bls12_381::scalar_is_odd;
using bls12_381::scalar_is_zero;

namespace {
TernakBase base_from_be_hex(const char* hex) {
  const auto be = platform::hex_decode(hex);
  BRELM_ASSERT(be.ok() && be.value().size() == 32, "Ternak curve constant is 32 bytes of hex");
  std::array<std::uint8_t, 32> le{};
  // The constants are written big-endian, while the field decoder reads little-endian, hence the
  // reversed copy.
  std::copy(be.value().rbegin(), be.value().rend(), le.begin());
  auto r = bls12_381::scalar_from_canonical_bytes(le);
  BRELM_ASSERT(r.has_value(), "Ternak curve constant is canonical");
  return r.value;
}

// The completed form (U, V, Z, T) stands for (U/Z, V/T).
// The group law flattens the field kernels into itself (flatten below): called, the product spends
// about a third of an addition on the call and its stores.
ExtendedPoint from_completed(const TernakBase& U, const TernakBase& V, const TernakBase& Z, const TernakBase& T) {
  // Over the common denominator Z T, U/Z becomes U T and V/T becomes V Z. Then u v / z = U V, so
  // storing U and V as t1 and t2 leaves that product to the next addition, and a doubling never
  // pays for it.
  return {U * T, V * Z, Z * T, U, V};
}

// num / den is u^2 solved from the curve equation: (v^2 - 1) / (1 + d v^2). When ok is false, v is
// zero and the ratio is -1 / 1, so later steps still work on defined values.
struct Decoded {
  TernakBase v, num, den;
  Choice sign, ok;
};
Decoded decode_prefix(std::span<const std::uint8_t, 32> b) {
  std::array<std::uint8_t, 32> c;
  for (int i = 0; i < 32; ++i) c[i] = b[i];
  Choice sign = Choice::from_bit(static_cast<std::uint8_t>(c[31] >> 7));
  // The sign bit must go before the canonical check: the modulus is below 2^255, so a value with
  // that bit set would be refused.
  c[31] &= 0x7f;
  auto v = bls12_381::scalar_from_canonical_bytes(c);
  TernakBase vv = scalar_conditional_select(TernakBase::zero(), v.value, v.is_some);
  TernakBase s = bls12_381::scalar_square(vv);
  return {vv, s - TernakBase::one(), TernakBase::one() + ternak_d() * s, sign, v.is_some};
}
// root is a square root of num / den, or not is_square.
CtOption<TernakAffinePoint> decode_finish(const Decoded& d, const bls12_381::SqrtResult& root) {
  TernakBase u = scalar_conditional_select(TernakBase::zero(), root.root, root.is_square);
  // The modulus is odd, so negating a nonzero u changes its parity; flip is set when the root
  // found has the wrong one.
  Choice flip = scalar_is_odd(u) ^ d.sign;
  u = scalar_conditional_select(u, -u, flip);
  // Zero has no odd counterpart. For v = 1, num and u are 0, so a set sign bit asks for a flip
  // that changes nothing, and the encoding is refused to keep one encoding per point.
  Choice ok = d.ok & root.is_square & !(scalar_is_zero(u) & flip);
  return {TernakAffinePoint{u, d.v}, ok};
}
}  // namespace

const TernakBase& ternak_d() {
  static const TernakBase d = base_from_be_hex("2a9318e74bfa2b48f5fd9207e6bd7fd4292d7f6d37579d2601065fd6d6343eb1");
  return d;
}
// Twice ternak_d; d is below half the modulus, so no reduction was needed. It is the factor folded
// into t2d.
const TernakBase& ternak_2d() {
  static const TernakBase d2 = base_from_be_hex("552631ce97f45691ebfb240fcd7affa8525afeda6eaf3a4c020cbfadac687d62");
  return d2;
}

// Prints the stored coordinates without normalizing, so two points equal under == can print
// differently.
std::string ExtendedPoint::debug_string() const {
  using bls12_381::scalar_debug_fmt;
  return "ExtendedPoint { u: " + scalar_debug_fmt(u) + ", v: " + scalar_debug_fmt(v) + ", z: " +
         scalar_debug_fmt(z) + ", t1: " + scalar_debug_fmt(t1) + ", t2: " + scalar_debug_fmt(t2) + " }";
}

// Acceptance means only that the point is on the curve; ternak_subgroup_point_from_bytes adds the
// subgroup check.
CtOption<TernakAffinePoint> ternak_affine_from_bytes(std::span<const std::uint8_t, 32> b) {
  Decoded d = decode_prefix(b);
  // w = num / den; den is never zero (-1/d is not a square), so the root of the ratio, which takes no
  // inversion, is the root of w.
  return decode_finish(d, bls12_381::scalar_sqrt_ratio(d.num, d.den));
}

CtOption<ExtendedPoint> ternak_point_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto a = ternak_affine_from_bytes(b);
  ExtendedPoint e = ExtendedPoint::from_affine(a.value);
  // The value beside a false flag is the identity (0, 1, 1, 0, 1).
  ExtendedPoint fallback{TernakBase::zero(), TernakBase::one(), TernakBase::one(), TernakBase::zero(),
                         TernakBase::one()};
  // The select takes its second argument when the flag is set. The fallback also keeps t1 * t2 = u
  // v / z, so it can go through the group law.
  return {ternak_point_select(fallback, e, a.is_some), a.is_some};
}

CtOption<SubgroupPoint> ternak_subgroup_point_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto p = ternak_point_from_bytes(b);
  Choice in = ternak_point_is_torsion_free(p.value);
  // After a failed decode, p.value is the identity, which passes the subgroup check; without
  // p.is_some a bad encoding would be accepted as the identity.
  return {SubgroupPoint{p.value}, p.is_some & in};
}

std::vector<CtOption<TernakAffinePoint>> ternak_affine_batch_from_bytes(
    std::span<const std::array<std::uint8_t, 32>> encodings) {
  const std::size_t n = encodings.size();
  std::vector<Decoded> rec;
  rec.reserve(n);
  std::vector<TernakBase> den(n), inv(n);
  for (std::size_t i = 0; i < n; ++i) {
    rec.push_back(decode_prefix(encodings[i]));
    den[i] = scalar_conditional_select(TernakBase::zero(), rec[i].den, rec[i].ok);
  }
  // Montgomery's simultaneous inversion; zero entries are skipped and stay zero.
  TernakBase acc = TernakBase::one();
  for (std::size_t i = 0; i < n; ++i) {
    // For denominators a, b, c this stores 1, a, ab and leaves acc = abc. Going back, ab / (abc) =
    // 1/c, and multiplying all by c leaves 1/(ab) for the next entry.
    inv[i] = acc;
    acc = scalar_conditional_select(acc * den[i], acc, scalar_is_zero(den[i]));
  }
  // acc cannot be zero, since zero entries are left out, and it stays 1 for an empty batch.
  TernakBase all = bls12_381::scalar_invert(acc).value;
  for (std::size_t i = n; i-- > 0;) {
    Choice z = scalar_is_zero(den[i]);
    TernakBase r = inv[i] * all;
    all = scalar_conditional_select(all * den[i], all, z);
    inv[i] = scalar_conditional_select(r, TernakBase::zero(), z);
  }
  std::vector<CtOption<TernakAffinePoint>> out;
  out.reserve(n);
  // This root may differ in sign from the one scalar_sqrt_ratio finds, but decode_finish settles
  // the sign from the encoding, so both paths agree. A failed entry takes the root of 0 and is
  // still refused through its ok flag.
  for (std::size_t i = 0; i < n; ++i) out.push_back(decode_finish(rec[i], bls12_381::scalar_sqrt(rec[i].num * inv[i])));
  return out;
}

std::array<std::uint8_t, 32> ternak_affine_to_bytes(const TernakAffinePoint& p) {
  auto out = bls12_381::scalar_to_bytes(p.v);
  auto ub = bls12_381::scalar_to_bytes(p.u);
  // v is below 2^255, so the top bit is free to carry the parity of u.
  out[31] |= static_cast<std::uint8_t>((ub[0] & 1) << 7);
  return out;
}
std::array<std::uint8_t, 32> ternak_point_to_bytes(const ExtendedPoint& p) {
  return ternak_affine_to_bytes(ternak_point_to_affine(p));
}
TernakAffinePoint ternak_point_to_affine(const ExtendedPoint& p) {
  // A point with z = 0 panics here, whereas ternak_point_batch_normalize turns it into (0, 0).
  auto zinv = bls12_381::scalar_invert(p.z);
  if (!zinv.has_value()) platform::panic("called `Option::unwrap()` on a `None` value");
  return {p.u * zinv.value, p.v * zinv.value};
}

void ternak_point_batch_normalize(std::span<const ExtendedPoint> points, std::span<TernakAffinePoint> out) {
  if (points.size() != out.size())
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(points.size()) +
                    "\n right: " + std::to_string(out.size()));
  TernakBase acc = TernakBase::one();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // out doubles as scratch space: u holds z and v the prefix product until the backward pass
    // overwrites both.
    out[i].u = points[i].z;
    out[i].v = acc;  // prefix product
    acc = scalar_conditional_select(acc * points[i].z, acc, scalar_is_zero(points[i].z));
  }
  TernakBase all = bls12_381::scalar_invert(acc).value;
  for (std::size_t i = points.size(); i-- > 0;) {
    Choice z = scalar_is_zero(out[i].u);
    TernakBase zinv = out[i].v * all;
    all = scalar_conditional_select(all * out[i].u, all, z);
    zinv = scalar_conditional_select(zinv, TernakBase::zero(), z);
    out[i] = {points[i].u * zinv, points[i].v * zinv};
  }
}

// Gathers the work that depends only on the second operand, so adding the same point repeatedly,
// as ternak_niels_mul_bytes does, pays for it once.
[[gnu::flatten]] NielsPoint ternak_point_to_niels(const ExtendedPoint& p) {
  return {p.v + p.u, p.v - p.u, p.z, p.t1 * p.t2 * ternak_2d()};
}

[[gnu::flatten]] ExtendedPoint ternak_point_double(const ExtendedPoint& p) {
  using bls12_381::scalar_double;
  using bls12_381::scalar_square;
  TernakBase uu = scalar_square(p.u), vv = scalar_square(p.v);
  TernakBase zz2 = scalar_double(scalar_square(p.z));
  TernakBase uv2 = scalar_square(p.u + p.v);
  TernakBase vpu = vv + uu, vmu = vv - uu;
  // uv2 - vpu is 2uv. The identity (0, 1, 1) gives U = 0 and V = Z = T = 1, the identity again. t1
  // and t2 of p are not read.
  return from_completed(uv2 - vpu, vpu, vmu, zz2 - vmu);
}

// The doublings before the last feed only the next doubling, which reads u, v and z: they leave out t1 and
// t2, so the square of u + v and the sum v^2 + u^2 need not be fully reduced (below 2q, they enter a
// difference that allows for them and products as the second operand). One call and two conditional
// subtractions fewer per doubling.
[[gnu::flatten]] ExtendedPoint ternak_point_double_n(const ExtendedPoint& p, unsigned n) {
  using bls12_381::scalar_double;
  using bls12_381::scalar_square;
  // The closing call always doubles once, so n = 0 would return 2p. For n = 5 the loop runs four
  // times.
  BRELM_ASSERT(n >= 1, "at least one doubling");
  ExtendedPoint q = p;
  for (unsigned i = 1; i < n; ++i) {  // public count
    TernakBase uu = scalar_square(q.u), vv = scalar_square(q.v);
    TernakBase zz2 = scalar_double(scalar_square(q.z));
    TernakBase uv2 = bls12_381::scalar_square_below_2q(q.u + q.v);
    TernakBase vpu = bls12_381::scalar_add_below_2q(vv, uu), vmu = vv - uu;
    TernakBase U = bls12_381::scalar_sub_below_2q(uv2, vpu), T = zz2 - vmu;  // U, vpu below 2q
    // U and vpu may exceed the modulus, so they must stay second operands. t1 and t2 of q remain
    // stale until the last doubling sets them.
    q.u = T * U;
    q.v = vmu * vpu;
    q.z = vmu * T;
  }
  return ternak_point_double(q);
}

[[gnu::flatten]] ExtendedPoint ternak_point_add_niels(const ExtendedPoint& s, const NielsPoint& o) {
  TernakBase a = (s.v - s.u) * o.v_minus_u;
  TernakBase b = o.v_plus_u * bls12_381::scalar_add_below_2q(s.v, s.u);  // the sum only as second operand
  TernakBase c = s.t1 * s.t2 * o.t2d;
  TernakBase e = bls12_381::scalar_double(s.z * o.z);
  // b - a = 2(u1 v2 + v1 u2) and b + a = 2(v1 v2 + u1 u2). The formula also holds for equal
  // points, opposite points and the identity, so there are no special cases.
  return from_completed(b - a, b + a, e + c, e - c);
}
// Negating a Niels point swaps v_plus_u and v_minus_u and flips t2d. Here the swap is in a and b,
// and the flip is in the exchanged e - c and e + c.
[[gnu::flatten]] ExtendedPoint ternak_point_sub_niels(const ExtendedPoint& s, const NielsPoint& o) {
  TernakBase a = (s.v - s.u) * o.v_plus_u;
  TernakBase b = o.v_minus_u * bls12_381::scalar_add_below_2q(s.v, s.u);
  TernakBase c = s.t1 * s.t2 * o.t2d;
  TernakBase e = bls12_381::scalar_double(s.z * o.z);
  return from_completed(b - a, b + a, e - c, e + c);
}
AffineNielsPoint ternak_affine_to_niels(const TernakAffinePoint& p) {
  return {p.v + p.u, p.v - p.u, p.u * p.v * ternak_2d()};
}
[[gnu::flatten]] ExtendedPoint ternak_point_add_affine_niels(const ExtendedPoint& s, const AffineNielsPoint& o) {
  TernakBase a = (s.v - s.u) * o.v_minus_u;
  TernakBase b = o.v_plus_u * bls12_381::scalar_add_below_2q(s.v, s.u);  // the sum only as second operand
  TernakBase c = s.t1 * s.t2 * o.t2d;
  TernakBase e = bls12_381::scalar_double(s.z);
  return from_completed(b - a, b + a, e + c, e - c);
}
// Only one of t1 and t2 changes sign; negating both would leave their product unchanged while u v
// / z is negated.
ExtendedPoint ternak_point_neg(const ExtendedPoint& p) { return {-p.u, p.v, p.z, -p.t1, p.t2}; }

namespace {
NielsPoint niels_select(const NielsPoint& a, const NielsPoint& b, Choice c) {
  return {scalar_conditional_select(a.v_plus_u, b.v_plus_u, c), scalar_conditional_select(a.v_minus_u, b.v_minus_u, c),
          scalar_conditional_select(a.z, b.z, c), scalar_conditional_select(a.t2d, b.t2d, c)};
}
}  // namespace

ExtendedPoint ternak_niels_mul_bytes(const NielsPoint& p, std::span<const std::uint8_t, 32> scalar) {
  const NielsPoint zero = NielsPoint::identity();
  ExtendedPoint acc = ExtendedPoint::identity();
  for (int i = 251; i >= 0; --i) {
    Choice bit = Choice::from_bit(static_cast<std::uint8_t>((scalar[i >> 3] >> (i & 7)) & 1));
    acc = ternak_point_double(acc);
    // A zero bit adds the identity instead of skipping, so each bit costs the same. For scalar 5
    // (bits 101), acc goes P, 2P, then 4P + P.
    acc = ternak_point_add_niels(acc, niels_select(zero, p, bit));
  }
  return acc;
}

ExtendedPoint ternak_point_mul(const ExtendedPoint& p, const TernakScalar& s) {
  // The bytes are the reduced value, below r and so below 2^252; the bits the loop ignores are
  // zero.
  auto bytes = ternak_scalar_to_bytes(s);
  return ternak_niels_mul_bytes(ternak_point_to_niels(p), bytes);
}

ExtendedPoint ternak_point_mul_by_cofactor(const ExtendedPoint& p) {
  return ternak_point_double(ternak_point_double(ternak_point_double(p)));
}

Choice ternak_point_is_small_order(const ExtendedPoint& p) {
  // After two doublings u = 0 leaves only (0, 1) and (0, -1), so 4P has order 1 or 2 and P has
  // order dividing 8.
  return scalar_is_zero(ternak_point_double(ternak_point_double(p)).u);
}
Choice ternak_affine_is_small_order(const TernakAffinePoint& p) {
  return ternak_point_is_small_order(ExtendedPoint::from_affine(p));
}
Choice ternak_point_is_identity(const ExtendedPoint& p) {
  // u = 0 alone would also accept (0, -1), the point of order 2; v = z excludes it.
  return scalar_is_zero(p.u) & bls12_381::bls_scalar_ct_eq(p.v, p.z);
}
// [r]P by the double-and-add of every scalar multiplication over r's own encoding: the identity exactly for
// the points of the prime-order subgroup.
Choice ternak_point_is_torsion_free(const ExtendedPoint& p) {
  // r goes in as raw bytes because a TernakScalar would reduce it to 0, and each point would then
  // pass.
  return ternak_point_is_identity(ternak_niels_mul_bytes(ternak_point_to_niels(p), kTernakOrderBytes));
}
Choice ternak_point_ct_eq(const ExtendedPoint& a, const ExtendedPoint& b) {
  // Cross-multiplying compares u/z and v/z without an inversion, so the same point with different
  // z compares equal.
  return bls12_381::bls_scalar_ct_eq(a.u * b.z, b.u * a.z) & bls12_381::bls_scalar_ct_eq(a.v * b.z, b.v * a.z);
}
ExtendedPoint ternak_point_select(const ExtendedPoint& a, const ExtendedPoint& b, Choice c) {
  return {scalar_conditional_select(a.u, b.u, c), scalar_conditional_select(a.v, b.v, c),
          scalar_conditional_select(a.z, b.z, c), scalar_conditional_select(a.t1, b.t1, c),
          scalar_conditional_select(a.t2, b.t2, c)};
}

}  // namespace ternak
