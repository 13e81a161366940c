/*
 * Implements Edwards point arithmetic as constraints: allocation with a curve check, doubling,
 * addition, conditional selection and two kinds of scalar multiplication built from them. Each
 * step allocates a witness through a closure and then ties it down with a product constraint, so a
 * division appears as a multiplication by the result. When the inputs are known, the
 * multiplications compute their intermediate points natively, normalise them together and pass
 * them as hints to edwards_double and edwards_add. A hint supplies witness values and never drops
 * a constraint. Scalars enter as little-endian bits from ternak_scalar_bits_le.
 */
#include "velmont_crypto/circuit/point.hpp"

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "point_detail.hpp"
#include "support.hpp"

namespace velmont_crypto {

using namespace circuit_detail;
using karvel::NumCombination;
using ternak::TernakAffinePoint;

namespace {

R1csResult<WitnessNum> alloc_value(R1csConstraintSystem& cs, karvel::ValueFn f) { return WitnessNum::allocate(cs, f); }

void enforce(R1csConstraintSystem& cs, LinearCombination a, LinearCombination b, LinearCombination c) {
  karvel::enforce_lcs(cs, std::move(a), std::move(b), std::move(c));
}

// Known when both inputs are known; it serves the closures below and adds no constraint.
std::optional<Scalar> sum(const WitnessNum& a, const WitnessNum& b) {
  if (a.value() && b.value()) return *a.value() + *b.value();
  return std::nullopt;
}

}  // namespace

std::optional<TernakAffinePoint> TernakPointVar::value() const {
  if (!u_.value() || !v_.value()) return std::nullopt;
  return TernakAffinePoint{*u_.value(), *v_.value()};
}

// Allocates u and v and constrains them to the curve equation by way of u^2, v^2 and their
// product. Membership in the prime-order subgroup is not enforced; a caller that must rule out
// small-order points adds check_not_small_order.
R1csResult<TernakPointVar> TernakPointVar::allocate(R1csConstraintSystem& cs,
                                                    const std::optional<ternak::ExtendedPoint>& p) {
  std::optional<TernakAffinePoint> a;
  if (p) a = ternak::ternak_point_to_affine(*p);
  auto u = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    // An absent point yields an error from the closure and not from allocate itself, so the
    // constraint system decides whether a value is needed.
    if (!a) return platform::err(missing());
    return a->u;
  });
  if (!u) return platform::err(u.error());
  auto v = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (!a) return platform::err(missing());
    return a->v;
  });
  if (!v) return platform::err(v.error());
  auto uu = u.value().square(cs);
  if (!uu) return platform::err(uu.error());
  auto vv = v.value().square(cs);
  if (!vv) return platform::err(vv.error());
  auto uuvv = uu.value().mul(cs, vv.value());
  if (!uuvv) return platform::err(uuvv.error());
  // -u^2 + v^2 = 1 + d u^2 v^2
  enforce(cs, lc({{uu.value().variable(), -Scalar::one()}, {vv.value().variable(), Scalar::one()}}), lc_var(one()),
          lc({{one(), Scalar::one()}, {uuvv.value().variable(), ternak::ternak_d()}}));
  return TernakPointVar(u.value(), v.value());
}

