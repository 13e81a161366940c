// The chip value, rational witness helpers, point witnessing and both additions.
#include "vird2_gadgets/ecc/chip.hpp"

#include "gate_util.hpp"
#include "marso_curves/moravi_affine.hpp"
#include "try.hpp"

namespace vird2_gadgets::ecc {

using vird2_proofs::assigned_add;
using vird2_proofs::assigned_neg;
using vird2_proofs::assigned_sub;
using K = Assigned::Kind;

// Fills in the witness for points and for both kinds of addition. Coordinates travel as Assigned
// values, either zero, plain or a numerator over a denominator, so inverses and slopes are
// computed without a field inversion. Each assign function enables its gate's selector, copies or
// writes the inputs on one row, and for additions writes the result on the next. The value helpers
// work on Coords and must agree with the gates' constraints. Unknown values pass through them, so
// a layout can be built without a witness.
std::string debug(EccCircuitVersion v) {
  return v == EccCircuitVersion::InsecureUnanchoredBase ? "InsecureUnanchoredBase" : "AnchoredBase";
}

bool ecc_chip_eq(const EccChip& a, const EccChip& b) noexcept {
  return a.config == b.config && a.circuit_version == b.circuit_version;
}

std::string debug(const EccChip& c) {
  return "EccChip { config: " + debug(c.config) + ", circuit_version: " + debug(c.circuit_version) + " }";
}

// ---- Rational helpers ----

Assigned assigned_mul(const Assigned& a, const Assigned& b) noexcept {
  // Zero is handled first so that the remaining cases have usable numerators. A plain factor
  // leaves the other denominator as it is: 2/3 times 5 gives 10/3.
  if (a.kind == K::Zero || b.kind == K::Zero) return Assigned::zero();
  if (a.kind == K::Trivial && b.kind == K::Trivial) return Assigned::trivial(a.num * b.num);
  if (a.kind == K::Trivial) return Assigned::rational(a.num * b.num, b.den);
  if (b.kind == K::Trivial) return Assigned::rational(a.num * b.num, a.den);
  return Assigned::rational(a.num * b.num, a.den * b.den);
}

Assigned assigned_square(const Assigned& a) noexcept {
  switch (a.kind) {
    case K::Zero: return Assigned::zero();
    case K::Trivial: return Assigned::trivial(a.num.square());
    case K::Rational: break;
  }
  // Only fractions get here, since the other kinds return inside the switch.
  return Assigned::rational(a.num.square(), a.den.square());
}

// Inversion swaps numerator and denominator, and the inverse of zero is zero. A plain 0 becomes
// 1/0 rather than the zero variant, and assigned_is_zero counts that as zero too. The addition
// helpers rely on this for equal x coordinates and for the identity.
Assigned assigned_invert(const Assigned& a) noexcept {
  switch (a.kind) {
    case K::Zero: return Assigned::zero();
    case K::Trivial: return Assigned::rational(Fp::one(), a.num);
    case K::Rational: break;
  }
  return Assigned::rational(a.den, a.num);
}

bool assigned_is_zero(const Assigned& a) noexcept {
  switch (a.kind) {
    case K::Zero: return true;
    case K::Trivial: return a.num.is_zero().to_bool_vartime();
    case K::Rational: break;
  }
  // A fraction with a zero denominator stands for zero, matching how assigned_invert treats zero.
  return a.num.is_zero().to_bool_vartime() || a.den.is_zero().to_bool_vartime();
}

bool assigned_eq(const Assigned& a, const Assigned& b) noexcept {
  const bool za = assigned_is_zero(a), zb = assigned_is_zero(b);
  // Zero has several forms, so it is settled before cross-multiplying. Without this, 1/0 and 0/1
  // would compare 1 * 1 with 0 * 0 and come out unequal.
  if (za || zb) return za && zb;
  const Fp da = a.kind == K::Rational ? a.den : Fp::one();
  const Fp db = b.kind == K::Rational ? b.den : Fp::one();
  // Cross-multiplication avoids inverting: 1/2 equals 3/6 because 1 * 6 = 3 * 2.
  return a.num * db == b.num * da;
}

// ---- Point witnessing ----

namespace {

// The identity's coordinates as the zero variant, any other point's as plain values. The identity
// is stored as (0, 0), so only the variant and the denominator are chosen, by mask: no branch on
// the (secret) point.
Assigned coordinate_or_zero(const Fp& v, const MoraviAffine& p) noexcept {
  const marso_curves::Choice id = p.is_identity();
  Assigned a = Assigned::trivial(v);
  // Subtracting the 0-or-1 mask turns Trivial into Zero, which works only while Zero's enum value
  // is exactly one below Trivial's.
  a.kind = static_cast<K>(static_cast<std::uint8_t>(K::Trivial) - id.unwrap_u8());
  a.den = Fp::conditional_select(Fp::one(), Fp::zero(), id);
  return a;
}

// Writes both coordinates on the same row. It enables no selector, so the caller decides which
// point gate applies.
PlonkResult<std::pair<CellA, CellA>> witness_xy_assign(const WitnessPointConfig& c,
                                                       const Value<std::pair<Assigned, Assigned>>& xy,
                                                       std::size_t offset, RegionHandle& region) {
  const Value<Assigned> x = xy.map([](const auto& p) { return p.first; });
  const Value<Assigned> y = xy.map([](const auto& p) { return p.second; });
  ECC_TRY(xc, assign_cell(region, "x", c.x, offset, x));
  ECC_TRY(yc, assign_cell(region, "y", c.y, offset, y));
  return std::pair<CellA, CellA>{std::move(xc), std::move(yc)};
}

}  // namespace

// Accepts the identity, whose coordinates are written as zeros under the q_point selector. The
// returned cells therefore may represent (0, 0).
PlonkResult<EccAssignedPoint> witness_point_assign(const WitnessPointConfig& c, const Value<MoraviAffine>& point,
                                                   std::size_t offset, RegionHandle& region) {
  ECC_CHECK(region.enable_selector(c.q_point, offset));
  const auto xy = point.map([](const MoraviAffine& p) {
    return std::pair<Assigned, Assigned>{coordinate_or_zero(p.x, p), coordinate_or_zero(p.y, p)};
  });
  ECC_TRY(cells, witness_xy_assign(c, xy, offset, region));
  return EccAssignedPoint{std::move(cells.first), std::move(cells.second)};
}

// An unknown point skips the identity test and is assigned as unknown, so layout without a witness
// still succeeds. After the test both coordinates can be plain values, with no masking for the
// identity.
PlonkResult<EccAssignedNonIdPoint> witness_non_id_point_assign(const WitnessPointConfig& c,
                                                               const Value<MoraviAffine>& point, std::size_t offset,
                                                               RegionHandle& region) {
  ECC_CHECK(region.enable_selector(c.q_point_non_id, offset));
  // Refusing the identity is an error return, so this one test branches (the prover only).
  if (point.is_known() && marso_curves::moravi_affine_eq(point.get(), MoraviAffine::identity()))
    return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  const auto xy = point.map([](const MoraviAffine& p) {
    return std::pair<Assigned, Assigned>{Assigned::trivial(p.x), Assigned::trivial(p.y)};
  });
  ECC_TRY(cells, witness_xy_assign(c, xy, offset, region));
  return EccAssignedNonIdPoint{std::move(cells.first), std::move(cells.second)};
}

PlonkResult<EccAssignedPoint> witness_point(const EccChip& chip, Layouter& layouter, const Value<MoraviAffine>& point) {
  const WitnessPointConfig c = chip.config.witness_point;
  return layouter.lay_out_region("witness point",
                                 [&](RegionHandle& r) { return witness_point_assign(c, point, 0, r); });
}

PlonkResult<EccAssignedNonIdPoint> witness_point_non_id(const EccChip& chip, Layouter& layouter,
                                                        const Value<MoraviAffine>& point) {
  const WitnessPointConfig c = chip.config.witness_point;
  return layouter.lay_out_region("witness non-identity point",
                                 [&](RegionHandle& r) { return witness_non_id_point_assign(c, point, 0, r); });
}

// ---- Complete addition ----

namespace {

// Both operands' coordinates together, so that the helpers below map over one Value instead of
// four.
struct Coords {
  Assigned xp, yp, xq, yq;
};

Value<Coords> coords(const EccAssignedPoint& p, const EccAssignedPoint& q) {
  // One unknown coordinate makes the whole set unknown. The initialiser below follows the field
  // order xp, yp, xq, yq.
  if (!p.x.value.is_known() || !p.y.value.is_known() || !q.x.value.is_known() || !q.y.value.is_known()) return {};
  return Value<Coords>::known({p.x.value.get(), p.y.value.get(), q.x.value.get(), q.y.value.get()});
}

using AssignedPair = std::pair<Assigned, Assigned>;

// 1 / (y_q + y_p) when the x coordinates are equal, else zero.
Value<Assigned> complete_add_delta(const Value<Coords>& v) {
  return v.map([](const Coords& s) {
    // For P = Q this is 1 / (2 * y_p), which cancels the factor in constraints 6a and 6b. For P =
    // -Q the sum is zero and so is its inverse, which leaves that factor at 1 and forces the
    // result to (0, 0).
    return assigned_eq(s.xq, s.xp) ? assigned_invert(assigned_add(s.yq, s.yp)) : Assigned::zero();
  });
}

// The slope: the tangent's for equal x (zero when y_p is zero), else (y_q - y_p) * alpha.
Value<Assigned> complete_add_lambda(const Value<Coords>& v, const Value<Assigned>& alpha) {
  return v.zip(alpha).map([](const std::pair<Coords, Assigned>& s) {
    const Coords& k = s.first;
    // The tangent is used for P = -Q as well as for P = Q, because constraint 2 applies whenever
    // the x coordinates are equal.
    if (assigned_eq(k.xq, k.xp)) {
      if (assigned_is_zero(k.yp)) return Assigned::zero();
      const Assigned three = Assigned::trivial(Fp::from_u64(3));
      const Assigned half = Assigned::trivial(marso_curves::fp_consts::kTwoInv);
      // This is 3 * x_p^2 / (2 * y_p), the form constraint 2 expects. For x_p = -2 and y_p = 3 it
      // gives 12 / 6 = 2, and doubling then yields (8, -23).
      return assigned_mul(assigned_mul(assigned_square(k.xp), three), assigned_mul(assigned_invert(k.yp), half));
    }
    return assigned_mul(assigned_add(k.yq, assigned_neg(k.yp)), s.second);
  });
}

// R = P + Q with the identity (0, 0) handled by the tests in this order.
Value<AssignedPair> complete_add_sum(const Value<Coords>& v, const Value<Assigned>& lambda) {
  return v.zip(lambda).map([](const std::pair<Coords, Assigned>& s) {
    const Coords& k = s.first;
    const Assigned& l = s.second;
    // A zero x alone marks the identity, as it does in constraints 4 and 5. These tests must come
    // before the formula, which does not in general return Q when P is (0, 0).
    if (assigned_is_zero(k.xp)) return AssignedPair{k.xq, k.yq};
    if (assigned_is_zero(k.xq)) return AssignedPair{k.xp, k.yp};
    // Inverses must yield zero here: the tangent slope computed for them would otherwise produce
    // the double of P.
    if (assigned_eq(k.xq, k.xp) && assigned_eq(k.yq, assigned_neg(k.yp)))
      return AssignedPair{Assigned::zero(), Assigned::zero()};
    const Assigned xr = assigned_add(assigned_add(assigned_square(l), assigned_neg(k.xp)), assigned_neg(k.xq));
    const Assigned yr = assigned_add(assigned_mul(l, assigned_add(k.xp, assigned_neg(xr))), assigned_neg(k.yp));
    return AssignedPair{xr, yr};
  });
}

// Known operands must be two non-identity points with different x.
PlonkStatus incomplete_add_check(const Value<Coords>& v) {
  // Without a witness there is nothing to test, so unknown operands pass.
  if (!v.is_known()) return {};
  const Coords& k = v.get();
  const bool p_id = assigned_is_zero(k.xp) && assigned_is_zero(k.yp);
  const bool q_id = assigned_is_zero(k.xq) && assigned_is_zero(k.yq);
  // Equal x covers both P = Q and P = -Q, the cases in which the slope's denominator would be
  // zero.
  if (p_id || q_id || assigned_eq(k.xp, k.xq)) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  return {};
}

Value<AssignedPair> incomplete_add_sum(const Value<Coords>& v) {
  return v.map([](const Coords& k) {
    // The slope is used only to compute the result and gets no cell. For (-2, 3) and (-1, 4) it is
    // 1, so x_r = 1 + 2 + 1 = 4 and y_r = 1 * (-2 - 4) - 3 = -9.
    const Assigned l = assigned_mul(assigned_sub(k.yq, k.yp), assigned_invert(assigned_sub(k.xq, k.xp)));
    const Assigned xr = assigned_sub(assigned_sub(assigned_square(l), k.xp), k.xq);
    const Assigned yr = assigned_sub(assigned_mul(l, assigned_sub(k.xp, xr)), k.yp);
    return AssignedPair{xr, yr};
  });
}

}  // namespace

// Uses two rows: operands, slope and helpers at offset, and the result at offset + 1. A caller
// placing several additions in one region must leave room for both rows. The helper order follows
// the data, with alpha needed for lambda and lambda needed for the sum.
PlonkResult<EccAssignedPoint> ecc_add_assign_region(const CompleteAddConfig& c, const EccAssignedPoint& p,
                                                    const EccAssignedPoint& q, std::size_t offset,
                                                    RegionHandle& region) {
  ECC_CHECK(region.enable_selector(c.q_add, offset));
  // Copying ties these cells to the operands' original cells. The new handles are not used again,
  // and the values below are read from p and q.
  ECC_TRY(xp, copy_cell(p.x, region, "x_p", c.x_p, offset));
  ECC_TRY(yp, copy_cell(p.y, region, "y_p", c.y_p, offset));
  ECC_TRY(xq, copy_cell(q.x, region, "x_q", c.x_qr, offset));
  ECC_TRY(yq, copy_cell(q.y, region, "y_q", c.y_qr, offset));
  (void)xp;
  (void)yp;
  (void)xq;
  (void)yq;

  const Value<Coords> v = coords(p, q);
  // This is 1 / (x_q - x_p), or zero for equal x, so it serves both as the chord's divisor and as
  // the helper that switches constraints 2 and 6 off.
  const Value<Assigned> alpha = p.x.value.zip(q.x.value).map([](const std::pair<Assigned, Assigned>& s) {
    return assigned_invert(assigned_sub(s.second, s.first));
  });
  ECC_TRY(alpha_cell, assign_cell(region, "α", c.alpha, offset, alpha));
  (void)alpha_cell;
  // When x_p is zero its inverse is zero too, so 1 - x_p * beta stays 1 and the gate requires R =
  // Q. gamma does the same for x_q and P.
  const Value<Assigned> beta = p.x.value.map(assigned_invert);
  ECC_TRY(beta_cell, assign_cell(region, "β", c.beta, offset, beta));
  (void)beta_cell;
  const Value<Assigned> gamma = q.x.value.map(assigned_invert);
  ECC_TRY(gamma_cell, assign_cell(region, "γ", c.gamma, offset, gamma));
  (void)gamma_cell;
  const Value<Assigned> delta = complete_add_delta(v);
  ECC_TRY(delta_cell, assign_cell(region, "δ", c.delta, offset, delta));
  (void)delta_cell;

  const Value<Assigned> lambda = complete_add_lambda(v, alpha);
  ECC_TRY(lambda_cell, assign_cell(region, "λ", c.lambda, offset, lambda));
  (void)lambda_cell;

  const Value<AssignedPair> r = complete_add_sum(v, lambda);
  // The next row is where the gate queries x_r and y_r, in the columns that hold Q on this row.
  ECC_TRY(xr, assign_cell(region, "x_r", c.x_qr, offset + 1, r.map([](const auto& s) { return s.first; })));
  ECC_TRY(yr, assign_cell(region, "y_r", c.y_qr, offset + 1, r.map([](const auto& s) { return s.second; })));
  return EccAssignedPoint{std::move(xr), std::move(yr)};
}

PlonkResult<EccAssignedPoint> complete_add_region(const CompleteAddConfig& c, Layouter& layouter,
                                                  const EccAssignedPoint& p, const EccAssignedPoint& q) {
  return layouter.lay_out_region("point addition", [&](RegionHandle& r) {
    const EccAssignedPoint pp = p, qq = q;
    return ecc_add_assign_region(c, pp, qq, 0, r);
  });
}

// ---- Incomplete addition ----

PlonkResult<EccAssignedNonIdPoint> incomplete_add_assign(const IncompleteAddConfig& c, const EccAssignedNonIdPoint& p,
                                                         const EccAssignedNonIdPoint& q, std::size_t offset,
                                                         RegionHandle& region) {
  ECC_CHECK(region.enable_selector(c.q_add_incomplete, offset));
  const Value<Coords> v = coords(p.to_point(), q.to_point());
  // Bad operands are refused before any cell is copied, since the gate does not cover them. With
  // two non-identity points of different x the sum cannot be the identity, which justifies the
  // non-identity return type.
  ECC_CHECK(incomplete_add_check(v));
  ECC_TRY(xp, copy_cell(p.x, region, "x_p", c.x_p, offset));
  ECC_TRY(yp, copy_cell(p.y, region, "y_p", c.y_p, offset));
  ECC_TRY(xq, copy_cell(q.x, region, "x_q", c.x_qr, offset));
  ECC_TRY(yq, copy_cell(q.y, region, "y_q", c.y_qr, offset));
  (void)xp;
  (void)yp;
  (void)xq;
  (void)yq;
  const Value<AssignedPair> r = incomplete_add_sum(v);
  ECC_TRY(xr, assign_cell(region, "x_r", c.x_qr, offset + 1, r.map([](const auto& s) { return s.first; })));
  ECC_TRY(yr, assign_cell(region, "y_r", c.y_qr, offset + 1, r.map([](const auto& s) { return s.second; })));
  return EccAssignedNonIdPoint{std::move(xr), std::move(yr)};
}

}  // namespace vird2_gadgets::ecc
