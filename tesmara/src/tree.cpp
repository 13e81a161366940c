/*
 * Gives the corvantile Merkle hash functions a typed interface and computes the root that a leaf
 * and its sibling path lead to. The static members of the hash type forward to the free functions,
 * so generic tree code and direct callers get the same hashes.
 */
#include "tesmara/tree.hpp"

#include <string>

#include "corvantile/corvantile.hpp"
#include "platform/panic.hpp"

namespace tesmara {

MerkleHashTesmara tesmara_merkle_combine(std::uint8_t level, const MerkleHashTesmara& left,
                                         const MerkleHashTesmara& right) {
  return {corvantile::tesmara_merkle_combine(level, left.inner, right.inner)};
}

MerkleHashTesmara tesmara_empty_leaf() { return {Fp::from_u64(2)}; }

// The level indexes the table directly: with 33 entries, level 32 is the last one accepted and
// level 33 panics.
MerkleHashTesmara tesmara_empty_root(std::uint8_t level) {
  const auto& roots = corvantile::tesmara_empty_roots();
  if (level >= roots.size())
    platform::panic("index out of bounds: the len is 33 but the index is " + std::to_string(level));
  return {roots[level]};
}

MerkleHashTesmara tesmara_empty_root_32() { return tesmara_empty_root(kMerkleDepth); }

MerkleHashTesmara MerkleHashTesmara::empty_leaf() { return tesmara_empty_leaf(); }
MerkleHashTesmara MerkleHashTesmara::combine(incrementalmerkletree::Level level, const MerkleHashTesmara& left,
                                             const MerkleHashTesmara& right) {
  return tesmara_merkle_combine(level.value(), left, right);
}
MerkleHashTesmara MerkleHashTesmara::empty_root(incrementalmerkletree::Level level) {
  return tesmara_empty_root(level.value());
}

// Siblings keep the order of auth_path, index 0 first; position goes along because the hashes
// alone do not tell left from right.
MerkleHashTesmara MerklePath::root(const Fp& cmx) const {
  std::array<Fp, kMerkleDepth> siblings;
  for (std::size_t i = 0; i < kMerkleDepth; ++i) siblings[i] = auth_path[i].inner;
  return {corvantile::tesmara_path_root(cmx, siblings, position)};
}

// A wrong count panics rather than returning an error, so callers must check the length of outside
// input first. Without the test a shorter span would be read past its end.
MerklePath tesmara_merkle_path_from_parts(std::uint32_t position, std::span<const MerkleHashTesmara> hashes) {
  if (hashes.size() != kMerkleDepth)
    platform::panic("a Merkle path has exactly 32 sibling hashes, got " + std::to_string(hashes.size()));
  MerklePath p;
  p.position = position;
  for (std::size_t i = 0; i < kMerkleDepth; ++i) p.auth_path[i] = hashes[i];
  return p;
}

}  // namespace tesmara
