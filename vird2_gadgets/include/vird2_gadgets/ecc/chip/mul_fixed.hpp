#pragma once
// Fixed-base scalar multiplication [k]B: the scalar in 3-bit windows, one window point per row tied
// to the base's window tables, the lower windows summed by incomplete addition and the top window
// added by complete addition (or, for short scalars, by the sign region).
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "vird2_gadgets/ecc/chip.hpp"

namespace vird2_gadgets::ecc::mul_fixed {

// The scalar of a fixed-base multiplication, of one of the three kinds, copied whole by the caller
// (its value with its window or running-sum cells).
using FixedBaseScalar = std::variant<EccScalarFixed, EccScalarFixedShort, EccScalarFixedBaseField>;
// Its 3-bit windows as scalar-field values, least significant first: the witnessed window cells of a
// full-width scalar, z_i - 8 z_(i+1) of a running sum otherwise. Panics with "EccScalarFixed has been
// witnessed" or "EccScalarFixedShort has been constrained" when the cells are absent.
std::vector<Value<Fq>> window_values(const FixedBaseScalar& scalar);
// The same windows as indices 0..7 (the three lowest bits of each value).
std::vector<Value<std::size_t>> window_indices(const FixedBaseScalar& scalar);

using PointPair = std::pair<EccAssignedNonIdPoint, EccAssignedNonIdPoint>;

// The Lagrange coefficients and z table of one fixed-load step, empty until a value is asked for.
using FixedBaseConstants = std::optional<std::pair<std::vector<std::array<Fp, 8>>, std::vector<std::uint64_t>>>;
// Coefficient k of window w; the first request fills the slot with both tables of the base.
Value<Fp> fixed_coeff_value(FixedBaseConstants& slot, const FixedBase& base, std::size_t w, std::size_t k);
// z of window w from a slot that a coefficient request has filled.
Value<Fp> fixed_z_value(const FixedBaseConstants& slot, std::size_t w);
// u of window w holding k_index, decoded from the u table; unknown when k_index is.
Value<Fp> window_u_value(const Value<std::size_t>& k_index, const std::vector<std::array<Bytes32, 8>>& u_table,
                         std::size_t w);
// Window w's point [s]B in x_p, y_p and its u value, at row offset + w.
[[nodiscard]] PlonkResult<EccAssignedNonIdPoint> assign_window_point(const Config& c, RegionHandle& region,
                                                                     std::size_t offset, std::size_t w,
                                                                     const Value<std::size_t>& k_index,
                                                                     const Value<Fq>& s, const FixedBase& base,
                                                                     const std::vector<std::array<Bytes32, 8>>& u_table);
// Rows offset .. offset + N - 1: returns (sum of windows 0 .. N-2, point of window N-1).
[[nodiscard]] PlonkResult<PointPair> fixed_base_mul_core(const Config& c, RegionHandle& region, std::size_t offset,
                                                         const FixedBaseScalar& scalar, const FixedBase& base,
                                                         const Selector& coords_check);

namespace full_width {
[[nodiscard]] PlonkResult<EccScalarFixed> full_width_witness(const Config& c, RegionHandle& region,
                                                             std::size_t offset, const Value<Fq>& value);
[[nodiscard]] PlonkResult<std::tuple<EccScalarFixed, EccAssignedNonIdPoint, EccAssignedNonIdPoint>> full_width_region(
    const Config& c, RegionHandle& region, const EccScalarFixed& scalar, const FixedBase& base);
// [k]B and the scalar with its windows.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, EccScalarFixed>> ecc_fixed_full_flow(const Config& c,
                                                                                          Layouter& layouter,
                                                                                          const EccScalarFixed& scalar,
                                                                                          const FixedBase& base);
}  // namespace full_width

namespace short_signed {
[[nodiscard]] PlonkResult<EccScalarFixedShort> short_decompose(const Config& c, RegionHandle& region,
                                                               std::size_t offset, const CellF& magnitude,
                                                               const CellF& sign);
[[nodiscard]] PlonkResult<std::tuple<EccScalarFixedShort, EccAssignedNonIdPoint, EccAssignedNonIdPoint>> short_region(
    const Config& c, RegionHandle& region, const EccScalarFixedShort& scalar, const FixedBase& base);
[[nodiscard]] PlonkResult<EccAssignedPoint> short_sign_region(const Config& c, RegionHandle& region,
                                                              const PointPair& points,
                                                              const EccScalarFixedShort& scalar);
// [sign * magnitude]B and the scalar with its running sum.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, EccScalarFixedShort>> ecc_fixed_short_flow(
    const Config& c, Layouter& layouter, const EccScalarFixedShort& scalar, const FixedBase& base);
}  // namespace short_signed

namespace base_field_elem {
[[nodiscard]] PlonkResult<std::tuple<EccScalarFixedBaseField, EccAssignedNonIdPoint, EccAssignedNonIdPoint>>
base_field_elem_region(const Config& c, RegionHandle& region, const CellF& alpha, const FixedBase& base);
// alpha - 2^252 z_84, the low 252 bits of alpha.
Value<Fp> alpha_0_value(const Value<Fp>& alpha, const Value<Fp>& z_84);
// alpha_0 + 2^130 - t_p.
Value<Fp> alpha_0_prime_value(const Value<Fp>& alpha_0);
// The three rows of the canonicity check: alpha and z_84, alpha_0' with alpha's top bits, z_13 of
// alpha_0' with z_44 and z_43.
[[nodiscard]] PlonkStatus assign_canonicity_region(RegionHandle& region, const Config& c, const CellF& alpha,
                                                   const CellF& z_84, const CellF& alpha_0_prime, const CellF& z_13,
                                                   const CellF& z_44, const CellF& z_43);
// [alpha]B with the canonicity of alpha's decomposition proven.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, EccScalarFixedBaseField>> base_field_elem_assign(
    const Config& c, Layouter& layouter, const CellF& alpha, const FixedBase& base);
}  // namespace base_field_elem

}  // namespace vird2_gadgets::ecc::mul_fixed
