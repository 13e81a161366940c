#pragma once
// The elliptic-curve chip over the Moravi curve y^2 = x^3 + 5: its value, the point and scalar types
// its instructions take and return, point witnessing and the two additions.
//
// Witness computations branch on witness values (the identity, equal x-coordinates, bit values):
// they run in the prover only, whose timing is not part of the protocol's secrecy.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vird2_gadgets/ecc/chip/config.hpp"
#include "vird2_gadgets/ecc/chip/constants.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"

namespace vird2_gadgets::ecc {

using vird2_proofs::Assigned;
using vird2_proofs::AssignedCell;
using vird2_proofs::Cell;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkError;
using vird2_proofs::PlonkResult;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;

// A cell holding a coordinate or slope (a possibly fractional value).
using CellA = AssignedCell<Assigned>;
// A cell holding a plain field value (scalars, running sums).
using CellF = AssignedCell<Fp>;

enum class EccCircuitVersion : std::uint8_t { InsecureUnanchoredBase = 0, AnchoredBase = 1 };
std::string debug(EccCircuitVersion v);

// A point in two assigned cells; the identity is (0, 0).
struct EccAssignedPoint {
  CellA x, y;
};
// A point that is never the identity.
struct EccAssignedNonIdPoint {
  CellA x, y;
  EccAssignedPoint to_point() const { return {x, y}; }
};

// The scalar of variable-base multiplication: a base-field cell read as an integer. The
// full-width variant stands for a scalar-field scalar, which the chip does not support.
struct EccVarScalar {
  enum class Kind : std::uint8_t { BaseFieldElement, FullWidthScalar } kind = Kind::BaseFieldElement;
  CellF cell;  // BaseFieldElement only
  static EccVarScalar base_field_element(CellF c) { return {Kind::BaseFieldElement, std::move(c)}; }
  static EccVarScalar full_width() { return {Kind::FullWidthScalar, {}}; }
};

// A full-width fixed-base scalar: its value, and its 85 window cells once a multiplication has
// witnessed them.
struct EccScalarFixed {
  Value<Fq> scalar_value;
  std::optional<std::vector<CellF>> window_cells;
};
// A short signed scalar: magnitude and sign (1 or -1) cells, and the 23 running-sum cells of the
// magnitude once a multiplication has decomposed it.
struct EccScalarFixedShort {
  CellF magnitude_cell;
  CellF sign_cell;
  std::optional<std::vector<CellF>> running_sum_cells;
};
// A base-field element decomposed for fixed-base multiplication: its cell and the 86 running-sum
// cells z_0 .. z_85.
struct EccScalarFixedBaseField {
  CellF element_cell;
  std::vector<CellF> running_sum_cells;
};

struct EccChip {
  EccConfig config;
  EccCircuitVersion circuit_version = EccCircuitVersion::AnchoredBase;

  static EccChip construct(const EccConfig& config, EccCircuitVersion version) { return {config, version}; }
  static EccConfig configure(ConstraintSystem& cs, const std::array<Column, 10>& advices,
                             const std::array<Column, 8>& lagrange_coeffs, const LookupRangeCheckConfig& range_check) {
    return ecc_configure(cs, advices, lagrange_coeffs, range_check);
  }
  const EccConfig& get_config() const noexcept { return config; }
};
// Every column and selector of both configurations and the versions are equal.
bool ecc_chip_eq(const EccChip& a, const EccChip& b) noexcept;
std::string debug(const EccChip& c);

// ---- Rational value helpers (witness arithmetic on Assigned values) ----

Assigned assigned_mul(const Assigned& a, const Assigned& b) noexcept;
Assigned assigned_square(const Assigned& a) noexcept;
// zero -> zero, v -> 1/v, n/d -> d/n.
Assigned assigned_invert(const Assigned& a) noexcept;
// Zero, a plain 0, or a ratio with a zero numerator or denominator.
bool assigned_is_zero(const Assigned& a) noexcept;
// Equality of the values the two evaluate to (x/0 reading as 0).
bool assigned_eq(const Assigned& a, const Assigned& b) noexcept;

// ---- Point witnessing ----

// The identity is written as two zero-form cells.
[[nodiscard]] PlonkResult<EccAssignedPoint> witness_point_assign(const WitnessPointConfig& c,
                                                                 const Value<MoraviAffine>& point, std::size_t offset,
                                                                 RegionHandle& region);
// Synthesis when the point is known and is the identity.
[[nodiscard]] PlonkResult<EccAssignedNonIdPoint> witness_non_id_point_assign(const WitnessPointConfig& c,
                                                                             const Value<MoraviAffine>& point,
                                                                             std::size_t offset, RegionHandle& region);
// Chip instructions: one region each.
[[nodiscard]] PlonkResult<EccAssignedPoint> witness_point(const EccChip& chip, Layouter& layouter,
                                                          const Value<MoraviAffine>& point);
[[nodiscard]] PlonkResult<EccAssignedNonIdPoint> witness_point_non_id(const EccChip& chip, Layouter& layouter,
                                                                      const Value<MoraviAffine>& point);

// ---- Additions ----

// Complete addition of p and q at rows offset and offset + 1; either may be the identity.
[[nodiscard]] PlonkResult<EccAssignedPoint> ecc_add_assign_region(const CompleteAddConfig& c, const EccAssignedPoint& p,
                                                                  const EccAssignedPoint& q, std::size_t offset,
                                                                  RegionHandle& region);
// One region holding one complete addition.
[[nodiscard]] PlonkResult<EccAssignedPoint> complete_add_region(const CompleteAddConfig& c, Layouter& layouter,
                                                                const EccAssignedPoint& p, const EccAssignedPoint& q);
// Incomplete addition; Synthesis when the known inputs are the identity or share an x-coordinate.
[[nodiscard]] PlonkResult<EccAssignedNonIdPoint> incomplete_add_assign(const IncompleteAddConfig& c,
                                                                       const EccAssignedNonIdPoint& p,
                                                                       const EccAssignedNonIdPoint& q,
                                                                       std::size_t offset, RegionHandle& region);

// ---- Cell assignment ----

// The annotation is a text or a function that makes one; it is passed on, never read.
template <class V, class N>
[[nodiscard]] PlonkResult<AssignedCell<V>> assign_cell(RegionHandle& region, N&& annotation, const Column& column,
                                                       std::size_t offset, const Value<V>& value) {
  return region.put_advice(std::forward<N>(annotation), column, offset, [&] { return value; });
}
template <class V>
[[nodiscard]] PlonkResult<AssignedCell<V>> copy_cell(const AssignedCell<V>& source, RegionHandle& region,
                                                     const char* annotation, const Column& column,
                                                     std::size_t offset) {
  return source.copy_into_advice(annotation, region, column, offset);
}

}  // namespace vird2_gadgets::ecc
