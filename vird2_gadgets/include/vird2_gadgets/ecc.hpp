#pragma once
// The elliptic-curve gadget operations that circuits call. Every point, scalar and fixed base is
// bound to the chip that made it; an operation checks that its operands share one chip (panicking
// with both chips' forms otherwise, a misuse by the calling circuit), runs one chip instruction and
// binds its results to that chip.
#include <utility>

#include "vird2_gadgets/ecc/chip.hpp"
#include "vird2_gadgets/ecc/chip/mul.hpp"
#include "vird2_gadgets/ecc/chip/mul_fixed.hpp"

namespace vird2_gadgets::ecc {

struct GadgetNonIdPoint;
struct GadgetScalarVar;

struct GadgetPoint {
  EccChip chip;
  EccAssignedPoint inner;

  [[nodiscard]] static PlonkResult<GadgetPoint> witness(const EccChip& chip, Layouter& layouter,
                                                        const Value<MoraviAffine>& point);
  [[nodiscard]] PlonkResult<GadgetPoint> add(Layouter& layouter, const GadgetPoint& other) const;
  [[nodiscard]] PlonkResult<GadgetPoint> add(Layouter& layouter, const GadgetNonIdPoint& other) const;
};

struct GadgetNonIdPoint {
  EccChip chip;
  EccAssignedNonIdPoint inner;

  [[nodiscard]] static PlonkResult<GadgetNonIdPoint> witness(const EccChip& chip, Layouter& layouter,
                                                             const Value<MoraviAffine>& point);
  GadgetPoint to_point() const { return {chip, inner.to_point()}; }
  [[nodiscard]] PlonkResult<GadgetPoint> add(Layouter& layouter, const GadgetPoint& other) const;
  // Variable-base multiplication: the product and the scalar, unchanged.
  [[nodiscard]] PlonkResult<std::pair<GadgetPoint, GadgetScalarVar>> mul(Layouter& layouter,
                                                                         const GadgetScalarVar& scalar) const;
};

struct GadgetScalarVar {
  EccChip chip;
  EccVarScalar inner;
  static GadgetScalarVar from_base(const EccChip& chip, const CellF& cell) {
    return {chip, EccVarScalar::base_field_element(cell)};
  }
};

struct GadgetScalarFixed {
  EccChip chip;
  EccScalarFixed inner;
  static GadgetScalarFixed from_value(const EccChip& chip, const Value<Fq>& value) {
    return {chip, EccScalarFixed{value, std::nullopt}};
  }
};

struct GadgetScalarFixedShort {
  EccChip chip;
  EccScalarFixedShort inner;
  static GadgetScalarFixedShort from_cells(const EccChip& chip, const CellF& magnitude, const CellF& sign) {
    return {chip, EccScalarFixedShort{magnitude, sign, std::nullopt}};
  }
};

struct GadgetFixedBaseFull {
  EccChip chip;
  FixedBase base;
  [[nodiscard]] PlonkResult<std::pair<GadgetPoint, GadgetScalarFixed>> mul(Layouter& layouter,
                                                                           const GadgetScalarFixed& scalar) const;
};

struct GadgetFixedBaseShort {
  EccChip chip;
  FixedBase base;
  [[nodiscard]] PlonkResult<std::pair<GadgetPoint, GadgetScalarFixedShort>> mul(
      Layouter& layouter, const GadgetScalarFixedShort& scalar) const;
};

struct GadgetFixedBaseField {
  EccChip chip;
  FixedBase base;
  [[nodiscard]] PlonkResult<GadgetPoint> mul(Layouter& layouter, const CellF& base_field_elem) const;
};

// A copy of a point: both cells, with their values, and its chip.
GadgetPoint ecc_point_clone(const GadgetPoint& p);
GadgetNonIdPoint ecc_point_clone(const GadgetNonIdPoint& p);

// Stops with both chips' forms unless the chips are equal.
void assert_same_chip(const EccChip& left, const EccChip& right);

}  // namespace vird2_gadgets::ecc
