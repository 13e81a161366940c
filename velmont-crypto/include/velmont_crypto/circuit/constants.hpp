#pragma once
// Constant tables of the Velmont circuits, built once on first use and shared read-only:
//  * the 3-bit fixed-base tables of the six fixed generators (affine twisted Edwards (u, v)): window w
//    entry k is [k * 8^w] G, 84 windows covering a 252-bit scalar;
//  * the per-chunk Pedersen windows in Montgomery form: generator i, window j, entry m is
//    [(m + 1) * 16^j] G_i, 63 windows per segment generator.
// Their values are coefficients of the circuits' constraints, so they fix the proving keys.
#include <array>
#include <cstddef>
#include <utility>

#include "karvel/gadgets/lookup.hpp"
#include "ternak/point.hpp"

namespace velmont_crypto {

using karvel::CoordinatePair;

inline constexpr std::size_t kFixedBaseWindows = 84;
inline constexpr std::size_t kFixedBaseWindowEntries = 8;
inline constexpr std::size_t kPedersenCircuitWindows = 63;
inline constexpr std::size_t kPedersenCircuitWindowEntries = 4;
inline constexpr std::size_t kPedersenCircuitGenerators = 6;

using FixedBaseWindow = std::array<CoordinatePair, kFixedBaseWindowEntries>;
using FixedBaseTable = std::array<FixedBaseWindow, kFixedBaseWindows>;
using PedersenCircuitWindow = std::array<CoordinatePair, kPedersenCircuitWindowEntries>;
using PedersenGeneratorWindows = std::array<PedersenCircuitWindow, kPedersenCircuitWindows>;
using PedersenCircuitWindowTable = std::array<PedersenGeneratorWindows, kPedersenCircuitGenerators>;

const FixedBaseTable& proof_key_table();
const FixedBaseTable& note_commit_randomness_table();
const FixedBaseTable& nullifier_position_table();
const FixedBaseTable& value_commit_value_table();
const FixedBaseTable& value_commit_randomness_table();
const FixedBaseTable& spending_key_table();
const PedersenCircuitWindowTable& pedersen_circuit_windows();
// The same entries as affine Edwards points (for computing witness values outside the circuit).
using PedersenEdwardsWindowTable =
    std::array<std::array<std::array<ternak::TernakAffinePoint, kPedersenCircuitWindowEntries>, kPedersenCircuitWindows>,
               kPedersenCircuitGenerators>;
const PedersenEdwardsWindowTable& pedersen_circuit_windows_edwards();

// The fixed-base table of any subgroup point (the accessors above use it once each).
FixedBaseTable build_fixed_base_table(const ternak::SubgroupPoint& g);

// Montgomery form y^2 = x^3 + A x^2 + x of the Ternak curve.
inline constexpr std::uint64_t kMontgomeryA = 40962;
// scale = sqrt(-40964), the root that gives y = scale * x / u its sign.
const ternak::TernakBase& montgomery_scale();
// (x, y) of an affine Edwards point: (0, 0) for (0, -1); the identity has no image and panics with
// "we never encounter the point at infinity".
CoordinatePair montgomery_from_edwards(const ternak::TernakAffinePoint& p);

}  // namespace velmont_crypto
