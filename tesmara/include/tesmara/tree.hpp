#pragma once
// Note commitment tree nodes of both action pools (depth 32, leaves are extracted note
// commitments), the empty-subtree roots, authentication paths and the root of a path.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "incrementalmerkletree/position.hpp"
#include "tesmara/primitives.hpp"

namespace tesmara {

inline constexpr std::uint8_t kMerkleDepth = 32;

// A tree node: one base-field element, serialised as its canonical 32-byte encoding.
struct MerkleHashTesmara {
  Fp inner{};
  static MerkleHashTesmara from_fp(const Fp& x) noexcept { return MerkleHashTesmara{x}; }
  [[nodiscard]] static CtOption<MerkleHashTesmara> from_bytes(const Bytes32& b) noexcept {
    const CtOption<Fp> x = Fp::from_bytes(b);
    return {MerkleHashTesmara{x.value}, x.present};
  }
  Bytes32 to_bytes() const noexcept { return inner.to_bytes(); }
  static MerkleHashTesmara conditional_select(const MerkleHashTesmara& a, const MerkleHashTesmara& b,
                                              Choice c) noexcept {
    return {Fp::conditional_select(a.inner, b.inner, c)};
  }
  friend bool operator==(const MerkleHashTesmara& a, const MerkleHashTesmara& b) noexcept { return a.inner == b.inner; }

  // The node operations a shard tree is generic over (tree.cpp).
  static MerkleHashTesmara empty_leaf();
  static MerkleHashTesmara combine(incrementalmerkletree::Level level, const MerkleHashTesmara& left,
                                   const MerkleHashTesmara& right);
  static MerkleHashTesmara empty_root(incrementalmerkletree::Level level);
};

using Anchor = MerkleHashTesmara;

// Node hash at `level` (below 32): the x-coordinate of the MerkleCRH hash of
// level (10 bits) || left (255 bits) || right (255 bits); the exceptional case gives 0.
MerkleHashTesmara tesmara_merkle_combine(std::uint8_t level, const MerkleHashTesmara& left,
                                         const MerkleHashTesmara& right);
// The uncommitted leaf, the value 2.
MerkleHashTesmara tesmara_empty_leaf();
// Entry `level` of the 33 empty roots (0 is the empty leaf); a level above 32 panics.
MerkleHashTesmara tesmara_empty_root(std::uint8_t level);
MerkleHashTesmara tesmara_empty_root_32();

struct MerklePath {
  std::uint32_t position = 0;
  std::array<MerkleHashTesmara, kMerkleDepth> auth_path{};

  // The root reached from a leaf (an extracted note commitment).
  MerkleHashTesmara root(const Fp& cmx) const;
  friend bool operator==(const MerklePath&, const MerklePath&) = default;
};

// A path from a position and exactly 32 sibling hashes, leaf level first; any other count panics.
MerklePath tesmara_merkle_path_from_parts(std::uint32_t position, std::span<const MerkleHashTesmara> hashes);

}  // namespace tesmara
