#pragma once
// The Velmont note commitment tree as the builder and the wallet's tree store see it: nodes, the empty
// subtree roots, a leaf's authentication path and the root it leads to. The node combine and the table
// of empty roots live with the Pedersen hash they are made of (pedersen.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ternak/scalar.hpp"
#include "velmont_crypto/pedersen.hpp"
#include "velmont_crypto/primitives.hpp"

namespace velmont_crypto {

inline constexpr std::uint8_t kTreeDepth = 32;

// A node from outside: the canonical encoding of a Ternak base element, none otherwise.
[[nodiscard]] std::optional<Node> velmont_node_from_bytes(std::span<const std::uint8_t, 32> b);

// Siblings from the leaf level up (element i is the sibling at level i) and the leaf's position; bit i of
// the position set means the running node is the right child at level i.
class AuthPath {
 public:
  // A path of a real note: exactly 32 siblings, none otherwise.
  [[nodiscard]] static std::optional<AuthPath> from_parts(std::vector<Node> siblings, std::uint64_t position);

  const std::vector<Node>& siblings() const { return siblings_; }
  std::uint64_t position() const { return position_; }
  friend bool operator==(const AuthPath&, const AuthPath&) = default;

 private:
  AuthPath(std::vector<Node> s, std::uint64_t p) : siblings_(std::move(s)), position_(p) {}
  std::vector<Node> siblings_;
  std::uint64_t position_ = 0;
};

// The root reached from `leaf` along the path.
Node auth_path_root(const AuthPath& path, const Node& leaf);

// 32 uniformly random siblings at position 0: the path of a dummy spend.
AuthPath random_auth_path(RandomSource& rng = velmont_os_rng());

// Whether a spend may sit under `anchor`: a zero-value note under any anchor, otherwise when the path from
// the note's leaf reaches the anchor (compared in constant time).
bool velmont_spend_matches_anchor(std::uint64_t note_value, const Node& leaf, const AuthPath& path,
                                  const Node& anchor);

}  // namespace velmont_crypto
