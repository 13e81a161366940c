/*
 * Folds a leaf and its sibling path up to a Merkle root and compares that root with an anchor.
 */
#include "velmont_crypto/tree.hpp"

#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace velmont_crypto {

std::optional<Node> velmont_node_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto v = ternak::ternak_base_from_bytes(b);
  if (!v) return std::nullopt;
  return Node::from_base(*v);
}

std::optional<AuthPath> AuthPath::from_parts(std::vector<Node> siblings, std::uint64_t position) {
  if (siblings.size() != kTreeDepth) return std::nullopt;
  return AuthPath(std::move(siblings), position);
}

// Bit i of the position says whether the running node is the right child at level i. Position 5
// (binary 101) puts it right at level 0, left at level 1, right at level 2 and left above that.
Node auth_path_root(const AuthPath& path, const Node& leaf) {
  Node cur = leaf;
  const auto& s = path.siblings();
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Branches on the position bits: witness data of the wallet itself, not key material.
    const bool right = ((path.position() >> i) & 1) != 0;
    const Node& l = right ? s[i] : cur;
    const Node& r = right ? cur : s[i];
    // l or r refers to cur, which is overwritten only after the hash has returned.
    cur = Node::from_base(merkle_combine(i, l.repr, r.repr));
  }
  return cur;
}

AuthPath random_auth_path(RandomSource& rng) {
  std::vector<Node> siblings;
  siblings.reserve(kTreeDepth);
  for (std::uint8_t i = 0; i < kTreeDepth; ++i) siblings.push_back(Node::from_base(velmont_random_base(rng)));
  auto p = AuthPath::from_parts(std::move(siblings), 0);
  if (!p) platform::panic("The path length corresponds to the length of the generated vector.");
  return std::move(*p);
}

bool velmont_spend_matches_anchor(std::uint64_t note_value, const Node& leaf, const AuthPath& path,
                                  const Node& anchor) {
  // A zero-value note passes with whatever path it has, so a path from random_auth_path can go
  // with it.
  if (note_value == 0) return true;
  const Node root = auth_path_root(path, leaf);
  return platform::ct_equal(root.repr.data(), anchor.repr.data(), root.repr.size());
}

}  // namespace velmont_crypto
