#pragma once
// The Merkle path chip: the root of a 32-level Tesmara note-commitment tree from a leaf and its
// siblings. Each layer orders the node and its sibling by the position bit (conditional swap),
// hashes l || left || right (10 + 255 + 255 bits) under the MerkleCRH domain with the Corvantile
// chip and keeps the x-coordinate. The 52-word message is cut into pieces a (25 words), b (2 words)
// and c (25 words) whose boundaries straddle the children's; the gate "Decomposition check" ties
// pieces and children together, and the two 5-bit fragments of b are short range checks.
#include <array>
#include <cstdint>

#include "vird2_gadgets/corvantile/message.hpp"

namespace vird2_gadgets::corvantile {

inline constexpr std::size_t kMerkleDepth = 32;
// Layers 0 .. 15 use chip 0, layers 16 .. 31 chip 1.
inline constexpr std::size_t kLayersPerChip = 16;

struct CondSwapConfig {
  Column a, b, a_swapped, b_swapped, swap;
  Selector q_swap;
  friend bool operator==(const CondSwapConfig&, const CondSwapConfig&) = default;
};
// Enables equality on advices[0], creates q_swap and the gate "a' = b ⋅ swap + a ⋅ (1-swap)".
CondSwapConfig cond_swap_configure(ConstraintSystem& cs, const std::array<Column, 5>& advices);

struct MerkleConfig {
  std::array<Column, 5> advices;
  Selector q_decompose;
  CondSwapConfig cond_swap;
  CorvantileConfig corvantile;
  friend bool operator==(const MerkleConfig&, const MerkleConfig&) = default;
};
// Over the five advice columns of the Corvantile configuration (x_a, x_p, bits, lambda_1,
// lambda_2): the conditional swap, then q_decompose and the gate "Decomposition check".
MerkleConfig merkle_path_configure(ConstraintSystem& cs, const CorvantileConfig& corvantile);

struct MerkleChip {
  MerkleConfig config;

  // One region: (left, right) = (node, sibling), swapped when the bit is set.
  [[nodiscard]] PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> swap_pair(
      Layouter& layouter, const AssignedCell<Fp>& node, const Value<Fp>& sibling, const Value<bool>& swap) const;
  // x of the Corvantile hash of l || left || right from q, with the decomposition region.
  [[nodiscard]] PlonkResult<AssignedCell<Fp>> layer_hash(Layouter& layouter, const MoraviAffine& q, std::size_t l,
                                                         const AssignedCell<Fp>& left,
                                                         const AssignedCell<Fp>& right) const;
};

struct MerklePath {
  std::array<MerkleChip, 2> chips;
  CircuitHashDomain domain = CircuitHashDomain::MerkleCrh;
  Value<std::uint32_t> position;
  Value<std::array<Fp, kMerkleDepth>> path;  // path[0] is the leaf's sibling
};

// The root cell; the first error of any layer is returned.
[[nodiscard]] PlonkResult<AssignedCell<Fp>> merkle_path_root(const MerklePath& path, Layouter& layouter,
                                                             const AssignedCell<Fp>& leaf);

}  // namespace vird2_gadgets::corvantile
