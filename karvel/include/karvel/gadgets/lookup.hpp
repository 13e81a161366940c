#pragma once
// Constant-table lookups by window bits, with multilinear coefficients.
#include <span>
#include <utility>
#include <vector>

#include "karvel/gadgets/num.hpp"

namespace karvel {

using CoordinatePair = std::pair<Scalar, Scalar>;

// Coefficients k of the multilinear polynomial through the 2^w values: value m is the sum of k[s] over
// the sub-masks s of m.
std::vector<Scalar> window_coefficients(std::size_t w, std::span<const Scalar> values);

// (x, y) = table[b0 + 2 b1 + 4 b2] as two allocated numbers with two constraints, plus the AND of b1 and
// b2 when both are allocated. Exactly 3 bits and 8 pairs (panics otherwise, naming both lengths).
[[nodiscard]] R1csResult<std::pair<WitnessNum, WitnessNum>> window_lookup_xy(R1csConstraintSystem& cs,
                                                                             std::span<const CircuitBool> bits,
                                                                             std::span<const CoordinatePair> table);
// (x, y) = table[b0 + 2 b1] with y negated when b2 is true: x is a free combination of the bits, y an
// allocated number with one constraint, plus the AND of b0 and b1 when both are allocated. Exactly 3
// bits and 4 pairs.
[[nodiscard]] R1csResult<std::pair<NumCombination, NumCombination>> window_lookup_xy_signed(
    R1csConstraintSystem& cs, std::span<const CircuitBool> bits, std::span<const CoordinatePair> table);

// Packs little-endian bits into public inputs, 254 per input, one constraint each.
[[nodiscard]] R1csStatus pack_bits_into_inputs(R1csConstraintSystem& cs, const std::vector<CircuitBool>& bits);

}  // namespace karvel