namespace circuit_detail {

// Tests v^2 - u^2 = 1 + d u^2 v^2, the equation allocate enforces. mul_bits uses it to decide
// whether native hints may be used.
bool on_curve(const TernakAffinePoint& p) {
  Scalar uu = bls12_381::scalar_square(p.u), vv = bls12_381::scalar_square(p.v);
  return vv - uu == Scalar::one() + ternak::ternak_d() * uu * vv;
}

// Doubles with T = (u + v)^2, A = u v and C = d A^2, giving u' = 2A / (1 + C) and v' = (T - 2A) /
// (1 - C). For the identity (0, 1) this is T = 1, A = 0, C = 0, which returns (0, 1). A hint
// replaces the two divisions; T, A and C are still computed here.
R1csResult<TernakPointVar> edwards_double(R1csConstraintSystem& cs, const TernakPointVar& p, const TernakAffinePoint* known) {
  const Scalar& d = ternak::ternak_d();
  const WitnessNum &u_ = p.u(), &v_ = p.v();
  Variable u = u_.variable(), v = v_.variable();
  std::optional<Scalar> uv = sum(u_, v_);
  auto t = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (!uv) return platform::err(missing());
    return bls12_381::scalar_square(*uv);
  });
  if (!t) return platform::err(t.error());
  // (u + v) * (u + v) = T; together with A it yields u^2 + v^2 = T - 2A, so the two squares need
  // no constraints of their own.
  enforce(cs, lc({{u, Scalar::one()}, {v, Scalar::one()}}), lc({{u, Scalar::one()}, {v, Scalar::one()}}),
          lc_var(t.value().variable()));
  auto a = u_.mul(cs, v_);
  if (!a) return platform::err(a.error());
  const WitnessNum& A = a.value();
  auto c = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (!A.value()) return platform::err(missing());
    return d * bls12_381::scalar_square(*A.value());
  });
  if (!c) return platform::err(c.error());
  Variable av = A.variable(), cv = c.value().variable(), tv = t.value().variable();
  // (d A) * A = C, with the constant d folded into the linear combination.
  enforce(cs, lc({{av, d}}), lc_var(av), lc_var(cv));
  auto u_out = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (known) return known->u;
    if (!A.value() || !c.value().value()) return platform::err(missing());
    return divide(*A.value() + *A.value(), Scalar::one() + *c.value().value());
  });
  if (!u_out) return platform::err(u_out.error());
  // (1 + C) * u' = 2A; A is listed twice because repeated terms add up.
  enforce(cs, lc({{one(), Scalar::one()}, {cv, Scalar::one()}}), lc_var(u_out.value().variable()),
          lc({{av, Scalar::one()}, {av, Scalar::one()}}));
  auto v_out = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (known) return known->v;
    if (!A.value() || !c.value().value() || !t.value().value()) return platform::err(missing());
    return divide(*t.value().value() - *A.value() - *A.value(), Scalar::one() - *c.value().value());
  });
  if (!v_out) return platform::err(v_out.error());
  // (1 - C) * v' = T - 2A.
  enforce(cs, lc({{one(), Scalar::one()}, {cv, -Scalar::one()}}), lc_var(v_out.value().variable()),
          lc({{tv, Scalar::one()}, {av, -Scalar::one()}, {av, -Scalar::one()}}));
  return TernakPointVar(u_out.value(), v_out.value());
}

// Adds with U = (u1 + v1)(u2 + v2), A = v2 u1, B = u2 v1 and C = d A B, giving u3 = (A + B) / (1 +
// C) and v3 = (U - A - B) / (1 - C). Equal points and the identity need no special case: with (0,
// 1) as the second point, U = u1 + v1, A = u1 and B = C = 0, so the result is (u1, v1).
R1csResult<TernakPointVar> edwards_add(R1csConstraintSystem& cs, const TernakPointVar& self, const TernakPointVar& other,
                                       const TernakAffinePoint* known) {
  const Scalar& d = ternak::ternak_d();
  const WitnessNum &u_ = self.u(), &v_ = self.v();
  Variable us = u_.variable(), vs = v_.variable(), uo = other.u().variable(), vo = other.v().variable();
  std::optional<Scalar> ls = sum(u_, v_), lo = sum(other.u(), other.v());
  auto U = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (!ls || !lo) return platform::err(missing());
    return *ls * *lo;
  });
  if (!U) return platform::err(U.error());
  enforce(cs, lc({{us, Scalar::one()}, {vs, Scalar::one()}}), lc({{uo, Scalar::one()}, {vo, Scalar::one()}}),
          lc_var(U.value().variable()));
  auto A = other.v().mul(cs, u_);
  if (!A) return platform::err(A.error());
  auto B = other.u().mul(cs, v_);
  if (!B) return platform::err(B.error());
  // A + B is the numerator of u3 and is also subtracted from U, leaving u1 u2 + v1 v2 for v3.
  std::optional<Scalar> ab = sum(A.value(), B.value());
  auto C = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (!A.value().value() || !B.value().value()) return platform::err(missing());
    return d * *A.value().value() * *B.value().value();
  });
  if (!C) return platform::err(C.error());
  Variable av = A.value().variable(), bv = B.value().variable(), cv = C.value().variable();
  enforce(cs, lc({{av, d}}), lc_var(bv), lc_var(cv));
  auto u_out = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    // The caller must supply the true sum: a wrong hint is not noticed here but leaves the
    // constraint below unsatisfied.
    if (known) return known->u;
    if (!ab || !C.value().value()) return platform::err(missing());
    return divide(*ab, Scalar::one() + *C.value().value());
  });
  if (!u_out) return platform::err(u_out.error());
  enforce(cs, lc({{one(), Scalar::one()}, {cv, Scalar::one()}}), lc_var(u_out.value().variable()),
          lc({{av, Scalar::one()}, {bv, Scalar::one()}}));
  auto v_out = alloc_value(cs, [&]() -> R1csResult<Scalar> {
    if (known) return known->v;
    if (!ab || !C.value().value() || !U.value().value()) return platform::err(missing());
    return divide(*U.value().value() - *ab, Scalar::one() - *C.value().value());
  });
  if (!v_out) return platform::err(v_out.error());
  // (1 - C) * v3 = U - A - B.
  enforce(cs, lc({{one(), Scalar::one()}, {cv, -Scalar::one()}}), lc_var(v_out.value().variable()),
          lc({{U.value().variable(), Scalar::one()}, {av, -Scalar::one()}, {bv, -Scalar::one()}}));
  return TernakPointVar(u_out.value(), v_out.value());
}

}  // namespace circuit_detail

