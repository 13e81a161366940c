#pragma once
// Variable-base scalar multiplication [alpha]B for a base-field scalar alpha: one 137-row region
// (the doubling, two incomplete ladders, three complete steps and the last bit) followed by the
// overflow check's three regions.
#include <cstddef>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "vird2_gadgets/ecc/chip.hpp"

namespace vird2_gadgets::ecc::mul {

// The 255 bits of k = alpha + t_q, most significant first (entry 0 is k_254).
std::vector<Value<bool>> scalar_bits(const Value<Fp>& alpha);

struct LadderAcc {
  CellA x, y;
  CellF z;
};
struct LadderOut {
  CellA x, y;
  std::vector<CellF> zs;
};

namespace detail {
[[nodiscard]] PlonkResult<LadderOut> assign_ladder(const incomplete::Columns& c, std::size_t num_bits,
                                                   RegionHandle& region, std::size_t offset,
                                                   const EccAssignedNonIdPoint& base, std::span<const Value<bool>> bits,
                                                   const LadderAcc& acc, EccCircuitVersion version);
}  // namespace detail

// N bits from row offset + 1, the incoming accumulator at rows offset (y, z) and offset + 1 (x).
template <std::size_t N>
[[nodiscard]] PlonkResult<LadderOut> assign_ladder(const incomplete::Config<N>& c, RegionHandle& region,
                                                   std::size_t offset, const EccAssignedNonIdPoint& base,
                                                   std::span<const Value<bool>> bits, const LadderAcc& acc,
                                                   EccCircuitVersion version) {
  const incomplete::Columns cols{c.q_mul_1, c.q_mul_2, c.q_mul_3, c.z, c.double_and_add, c.y_p};
  return detail::assign_ladder(cols, N, region, offset, base, bits, acc, version);
}

// The three complete steps from row offset: acc <- (U + acc) + acc with U = +-base.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, std::vector<CellF>>> assign_complete_bits(
    const complete::Config& c, RegionHandle& region, std::size_t offset, std::span<const Value<bool>> bits,
    const EccAssignedNonIdPoint& base, const CellA& x_a, const CellA& y_a, const CellF& z);

// alpha + k_254 * 2^130, known when both are.
Value<Fp> overflow_s_value(const Value<Fp>& alpha, const Value<Fp>& k_254);
// The overflow check of alpha against the running sum z_0 .. z_255.
[[nodiscard]] PlonkStatus check_overflow(const overflow::Config& c, Layouter& layouter, const CellF& alpha,
                                         const std::vector<CellF>& zs);
// The gated region of the overflow check.
[[nodiscard]] PlonkStatus assign_overflow_region(const overflow::Config& c, RegionHandle& region,
                                                 const std::vector<CellF>& zs, const CellF& alpha,
                                                 const CellF& s_minus_lo_130, const CellF& s);

// The last bit at row r: (x, y) is the identity when k_0 = 1 and -B when k_0 = 0, the product is
// acc + (x, y). Returns the product and z_0.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, CellF>> lsb_step(const Config& c, RegionHandle& region,
                                                                       std::size_t r,
                                                                       const EccAssignedNonIdPoint& base,
                                                                       const EccAssignedPoint& acc, const CellF& z_1,
                                                                       const Value<bool>& k_0);

// The multiplication region: the product and the running sum z_0 .. z_255.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, std::vector<CellF>>> variable_base_mul_region(
    const Config& c, RegionHandle& region, const EccAssignedNonIdPoint& base, const CellF& alpha,
    EccCircuitVersion version);

// [alpha]B and alpha.
[[nodiscard]] PlonkResult<std::pair<EccAssignedPoint, CellF>> variable_base_mul(const Config& c, Layouter& layouter,
                                                                               const CellF& alpha,
                                                                               const EccAssignedNonIdPoint& base,
                                                                               EccCircuitVersion version);

}  // namespace vird2_gadgets::ecc::mul
