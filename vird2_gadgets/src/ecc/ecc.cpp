// Gadget operations: chip checks around one chip instruction each.
#include "vird2_gadgets/ecc.hpp"

#include "chip/try.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::ecc {

// Wraps chip instructions in gadget types that carry their chip beside the assigned cells. An
// operation on two gadgets first panics if their chips differ, and a fixed-base multiplication
// also checks the kind of its base. One chip-level call then does the work; its error is returned
// early, and its result is wrapped with the same chip. The additions share one helper, so
// non-identity operands are widened to general points before they reach it.
void assert_same_chip(const EccChip& left, const EccChip& right) {
  if (!ecc_chip_eq(left, right))
    platform::panic("assertion `left == right` failed\n  left: " + debug(left) + "\n right: " + debug(right));
}

namespace {
// Bases of different kinds share one C++ type, so a mismatch is only noticed here, at run time,
// and this has to run before the base is handed to a multiplication.
void require_kind(const FixedBase& b, FixedBaseKind k) {
  BRELM_ASSERT(b.kind == k, "fixed base of the wrong kind for this multiplication");
}
}  // namespace

PlonkResult<GadgetPoint> GadgetPoint::witness(const EccChip& chip, Layouter& layouter,
                                              const Value<MoraviAffine>& point) {
  ECC_TRY(p, witness_point(chip, layouter, point));
  return GadgetPoint{chip, std::move(p)};
}

// Goes through the non-identity instruction, and the result type keeps that fact until to_point
// gives it up.
PlonkResult<GadgetNonIdPoint> GadgetNonIdPoint::witness(const EccChip& chip, Layouter& layouter,
                                                        const Value<MoraviAffine>& point) {
  ECC_TRY(p, witness_point_non_id(chip, layouter, point));
  return GadgetNonIdPoint{chip, std::move(p)};
}

GadgetPoint ecc_point_clone(const GadgetPoint& p) { return GadgetPoint{p.chip, p.inner}; }
GadgetNonIdPoint ecc_point_clone(const GadgetNonIdPoint& p) { return GadgetNonIdPoint{p.chip, p.inner}; }

namespace {
// Uses complete addition and returns a general point, because two non-identity inputs can still
// sum to the identity, as in P + (-P).
PlonkResult<GadgetPoint> add_points(const GadgetPoint& p, Layouter& layouter, const GadgetPoint& q) {
  assert_same_chip(p.chip, q.chip);
  ECC_TRY(sum, complete_add_region(p.chip.config.add, layouter, p.inner, q.inner));
  return GadgetPoint{p.chip, std::move(sum)};
}
}  // namespace

PlonkResult<GadgetPoint> GadgetPoint::add(Layouter& layouter, const GadgetPoint& other) const {
  return add_points(*this, layouter, ecc_point_clone(other));
}

PlonkResult<GadgetPoint> GadgetPoint::add(Layouter& layouter, const GadgetNonIdPoint& other) const {
  return add_points(*this, layouter, ecc_point_clone(other).to_point());
}

// Here the left operand is the one widened; the sum is a general point whichever side was
// non-identity.
PlonkResult<GadgetPoint> GadgetNonIdPoint::add(Layouter& layouter, const GadgetPoint& other) const {
  return add_points(to_point(), layouter, ecc_point_clone(other));
}

PlonkResult<std::pair<GadgetPoint, GadgetScalarVar>> GadgetNonIdPoint::mul(Layouter& layouter,
                                                                           const GadgetScalarVar& scalar) const {
  assert_same_chip(chip, scalar.chip);
  if (scalar.inner.kind == EccVarScalar::Kind::FullWidthScalar) platform::panic("not yet implemented");
  ECC_TRY(r, mul::variable_base_mul(chip.config.mul, layouter, scalar.inner.cell, inner, chip.circuit_version));
  // The scalar handed back is rebuilt from the cell the multiplication returned, not copied from
  // the argument.
  return std::pair<GadgetPoint, GadgetScalarVar>{GadgetPoint{chip, std::move(r.first)},
                                                 GadgetScalarVar::from_base(chip, r.second)};
}

PlonkResult<std::pair<GadgetPoint, GadgetScalarFixed>> GadgetFixedBaseFull::mul(Layouter& layouter,
                                                                                const GadgetScalarFixed& scalar) const {
  assert_same_chip(chip, scalar.chip);
  require_kind(base, FixedBaseKind::FullWidth);
  ECC_TRY(r, mul_fixed::full_width::ecc_fixed_full_flow(chip.config.mul_fixed_full, layouter, scalar.inner, base));
  return std::pair<GadgetPoint, GadgetScalarFixed>{GadgetPoint{chip, std::move(r.first)},
                                                   GadgetScalarFixed{chip, std::move(r.second)}};
}

// Follows the same steps as the full-width version, but with the short config and the signed flow.
// The scalar in the result again comes from the flow and not from the argument.
PlonkResult<std::pair<GadgetPoint, GadgetScalarFixedShort>> GadgetFixedBaseShort::mul(
    Layouter& layouter, const GadgetScalarFixedShort& scalar) const {
  assert_same_chip(chip, scalar.chip);
  require_kind(base, FixedBaseKind::Short);
  ECC_TRY(r, mul_fixed::short_signed::ecc_fixed_short_flow(chip.config.mul_fixed_short, layouter, scalar.inner, base));
  return std::pair<GadgetPoint, GadgetScalarFixedShort>{GadgetPoint{chip, std::move(r.first)},
                                                        GadgetScalarFixedShort{chip, std::move(r.second)}};
}

// The scalar is a bare cell without a chip, so there is no chip to compare and only the kind of
// the base is checked. Only the point is returned; the rest of the assignment's result is dropped.
PlonkResult<GadgetPoint> GadgetFixedBaseField::mul(Layouter& layouter, const CellF& base_field_elem) const {
  require_kind(base, FixedBaseKind::BaseField);
  ECC_TRY(r, mul_fixed::base_field_elem::base_field_elem_assign(chip.config.mul_fixed_base_field, layouter,
                                                                base_field_elem, base));
  return GadgetPoint{chip, std::move(r.first)};
}

}  // namespace vird2_gadgets::ecc