R1csResult<TernakPointVar> TernakPointVar::doubled(R1csConstraintSystem& cs) const {
  return circuit_detail::edwards_double(cs, *this, nullptr);
}
R1csResult<TernakPointVar> TernakPointVar::add(R1csConstraintSystem& cs, const TernakPointVar& other) const {
  return circuit_detail::edwards_add(cs, *this, other, nullptr);
}

// Yields this point when b is 1 and the identity (0, 1) when it is 0, with one constraint per
// coordinate. The equations rely on b being 0 or 1, which comes from the CircuitBool and is not
// enforced again here.
R1csResult<TernakPointVar> TernakPointVar::select_or_identity(R1csConstraintSystem& cs, const CircuitBool& b) const {
  std::optional<bool> bv = b.value();
  auto pick = [&](const WitnessNum& coord, const Scalar& otherwise) -> R1csResult<Scalar> {
    if (!bv) return platform::err(missing());
    if (!*bv) return otherwise;
    return need(coord.value());
  };
  auto u = alloc_value(cs, [&]() { return pick(u_, Scalar::zero()); });
  if (!u) return platform::err(u.error());
  // u * b = u', which is 0 for b = 0.
  enforce(cs, lc_var(u_.variable()), b.scaled_combination(one(), Scalar::one()), lc_var(u.value().variable()));
  auto v = alloc_value(cs, [&]() { return pick(v_, Scalar::one()); });
  if (!v) return platform::err(v.error());
  // v * b = v' - (1 - b): for b = 1 this gives v' = v, and for b = 0 it gives 0 = v' - 1, so v' =
  // 1.
  enforce(cs, lc_var(v_.variable()), b.scaled_combination(one(), Scalar::one()),
          lc_var(v.value().variable()).sub_lc(b.not_().scaled_combination(one(), Scalar::one())));
  return TernakPointVar(u.value(), v.value());
}

