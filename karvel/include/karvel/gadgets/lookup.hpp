#pragma once
// Constant-table lookups by window bits, with multilinear coefficients.
#include <utility>
#include <vector>

#include "karvel/gadgets/num.hpp"

namespace karvel {

std::vector<Scalar> window_coefficients(std::size_t w, const std::vector<Scalar>& values);
[[nodiscard]] R1csResult<std::pair<WitnessNum, WitnessNum>> window_lookup_xy(
    ConstraintSystem& cs, const std::vector<CircuitBool>& bits, const std::vector<std::pair<Scalar, Scalar>>& table);
[[nodiscard]] R1csResult<std::pair<NumCombination, NumCombination>> window_lookup_xy_signed(
    ConstraintSystem& cs, const std::vector<CircuitBool>& bits, const std::vector<std::pair<Scalar, Scalar>>& table);

// Packs little-endian bits into public inputs, 254 per input, one constraint each.
[[nodiscard]] R1csStatus pack_bits_into_inputs(ConstraintSystem& cs, const std::vector<CircuitBool>& bits);

}  // namespace karvel