namespace {
// Every bit's value, when all are known.
std::optional<std::vector<bool>> bit_values(std::span<const CircuitBool> bits) {
  std::vector<bool> out;
  out.reserve(bits.size());
  for (const auto& b : bits) {
    auto v = b.value();
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}
}  // namespace

// Double-and-add from the lowest bit: base runs through P, [2] P, [4] P and so on, and each bit
// adds either base or the identity. Bits 1, 0, 1 leave the sum at P, P and then [5] P. Each bit
// costs the same constraints whatever its value, and an empty bit list is an error because there
// would be no sum to return.
R1csResult<TernakPointVar> TernakPointVar::mul_bits(R1csConstraintSystem& cs, std::span<const CircuitBool> bits) const {
  if (bits.empty()) return platform::err(missing());
  // With a point on the curve and known bits, every doubling and partial sum is computed natively
  // first and normalised with one inversion: entry 2(i-1) is [2^i] P, entry 2(i-1)+1 the sum after bit i.
  std::vector<TernakAffinePoint> known;
  auto p = value();
  auto bv = bit_values(bits);
  // The hints follow the native group law, which holds for curve points. For other coordinates the
  // gadgets work out their own values from the formulas they constrain.
  if (p && bv && circuit_detail::on_curve(*p)) {
    std::vector<ternak::ExtendedPoint> pts;
    pts.reserve(2 * (bits.size() - 1));
    ternak::ExtendedPoint base = ternak::ExtendedPoint::from_affine(*p);
    // Picks the identity for bit 0 and base for bit 1, matching what select_or_identity produces
    // in the circuit.
    ternak::ExtendedPoint acc = ternak::ternak_point_select(ternak::ExtendedPoint::identity(), base,
                                                            bls12_381::Choice::from_bit(static_cast<std::uint8_t>((*bv)[0])));
    for (std::size_t i = 1; i < bits.size(); ++i) {
      base = ternak::ternak_point_double(base);
      pts.push_back(base);
      acc = ternak::ternak_point_add(acc, ternak::ternak_point_select(ternak::ExtendedPoint::identity(), base,
                                                                      bls12_381::Choice::from_bit(static_cast<std::uint8_t>((*bv)[i]))));
      pts.push_back(acc);
    }
    known.resize(pts.size());
    ternak::ternak_point_batch_normalize(pts, known);
  }
  // known stays empty when hints are off, and with a single bit too; in that second case no
  // doubling or addition asks for one.
  auto hint = [&](std::size_t k) -> const TernakAffinePoint* { return known.empty() ? nullptr : &known[k]; };
  TernakPointVar base = *this;
  std::optional<TernakPointVar> result;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    // Bit 0 uses P itself, so n bits need n - 1 doublings, and no unused doubling follows the last
    // bit.
    if (i > 0) {
      auto d = circuit_detail::edwards_double(cs, base, hint(2 * (i - 1)));
      if (!d) return platform::err(d.error());
      base = d.value();
    }
    auto s = base.select_or_identity(cs, bits[i]);
    if (!s) return platform::err(s.error());
    if (!result) {
      result = s.value();
    } else {
      auto r = circuit_detail::edwards_add(cs, *result, s.value(), hint(2 * (i - 1) + 1));
      if (!r) return platform::err(r.error());
      result = r.value();
    }
  }
  return *result;
}

// Three doublings give [8] P, and its u must be nonzero. A point whose order divides 8 ends at (0,
// 1) and so cannot satisfy the constraint.
R1csStatus TernakPointVar::check_not_small_order(R1csConstraintSystem& cs) const {
  TernakPointVar q = *this;
  for (int i = 0; i < 3; ++i) {
    auto d = q.doubled(cs);
    if (!d) return platform::err(d.error());
    q = d.value();
  }
  // Only the identity has u = 0 after multiplying by the cofactor.
  return q.u_.require_nonzero(cs);
}

// Gives the bits of v from the lowest up, followed by the lowest bit of u as the sign. The bits of
// u are allocated before those of v although they come last in the output, so swapping the two
// calls would alter the circuit.
R1csResult<std::vector<CircuitBool>> TernakPointVar::encode_bits(R1csConstraintSystem& cs) const {
  // The decomposition must be the canonical one: adding the odd field modulus to u would flip its
  // lowest bit and give the same point a second encoding.
  auto bu = u_.decompose_le_canonical(cs);
  if (!bu) return platform::err(bu.error());
  auto bv = v_.decompose_le_canonical(cs);
  if (!bv) return platform::err(bv.error());
  std::vector<CircuitBool> out = std::move(bv.value());
  out.push_back(bu.value()[0]);
  return out;
}

// Adds u and then v as public inputs; the list of expected values has to keep that order.
R1csStatus TernakPointVar::expose(R1csConstraintSystem& cs) const {
  auto a = u_.expose_as_input(cs);
  if (!a) return a;
  return v_.expose_as_input(cs);
}

// Sums one table entry per 3-bit window. Entry k of window w already holds [k * 8^w] of the base,
// so no doublings are needed. The first window sets the sum and each later one adds to it, with
// the identity entry for a zero digit handled by the same addition.
R1csResult<TernakPointVar> fixed_base_mul(R1csConstraintSystem& cs, const FixedBaseTable& table,
                                          std::span<const CircuitBool> bits) {
  // Rounds up, then caps at the table size: 252 bits give (252 + 2) / 3 = 84 windows. Bits beyond
  // the last table window are not read, so callers must keep the scalar within that length.
  std::size_t windows = std::min((bits.size() + 2) / 3, kFixedBaseWindows);
  if (windows == 0) return platform::err(missing());
  auto window_bits = [&](std::size_t w) {
    std::array<CircuitBool, 3> wb = {CircuitBool::fixed(false), CircuitBool::fixed(false), CircuitBool::fixed(false)};
    // Bits missing from the last window stay fixed at false, which leaves the digit's value
    // unchanged.
    for (std::size_t k = 0; k < 3 && 3 * w + k < bits.size(); ++k) wb[k] = bits[3 * w + k];
    return wb;
  };
  // With known bits the running sums are computed natively and normalised with one inversion
  // (entry w - 1 is the sum after window w); table entries are on the curve.
  std::vector<TernakAffinePoint> known;
  if (bit_values(bits)) {
    std::vector<ternak::ExtendedPoint> pts;
    pts.reserve(windows - 1);
    ternak::ExtendedPoint acc;
    for (std::size_t w = 0; w < windows; ++w) {
      auto wb = window_bits(w);
      // The lowest bit comes first: bits 1, 0, 1 give 1 + 4 = 5. This index must agree with the
      // one window_lookup_xy uses, or the hints would not match the selected points.
      std::size_t idx = (*wb[0].value() ? 1 : 0) + (*wb[1].value() ? 2 : 0) + (*wb[2].value() ? 4 : 0);
      const auto& [eu, ev] = table[w][idx];
      if (w == 0) {
        acc = ternak::ExtendedPoint::from_affine({eu, ev});
      } else {
        acc = ternak::ternak_point_add_affine_niels(acc, ternak::ternak_affine_to_niels({eu, ev}));
        pts.push_back(acc);
      }
    }
    known.resize(pts.size());
    ternak::ternak_point_batch_normalize(pts, known);
  }
  std::optional<TernakPointVar> result;
  for (std::size_t w = 0; w < windows; ++w) {
    auto wb = window_bits(w);
    auto xy = karvel::window_lookup_xy(cs, wb, table[w]);
    if (!xy) return platform::err(xy.error());
    TernakPointVar p(xy.value().first, xy.value().second);
    if (!result) {
      result = p;
    } else {
      // The sum after window 0 is the table entry itself and has no hint, hence the offset of one.
      auto r = circuit_detail::edwards_add(cs, *result, p, known.empty() ? nullptr : &known[w - 1]);
      if (!r) return platform::err(r.error());
      result = r.value();
    }
  }
  return *result;
}

// Turns a scalar into 252 witness bits, lowest first, which fills the 84 windows of a fixed-base
// table exactly. An absent scalar still goes through the same allocation call, with no value
// behind the bits.
R1csResult<std::vector<CircuitBool>> ternak_scalar_bits_le(R1csConstraintSystem& cs,
                                                           const std::optional<ternak::TernakScalar>& s) {
  static const std::array<std::uint64_t, 4> kOrder = [] {
    std::array<std::uint64_t, 4> r{};
    // Packs the little-endian order bytes into four 64-bit limbs, lowest limb first: byte 9 lands
    // in limb 1, shifted by 8.
    for (int i = 0; i < 32; ++i) r[i / 8] |= std::uint64_t{ternak::kTernakOrderBytes[i]} << (8 * (i % 8));
    return r;
  }();
  std::optional<std::array<std::uint64_t, 4>> canon;
  if (s) canon = ternak::ternak_scalar_to_canonical(*s);
  auto bits = karvel::field_to_witness_bits_le(cs, canon, kOrder, 252);
  // Wipes the local copy of the scalar before the error check, so it is cleared on the failing
  // path as well.
  if (canon) platform::secure_wipe(canon->data(), sizeof(*canon));
  if (!bits) return platform::err(bits.error());
  std::vector<CircuitBool> out;
  out.reserve(bits.value().size());
  for (const auto& b : bits.value()) out.push_back(CircuitBool::plain(b));
  return out;
}

}  // namespace velmont_crypto
